// CSTA application sessions: the session a client opens on its connection
// (an entry of the web session map at the user level), its expiry, and its
// removal with its monitors. Caller holds ctrl_run_mutex.
#pragma once

#include "base/str.h"

// What the operations read of a session.
struct csta_session {
    str id;              // 20 characters of digits and lower-case letters
    int domain = 0;      // the account's domain
    int user = 0;        // the account on whose behalf the client acts
    str login_name;      // its address "user@domain"
    str appid;           // the application id of the start request
    int connection = 0;  // the client's connection number (tcp_socket)
};

// The session of that id; false when there is none (out unchanged).
bool csta_find_session(const str& session_id, csta_session& out);
// Ends the session: its monitors, its expiry timer and its map entry.
void csta_remove_session(const str& session_id);
// The number of sessions the CTI server keeps timers for.
int csta_session_count();
