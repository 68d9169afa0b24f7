// RSA public and private operations, PKCS#1 v1.5 signatures and the
// constant-time removal of encryption padding.
#pragma once

#include <memory>

#include "base/str.h"
#include "crypto/bignum.h"

// The blinding pair of a private key, shared by every copy of the key.
struct rsa_blinding;

struct rsa_key {
    bignum public_exponent;
    bignum private_exponent;
    bignum modulus;
    bignum prime_p;
    bignum prime_q;
    bignum exponent_q;     // d mod (q - 1)
    bignum exponent_p;     // d mod (p - 1)
    bignum coefficient_q;  // q * (q^-1 mod p) mod n
    bignum coefficient_p;  // p * (p^-1 mod q) mod n
    // Made by rsa_set_private_key; the copies of a key (the certificate
    // store's and every connection's) share it, from any thread.
    std::shared_ptr<rsa_blinding> blinding;
};

void rsa_set_public_key(rsa_key& key, const str& exponent, const str& modulus);
void rsa_set_private_key(rsa_key& key, const str& d, const str& e, const str& n, const str& p,
                         const str& q);

int rsa_block_size(const rsa_key& key);
// data^e mod n, at least as long as data; empty for a modulus over 16384
// bits or an exponent over 64 bits.
str rsa_public(const rsa_key& key, const str& data);
// data^d mod n without leading zero bytes.
str rsa_decrypt(const rsa_key& key, const str& data);
// PKCS#1 v1.5 type-1 signature of data as given (no DigestInfo is added).
// Both signatures run the private operation on a blinded value (the key's
// blinding pair r^e, r^-1 from a random r, squared after every use) and
// check the result with the public key before returning it; empty (and
// logged) when that check fails.
str rsa_sign(const rsa_key& key, const str& data);
// RSASSA-PSS signature (RFC 8017 section 8.1) of a SHA-256, SHA-384 or
// SHA-512 digest, told apart by its length; MGF1 with the same hash and a
// salt as long as the digest, as TLS uses it. Empty for another digest
// length or a key too short for it.
str rsa_sign_pss(const rsa_key& key, const str& digest);
// The public operation on a certificate signature; empty for keys over 4096
// bits or exponents over three bytes.
str rsa_signature_block(const str& exponent, const str& modulus, const str& signature);

// Whether signature is the type-1 block of data under the public key;
// compares the whole block in constant time.
bool rsa_verify(const str& exponent, const str& modulus, const str& signature, const str& data);

// Decrypts a PKCS#1 v1.5 type-2 block expected to hold a secret of
// secret_length bytes whose first two bytes equal version (when version is
// not empty). A block that is malformed in any way yields random bytes of
// the same length instead, taking the same time and logging nothing, so
// that a peer learns nothing from the outcome.
str rsa_decrypt_secret(const rsa_key& key, const str& data, int secret_length, const str& version);
