// Key derivation of the TLS/DTLS engine: the pseudo-random functions of
// TLS 1.0 and TLS 1.2, the master secret (with the extended form of
// RFC 7627), the key block and the installation of the record protection,
// and the contents of Finished; also the cipher-suite table.
#pragma once

#include <cstdint>

#include "base/str.h"

struct tls_connection;

enum tls_key_exchange { tls_kx_rsa = 1, tls_kx_ecdhe_ecdsa = 2, tls_kx_ecdhe_rsa = 3 };

struct tls_suite {
    uint16_t value;
    int cipher;      // tls_cipher
    int key_length;  // bytes
    int iv_length;   // GCM: implicit nonce part; CBC: IV
    int mac_length;  // CBC: HMAC-SHA1; GCM: 0
    int prf_hash;    // 0 MD5+SHA-1 (TLS 1.0), 256 or 384 (TLS 1.2)
    int key_exchange;
};

const tls_suite* tls_find_suite(int value);  // null for a suite the engine does not speak
int suite_value(const str& two_bytes);

str hmac_sha256(const str& key, const str& data);
str hmac_sha384(const str& key, const str& data);
str p_sha256(const str& secret, const str& seed, int length);  // exactly length bytes
str p_sha384(const str& secret, const str& seed, int length);

// The connection's PRF: TLS 1.2 with the suite's hash (SHA-256 when none is
// chosen yet), otherwise the TLS 1.0 MD5/SHA-1 function.
str tls_prf(const tls_connection& c, const str& secret, const str& label, const str& seed,
            int length);
// The hash of the handshake messages so far, in the connection's form.
str transcript_hash(const tls_connection& c);
void compute_master_secret(tls_connection& c, const str& pre_master);
void perform_change_cipher_spec(tls_connection& c);
str finished_verify_data(const tls_connection& c, bool own);
