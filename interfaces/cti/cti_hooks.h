// What the CTI server needs of the web server beside it: the client
// connections by number, the session map, and the hold of refused logins.
// The control half's wiring fills the table. Caller holds ctrl_run_mutex.
#pragma once

#include <map>

#include "base/str.h"

struct adr_port;

typedef std::map<str, str, str_less_fn> str_map;

struct cti_hook_table {
    // Queues the bytes on the connection; false when it is gone.
    bool (*send)(int connection, const str& bytes);
    // The session id bound to the connection (empty when none or gone), and
    // its binding.
    str (*connection_session)(int connection);
    void (*set_connection_session)(int connection, const str& session_id);
    // The domain the connection's lines are logged in (0: none).
    int (*connection_domain)(int connection);
    // The peer's address; false when the connection is gone.
    bool (*connection_peer)(int connection, adr_port& peer);
    // Holds the connection's output for that many seconds (a refused login).
    void (*hold_output)(int connection, int seconds);
    // Sessions of the web session map: whether one exists, a new one at a
    // level with its variables, and its removal.
    bool (*session_exists)(const str& session_id);
    void (*create_session)(const str& session_id, int level, const str_map& variables);
    void (*erase_session)(const str& session_id);
    // The setting web_timeout in seconds (60 when below 1).
    int (*web_timeout_seconds)();
};
extern cti_hook_table cti_hooks;
