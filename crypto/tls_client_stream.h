// A TLS client over a byte stream for the HTTP client: an opaque handle
// that takes plaintext and received records and gives records to write and
// plaintext read. The functions match the HTTP client's engine table, which
// the control half's wiring fills with them.
#pragma once

#include "base/str.h"

// verify: the server's chain must end at a trusted root and name the server.
void* tls_client_open(const str& server_name, bool verify, int domain, const str& log_prefix);
// Records to write; plaintext is held until the handshake is done.
str tls_client_send(void* tls, const str& plaintext);
str tls_client_receive(void* tls, const str& records);
// The verified certificate name, empty while unknown.
str tls_client_peer_name(void* tls);
void tls_client_close(void* tls);
