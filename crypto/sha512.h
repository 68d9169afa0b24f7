// SHA-512 (FIPS 180-4) in one shot and streaming; the final re-initialises
// the context so it can hash the next message at once.
#pragma once

#include <cstdint>

#include "base/str.h"

struct sha512_context {
    uint32_t buffered;   // bytes waiting in block
    uint32_t length[2];  // bytes already compressed, low word first
    uint64_t state[8];
    uint8_t block[128];
    uint64_t schedule[16];
    uint64_t work[8];
};

void sha512_init(sha512_context& c);
void sha512_update(sha512_context& c, const str& data);
void sha512_update_bytes(sha512_context& c, const void* data, int length);
str sha512_final(sha512_context& c);

str sha512(const str& message);
