// The CTI server's view of the web server's connections and sessions.
#include "process/cti_connections.h"

#include "interfaces/cti/csta_dispatch.h"
#include "net/tcp.h"
#include "web/server/http_connection.h"
#include "web/server/request_auth.h"
#include "web/server/web_sessions.h"

bool cti_send(int connection, const str& bytes) {
    http_connection* c = find_connection(connection);
    if (!c) return false;
    send(*c, bytes);
    return true;
}

str cti_connection_session(int connection) {
    http_connection* c = find_connection(connection);
    return c ? c->session_id : str();
}

void cti_set_connection_session(int connection, const str& session_id) {
    http_connection* c = find_connection(connection);
    if (c) set_session_id(*c, session_id);
}

int cti_connection_domain(int connection) {
    http_connection* c = find_connection(connection);
    return c ? c->domain_id : 0;
}

bool cti_connection_peer(int connection, adr_port& peer) {
    http_connection* c = find_connection(connection);
    if (!c) return false;
    peer = tcp_peer(c->tcp);
    return true;
}

void cti_hold_output(int connection, int seconds) {
    http_connection* c = find_connection(connection);
    if (c) slowdown(*c, seconds);
}

void cti_create_session(const str& session_id, int level, const str_map& variables) {
    http_session& s = session_map[session_id];
    s.session_level = level;
    s.session_variables = variables;
}

void cti_erase_session(const str& session_id) {
    session_map.erase(session_id);
}

bool cti_csta_request(http_connection& c, const str& header, const str& xml) {
    return csta_dispatch_request(c.connection_number, header, xml);
}
