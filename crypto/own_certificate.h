// The system's own certificate when it has none: a fresh RSA key and a
// self-signed certificate for the host, made from the kernel's generator.
#pragma once

#include "base/str.h"

struct rsa_key;

// PEM texts of a new self-signed certificate (SHA-256 with RSA, the host as
// common name and DNS name, valid for ten years from a day ago) and of its
// key (PKCS#1 "RSA PRIVATE KEY"). False when the key could not be made.
bool make_self_signed_certificate(const str& host, int key_bits, str& certificate_pem,
                                  str& key_pem);
// DER RSAPrivateKey (PKCS#1) of a complete private key.
str rsa_private_key_der(const rsa_key& key);
// One PEM block with 64 characters per line.
str pem_block(const char* label, const str& der);
