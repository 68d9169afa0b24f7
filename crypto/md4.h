// MD4 (RFC 1320), used by NTLM authentication.
#pragma once

#include <cstdint>

#include "base/str.h"

struct md4_context {
    uint32_t state[4];
    uint32_t count[2];  // message length in bits, low word first
    uint8_t buffer[64];
};

void md4_init(md4_context& c);
void md4_update(md4_context& c, const str& data);
str md4_final(md4_context& c);

str md4(const str& message);
