// Connections on the web and LDAP ports, keyed by connection id, with their
// idle timers. The control main loop accepts them and moves their bytes.
#pragma once

#include <map>

#include "base/str.h"
#include "base/timer.h"
#include "net/tcp.h"

struct http_connection {
    int id = 0;
    tcp_handle connection;
    bool tls = false;
    int connection_mode = 0;  // 0 until detected, 3 LDAP from its listener
    int download_fd = -1;
    bool slowed_down = false;
    timeout idle_timer;
};

extern std::map<int, http_connection> http_connections;

// Closes and forgets the connection; nothing when the id is unknown.
void delete_connection(int id);
// Bytes received on the connection.
void on_input(http_connection& c, const str& bytes);
// The idle timer with the setting web_timeout (below 1: 60 seconds).
void restart_idle_timer(http_connection& c);
void set_idle_timer(http_connection& c, int seconds);
// The next piece of a download; empty when there is none.
str next_download_piece(http_connection& c);
