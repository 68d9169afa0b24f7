// AES in Galois/Counter Mode (NIST SP 800-38D) with 12-byte nonces and
// 16-byte tags, the record protection of the TLS 1.2 and DTLS 1.2 GCM suites.
#pragma once

#include <cstdint>

#include "base/str.h"
#include "crypto/aes.h"

struct gcm_context {
    aes_context aes;  // encryption round keys
    uint64_t h_high;  // hash key H = E(K, 0), big-endian halves
    uint64_t h_low;
    uint8_t h_bytes[16];
};

// Uses the processor's AES and carry-less multiply instructions when it has
// them; tests clear this to run the portable code.
extern bool gcm_use_hardware;

void gcm_set_key(gcm_context& c, const str& key);  // 16 or 32 bytes

// In place: data of length bytes is encrypted (seal) or decrypted (open);
// open checks the tag in constant time before it decrypts and leaves the data
// untouched on a mismatch.
void gcm_seal_bytes(const gcm_context& c, const uint8_t* nonce, const uint8_t* aad, int aad_length,
                    uint8_t* data, int length, uint8_t* tag);
bool gcm_open_bytes(const gcm_context& c, const uint8_t* nonce, const uint8_t* aad, int aad_length,
                    uint8_t* data, int length, const uint8_t* tag);

// Ciphertext followed by the tag.
str gcm_seal(const gcm_context& c, const str& nonce, const str& aad, const str& plain);
// Empty result and false for a wrong tag or a sealed text shorter than a tag.
bool gcm_open(const gcm_context& c, const str& nonce, const str& aad, const str& sealed,
              str& plain);
