// A TLS client over a byte stream for the HTTP client.
#include "crypto/tls_client_stream.h"

#include "crypto/tls_handshake.h"
#include "crypto/tls_record.h"

// The name, the check flag and the log settings go in before tls_start_handshake, so that the
// handshake runs with them. An empty server_name sets no name. The caller owns the handle and ends
// it with tls_client_close.
void* tls_client_open(const str& server_name, bool verify, int domain, const str& log_prefix) {
    tls_connection* c = new tls_connection();
    tls_reset(*c);
    tls_set_log_prefix(*c, log_prefix);
    tls_set_log_domain(*c, domain);
    if (!str_is_empty(server_name)) tls_set_server_name(*c, server_name);
    tls_set_check_flag(*c, verify ? 1 : 0);
    tls_start_handshake(*c);
    return c;
}

str tls_client_send(void* tls, const str& plaintext) {
    return tls_send(*static_cast<tls_connection*>(tls), plaintext);
}

str tls_client_receive(void* tls, const str& records) {
    return tls_receive(*static_cast<tls_connection*>(tls), records);
}

str tls_client_peer_name(void* tls) {
    return tls_peer_name(*static_cast<tls_connection*>(tls));
}

void tls_client_close(void* tls) {
    // The cast back matters: delete needs the real type to run the destructor. The handle is dead
    // afterwards.
    delete static_cast<tls_connection*>(tls);
}
