// The server-side TLS session cache: per session id what the abbreviated
// handshake needs, forgotten after a time that shrinks as the cache grows.
#pragma once

#include <map>

#include "base/mutex.h"
#include "base/str.h"
#include "base/timer.h"

struct tls_connection;

struct tls_session {
    timeout expiry;
    str cipher_suite;
    str master_secret;
    str client_domain;
    str protocol_version;
    str server_name;  // the name the client asked for; resumed only under it
    uint8_t extended_master_secret = 0;
};

extern mutex tls_mutex;
extern const size_t max_tls_sessions;
extern std::map<str, tls_session, str_less_fn> tls_session_cache;

int sessions_size();
int get_session_duration();  // caller owns tls_mutex
void session_delete(const str& session_id);

// Under tls_mutex: store the connection's session, look one up (filling the
// connection and re-arming the expiry; false when absent or not resumable
// with this hello, which includes a server name other than the session's,
// RFC 6066 section 3), and record an accepted client certificate name.
void session_store(const tls_connection& c);
bool session_lookup(tls_connection& c);
void session_set_client_domain(const tls_connection& c);
