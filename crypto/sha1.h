// SHA-1 (FIPS 180-4) in one shot and streaming.
#pragma once

#include <cstdint>

#include "base/str.h"

struct sha1_context {
    uint32_t count[2];  // message length in bits, low word first
    uint32_t state[5];
    uint8_t buffer[64];
};

void sha1_init(sha1_context& c);
void sha1_update(sha1_context& c, const void* data, int length);
void sha1_final(sha1_context& c, uint8_t* digest);  // 20 bytes

str sha1(const str& message);
