// SHA-256 (FIPS 180-4) in one shot and streaming; the final re-initialises
// the context so it can hash the next message at once.
#pragma once

#include <cstdint>

#include "base/str.h"

struct sha256_context {
    uint32_t buffered;   // bytes waiting in block
    uint32_t length[2];  // bytes already compressed, low word first
    uint32_t state[8];
    uint8_t block[64];
    uint32_t schedule[16];
    uint32_t work[8];
};

void sha256_init(sha256_context& c);
void sha256_update(sha256_context& c, const str& data);
void sha256_update_bytes(sha256_context& c, const void* data, int length);
str sha256_final(sha256_context& c);

str sha256(const str& message);

// The compression of count whole 64-byte blocks into the chaining words.
// sha256_update and sha256_final take the SHA instructions when the
// processor has them (sha256_has_instructions) and the portable code
// otherwise; both stay callable so that either can be checked against the
// other. sha256_compress_instructions must only be called when
// sha256_has_instructions() is true.
bool sha256_has_instructions();
void sha256_compress_portable(uint32_t state[8], const uint8_t* blocks, int count);
void sha256_compress_instructions(uint32_t state[8], const uint8_t* blocks, int count);
