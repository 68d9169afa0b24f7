// The TLS/DTLS handshake: the messages of both roles, version, suite and
// extension negotiation, ECDHE key exchange with ECDSA signatures, Finished,
// certificate checks, and the strict order in which messages are accepted.
#pragma once

#include <vector>

#include "base/str.h"

struct tls_connection;
struct rsa_key;

enum tls_handshake_state {
    st_start = 0,  // server: waiting for ClientHello; client: not started
    st_wait_server_hello,
    st_wait_server_certificate,
    st_wait_server_key_exchange,
    st_wait_request_or_done,
    st_wait_server_done,
    st_wait_client_certificate,
    st_wait_client_key_exchange,
    st_wait_certificate_verify,
    st_wait_change_cipher_spec,
    st_wait_finished,
    st_done,
};

// Whether a server answers a client that offers nothing newer than TLS 1.0
// (setting tls_allow_tls10; old phones fetch their files that way). Either
// half's servers read it.
void tls_set_allow_tls10(bool allowed);
bool tls_allows_tls10();

void tls_start_handshake(tls_connection& c);
void send_client_hello(tls_connection& c);
// Stream handshake records: frames them into messages and handles each.
void process_handshake(tls_connection& c, const str& body);
void process_change_cipher_spec(tls_connection& c, const str& body);
// One whole handshake message (whole is its single-fragment form, which goes
// into the transcript).
void handle_handshake_message(tls_connection& c, int type, const str& body, const str& whole);
void send_handshake(tls_connection& c, int type, const str& body);
// The client speaks TLS 1.2 only: logs that the server, named by the
// connection's server name, answered in another version (its ServerHello,
// or the record of an alert it sent instead of one).
void tls_log_server_version(const tls_connection& c, const str& version);

// The chain and key this side presents under a name: the engine's own
// registry (ECDSA keys) first, then the certificate store's "domain" entries
// (RSA keys), each falling back to its default. False when there is none.
bool tls_own_credentials(const str& name, std::vector<str>& chain, str& ec_key, rsa_key& rsa);
