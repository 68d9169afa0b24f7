// The system's own certificates when it has none: a fresh RSA key and a
// self-signed certificate for the host, and a P-256 one for the media of
// browser calls, made from the kernel's generator.
#pragma once

#include <vector>

#include "base/str.h"

struct rsa_key;

// PEM texts of a new self-signed certificate (SHA-256 with RSA, the host as
// common name and first DNS name, then the other names and the addresses (4
// or 16 bytes each) as alternative names, valid for ten years from a day
// ago) and of its key (PKCS#1 "RSA PRIVATE KEY"). False when the key could
// not be made.
bool make_self_signed_certificate(const str& host, int key_bits, str& certificate_pem,
                                  str& key_pem, const std::vector<str>& names = {},
                                  const std::vector<str>& addresses = {});
// The same with a fresh P-256 key, signed with ECDSA and SHA-256; the key is
// a SEC1 "EC PRIVATE KEY". Browsers present and expect such a certificate in
// the DTLS handshake of WebRTC media.
bool make_self_signed_ec_certificate(const str& host, str& certificate_pem, str& key_pem);

// The name under which the browser certificate is registered with the TLS
// engine (tls_add_credentials): a connection whose certificate domain is set
// to it presents that certificate. Under the reserved top-level domain
// ".invalid", so no domain of the system shares it.
extern const char browser_credentials_name[];
// The value of the SDP attribute "a=fingerprint" (RFC 8122) for the browser
// certificate: "sha-256 " and the upper-case hex pairs of its SHA-256
// separated by colons. Empty while none is registered.
str browser_certificate_fingerprint();

// DER RSAPrivateKey (PKCS#1) of a complete private key.
str rsa_private_key_der(const rsa_key& key);
// One PEM block with 64 characters per line.
str pem_block(const char* label, const str& der);
