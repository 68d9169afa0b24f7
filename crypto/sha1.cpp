// SHA-1 message digest (FIPS 180-4).
#include "crypto/sha1.h"

#include <cstring>

namespace {

inline uint32_t rotl(uint32_t x, int n) {
    return (x << n) | (x >> (32 - n));
}

void sha1_compress(uint32_t* state, const uint8_t* block) {
    uint32_t w[80];
    for (int i = 0; i < 16; i++) {
        const uint8_t* p = block + 4 * i;
        w[i] = uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
    }
    for (int i = 16; i < 80; i++)
        w[i] = rotl(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
    for (int i = 0; i < 20; i++) {
        uint32_t t = rotl(a, 5) + ((b & c) | (~b & d)) + e + w[i] + 0x5a827999;
        e = d;
        d = c;
        c = rotl(b, 30);
        b = a;
        a = t;
    }
    for (int i = 20; i < 40; i++) {
        uint32_t t = rotl(a, 5) + (b ^ c ^ d) + e + w[i] + 0x6ed9eba1;
        e = d;
        d = c;
        c = rotl(b, 30);
        b = a;
        a = t;
    }
    for (int i = 40; i < 60; i++) {
        uint32_t t = rotl(a, 5) + ((b & c) | (b & d) | (c & d)) + e + w[i] + 0x8f1bbcdc;
        e = d;
        d = c;
        c = rotl(b, 30);
        b = a;
        a = t;
    }
    for (int i = 60; i < 80; i++) {
        uint32_t t = rotl(a, 5) + (b ^ c ^ d) + e + w[i] + 0xca62c1d6;
        e = d;
        d = c;
        c = rotl(b, 30);
        b = a;
        a = t;
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
}

}  // namespace

void sha1_init(sha1_context& c) {
    c.count[0] = c.count[1] = 0;
    c.state[0] = 0x67452301;
    c.state[1] = 0xefcdab89;
    c.state[2] = 0x98badcfe;
    c.state[3] = 0x10325476;
    c.state[4] = 0xc3d2e1f0;
}

void sha1_update(sha1_context& c, const void* data, int length) {
    if (length <= 0) return;
    const uint8_t* in = static_cast<const uint8_t*>(data);
    uint32_t len = uint32_t(length);
    uint32_t index = (c.count[0] >> 3) & 63;
    c.count[0] += len << 3;
    if (c.count[0] < (len << 3)) c.count[1]++;
    c.count[1] += len >> 29;
    uint32_t i = 0;
    if (index + len >= 64) {
        i = 64 - index;
        memcpy(c.buffer + index, in, i);
        sha1_compress(c.state, c.buffer);
        for (; i + 63 < len; i += 64)
            sha1_compress(c.state, in + i);
        index = 0;
    }
    memcpy(c.buffer + index, in + i, len - i);
}

void sha1_final(sha1_context& c, uint8_t* digest) {
    uint8_t bits[8];
    for (int i = 0; i < 4; i++) {
        bits[i] = uint8_t(c.count[1] >> (24 - 8 * i));
        bits[4 + i] = uint8_t(c.count[0] >> (24 - 8 * i));
    }
    uint32_t index = (c.count[0] >> 3) & 63;
    uint32_t pad = index < 56 ? 56 - index : 120 - index;
    static const uint8_t padding[64] = {0x80};
    sha1_update(c, padding, int(pad));
    sha1_update(c, bits, 8);
    for (int i = 0; i < 20; i++)
        digest[i] = uint8_t(c.state[i / 4] >> (24 - 8 * (i % 4)));
    memset(&c, 0, sizeof c);
}

str sha1(const str& message) {
    sha1_context c;
    sha1_init(c);
    sha1_update(c, str_data(message), str_length(message));
    uint8_t digest[20];
    sha1_final(c, digest);
    return str(digest, 20);
}
