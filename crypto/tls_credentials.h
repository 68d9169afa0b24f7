// Certificates and keys as the TLS engine needs them: the reading of DER
// certificates (names, public key, validity, issuer), chain checks against
// trusted roots, ECDSA signatures in their DER form, and the registry of the
// chains and keys this system presents, by name.
#pragma once

#include <cstdint>
#include <vector>

#include "base/str.h"

enum tls_key_type { tls_key_none = 0, tls_key_p256 = 1, tls_key_rsa = 2 };

// What the engine reads from one DER certificate.
struct tls_certificate_info {
    str der;
    str tbs;                  // the signed part
    str issuer;               // DER of the issuer name
    str subject;              // DER of the subject name
    int key_type;             // tls_key_type
    str public_key;           // P-256: 65-byte point; RSA: the modulus
    str exponent;             // RSA public exponent
    str signature_algorithm;  // OID content bytes
    str signature;            // BIT STRING content without the unused-bits byte
    int64_t not_before;       // seconds since the epoch
    int64_t not_after;
    bool is_ca;
    std::vector<str> names;  // common name first, then the DNS names of subjectAltName
    tls_certificate_info() : key_type(0), not_before(0), not_after(0), is_ca(false) {}
};

bool tls_read_certificate(const str& der, tls_certificate_info& out);

// Every block "-----BEGIN <label>-----" of a PEM text, decoded.
std::vector<str> tls_pem_blocks(const str& text, const char* label);
// The 32-byte private value of a P-256 key in SEC1 ("EC PRIVATE KEY") or
// PKCS#8 ("PRIVATE KEY") DER form; empty when it is neither.
str tls_read_ec_private_key(const str& der);

// ECDSA signatures on the wire: SEQUENCE of the INTEGERs r and s.
str ecdsa_signature_der(const str& r, const str& s);
bool ecdsa_signature_parse(const str& der, str& r, str& s);  // 32-byte r and s

// The EMSA-PKCS1-v1_5 DigestInfo of a SHA-1, SHA-256, SHA-384 or SHA-512
// digest (told apart by its length).
str pkcs1_digest_info(const str& digest);

// Checks that a signature made by the holder of key is good for message
// under the given certificate signature algorithm OID (ECDSA or RSA with
// SHA-1 or SHA-2).
bool tls_check_signature(const tls_certificate_info& key, const str& algorithm, const str& message,
                         const str& signature);
// Whether tls_check_signature knows the algorithm OID.
bool tls_signature_algorithm_known(const str& algorithm);

// Verifies a chain (end-entity first): every certificate is signed by the
// next one and the last one is a trusted root or is signed by one; all are
// within their validity at now (seconds); issuers other than the end-entity
// are authorities. Fills leaf from the first certificate whatever the result.
bool tls_verify_chain(const std::vector<str>& chain, int64_t now, tls_certificate_info& leaf);

// The same check for a client's chain, which may also end at one of the
// client authorities.
bool tls_verify_client_chain(const std::vector<str>& chain, int64_t now,
                             tls_certificate_info& leaf);

// Trusted roots for the chain checks.
void tls_add_trusted_root(const str& der);
void tls_clear_trusted_roots();
// The authorities client certificates may come from besides the trusted
// roots (DER certificates): the certificates table's "client" entries,
// registered at load and after every change of that table, each time
// replacing the list before.
void tls_set_client_authorities(const std::vector<str>& ders);
// The DER subject names of the trusted roots and then the client
// authorities, each once: the authorities a CertificateRequest lists.
std::vector<str> tls_client_authority_names();
// Whether any client authority is registered.
bool tls_has_client_authorities();

// Chains (end-entity first) and private keys presented by this system, by
// name; the name "" is the default used when a name has no entry of its own.
void tls_add_credentials(const str& name, const std::vector<str>& chain, const str& private_key);
bool tls_has_credentials(const str& name);
bool tls_find_credentials(const str& name, std::vector<str>& chain, str& private_key);
void tls_clear_credentials();
