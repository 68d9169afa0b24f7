// The TLS/DTLS connection record and its record layer: framing, protection
// (AES-GCM for TLS 1.2 and DTLS 1.2, AES-CBC with HMAC-SHA1 for TLS 1.0),
// sequence numbers, alerts and logging. The connection never touches a
// socket: its owner feeds it received bytes and writes out what it returns.
#pragma once

#include <map>
#include <vector>

#include "base/str.h"
#include "base/timer.h"
#include "crypto/aes.h"
#include "crypto/aes_gcm.h"
#include "crypto/rsa.h"
#include "crypto/tls_credentials.h"

struct security_parameters {
    security_parameters();
    int client;        // 1 on the client side
    int cipher;        // tls_cipher
    int block_size;    // 16 for CBC, else 1
    int block_cipher;  // 1 for CBC
    int mac;           // 0 none, 2 HMAC-SHA1 (CBC suites); GCM carries its own tag
    str master_secret;
    str client_random;
    str server_random;
    str client_mac_secret;
    str server_mac_secret;
};

enum tls_cipher {
    tls_cipher_none = 0,
    tls_cipher_aes128_cbc = 2,
    tls_cipher_aes256_cbc = 3,
    tls_cipher_aes128_gcm = 4,
    tls_cipher_aes256_gcm = 5,
};

// DTLS: a record waiting to be built into the next flight.
struct flight_record {
    str data;
    int content_type;
    int handshake_type;  // 0 for records that are not handshake messages
};

struct tls_connection {
    tls_connection();

    uint8_t dtls_started;
    uint8_t srtp_keys_ready;
    str srtp_key_material;  // 60 bytes once srtp_keys_ready
    str srtp_profile;       // 2 bytes, or empty when none was agreed
    str srtp_mki;
    uint8_t flight_ready;
    int retransmit_interval;
    timeout retransmit_timer;
    str fingerprint;       // own certificate, "AB:CD:..." of SHA-256
    str peer_fingerprint;  // set only once the peer proved its key
    str record_input;
    str plain_pending;
    str record_output;
    str plain_received;
    uint8_t datagram;
    str write_epoch;           // 2 bytes
    str write_sequence;        // 6 bytes
    str other_epoch_sequence;  // 6 bytes
    str read_epoch;            // 2 bytes: epoch accepted from the peer
    // Replay window of the read epoch's protected records (RFC 6347 section
    // 4.1.2.6): the highest sequence number accepted and a bit per number
    // of the 64 up to it (bit n: highest - n); empty while replay_seen is 0.
    uint64_t replay_highest;
    uint64_t replay_seen;
    uint8_t record_rejected;  // the last record failed its protection check
    str reassembly;
    int next_message_seq;
    int flight_count;
    int last_message_seq;
    std::map<int, flight_record> flight;

    // Certificates and keys.
    std::vector<str> own_chain;               // end-entity first
    str own_key;                              // P-256 private value
    rsa_key own_rsa;                          // or the RSA private key
    tls_certificate_info server_certificate;  // client side: the server's end-entity certificate
    tls_certificate_info client_certificate;  // server side: held until CertificateVerify checks

    // Record protection.
    aes_context read_aes, write_aes;
    gcm_context read_gcm, write_gcm;
    str read_iv, write_iv;  // GCM implicit nonce parts (4 bytes)
    security_parameters params;
    str write_seq;  // 8 bytes (DTLS: epoch and sequence)
    str read_seq;
    str protocol_version;  // 2 bytes once known

    // Handshake.
    int state;  // tls_handshake_state
    str handshake_input;
    str session_id;
    str cookie;
    str log_prefix;
    str client_domain;
    str peer_name;
    uint8_t check_certificate;
    uint8_t session_cache;
    uint8_t finished_pending;
    uint8_t established;
    uint8_t read_active;
    uint8_t write_active;
    uint8_t failed;
    str certificate_request_body;
    str certificate_domain;
    str server_name;
    str alternative_name;
    int log_domain;
    uint8_t request_client_certificate;
    uint8_t alert_received;
    uint8_t close_sent;
    str cipher_suite;  // 2 bytes
    str transcript;
    str rejected_certificate;
    uint8_t extended_master_secret;  // both sides agreed on it
    uint8_t secure_renegotiation;    // the peer signalled renegotiation_info
    int ecdhe_group;                 // 0x001d X25519 or 0x0017 P-256
    str ecdhe_private;
    str peer_key_share;             // client side: the server's ECDHE public value
    uint8_t peer_sent_certificate;  // server side: a CertificateVerify must follow
    str peer_signature_algorithms;  // the client's list (server side)
    str offered_srtp_profiles;      // server side: the client's use_srtp list
    str client_hello_version;       // server side: as the client offered it
    str requested_name;             // server side: the client's server_name, lower case
};

// Life cycle and settings.
void tls_reset(tls_connection& c);
void tls_set_certificate_domain(tls_connection& c, const str& name);
void tls_set_server_name(tls_connection& c, const str& name);
void tls_set_alternative_name(tls_connection& c, const str& name);
void tls_set_log_domain(tls_connection& c, int domain);
void tls_set_log_prefix(tls_connection& c, const str& text);
void tls_set_check_flag(tls_connection& c, int flag);
void tls_set_session_cache(tls_connection& c, int flag);
void tls_set_request_client_certificate(tls_connection& c, int flag);
str tls_peer_name(const tls_connection& c);
// Server role: the first name of the client's certificate once its chain
// verified against the certificate store and its CertificateVerify held
// (or of the session resumed); empty when the client sent none or it failed.
str tls_client_certificate_name(const tls_connection& c);
void tls_compute_fingerprint(tls_connection& c);
str certificate_fingerprint(const str& der);  // "AB:CD:..." of SHA-256

// Stream use.
str tls_receive(tls_connection& c, const str& bytes);
str tls_send(tls_connection& c, const str& bytes);

// Shared by the handshake and DTLS layers.
void process_record(tls_connection& c, int type, const str& version, const str& fragment);
str send_record(tls_connection& c, int type, const str& data);
void send_alert(tls_connection& c, int description, int level);
void counter_increment(str& counter);
bool is_tls12(const tls_connection& c);
void tls_log(const tls_connection& c, int level, const str& text, const str& extra = str());
void tls_trace(const tls_connection& c, const char* label, const str& bytes);
