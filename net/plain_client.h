// The plain TCP client: call-record lines sent over one connection per host
// and port; whatever the receiver sends back is read and discarded.
#pragma once

#include <poll.h>

#include <cstddef>
#include <map>
#include <vector>

#include "base/str.h"
#include "net/tcp.h"

struct plain_connection {
    tcp_handle connection;
    str key;
    str host;
    str pending_data;
    int domain = 0;
    adr_port destination;
    int state = 0;  // 0 new, 1 resolving, 2 connecting, 3 connected, 4 dead
};

extern std::map<str, plain_connection, str_less_fn> plain_connections;

void send_plain(int domain, const str& host, int port, const str& data);
void plain_send(plain_connection& c, const str& data);
void plain_on_dns_response(plain_connection& c, const str& type, const str& name,
                           const str& result);
void plain_on_connected(plain_connection& c);
void plain_on_data(plain_connection& c);
void plain_on_lost(plain_connection& c);

// The control main loop's duties: prepare appends one entry per connection
// to poll (and drops what has finished); handle serves the entries of the
// same pass, in any part of the list, by their descriptors and events.
void plain_client_prepare(std::vector<pollfd>& entries);
void plain_client_handle(const pollfd* entries, size_t count);
