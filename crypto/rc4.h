// The RC4 stream cipher, for TLS RC4 suites and NTLM.
#pragma once

#include <cstdint>

#include "base/str.h"

struct rc4_state {
    rc4_state() : i(0), j(0) {}

    uint32_t i;
    uint32_t j;
    uint32_t s[256];  // each entry holds a byte value
};

void rc4_init(rc4_state& state, const str& key);
// data XOR the next keystream bytes; successive calls continue one stream.
str rc4_crypt(rc4_state& state, const str& data);
