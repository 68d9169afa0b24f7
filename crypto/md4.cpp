// MD4 message digest (RFC 1320).
#include "crypto/md4.h"

#include <cstring>

namespace {

inline uint32_t rotl(uint32_t x, int n) {
    return (x << n) | (x >> (32 - n));
}

// Mixes one 64-byte block into the state in three rounds of 16 steps. Each step computes one new
// word and renames the other three; as 16 is a multiple of 4, the names are back in place when a
// round ends.
void md4_compress(uint32_t* state, const uint8_t* block) {
    uint32_t x[16];
    for (int i = 0; i < 16; i++) {
        const uint8_t* p = block + 4 * i;
        // Assembled byte by byte, so the words are little-endian on any host and block needs no
        // alignment.
        x[i] = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    }
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    static const int s1[4] = {3, 7, 11, 19};
    for (int i = 0; i < 16; i++) {
        uint32_t t = rotl(a + ((b & c) | (~b & d)) + x[i], s1[i & 3]);
        a = d;
        d = c;
        c = b;
        b = t;
    }
    static const int s2[4] = {3, 5, 9, 13};
    static const int order2[16] = {0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15};
    for (int i = 0; i < 16; i++) {
        uint32_t t = rotl(a + ((b & c) | (b & d) | (c & d)) + x[order2[i]] + 0x5a827999, s2[i & 3]);
        a = d;
        d = c;
        c = b;
        b = t;
    }
    static const int s3[4] = {3, 9, 11, 15};
    static const int order3[16] = {0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15};
    for (int i = 0; i < 16; i++) {
        uint32_t t = rotl(a + (b ^ c ^ d) + x[order3[i]] + 0x6ed9eba1, s3[i & 3]);
        a = d;
        d = c;
        c = b;
        b = t;
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

void md4_update_bytes(md4_context& c, const uint8_t* in, uint32_t len) {
    if (len == 0) return;
    uint32_t index = (c.count[0] >> 3) & 63;
    c.count[0] += len << 3;
    // The low word wrapped, so carry one into the high word; the addition after it brings in the
    // three bits that the shift pushed out of len.
    if (c.count[0] < (len << 3)) c.count[1]++;
    c.count[1] += len >> 29;
    uint32_t part = 64 - index;
    uint32_t i = 0;
    if (len >= part) {
        memcpy(c.buffer + index, in, part);
        md4_compress(c.state, c.buffer);
        // With 10 bytes waiting and 100 arriving, part is 54: the buffer is completed and
        // compressed, no whole block follows, and the last 46 bytes wait at the buffer's start.
        for (i = part; i + 63 < len; i += 64)
            md4_compress(c.state, in + i);
        index = 0;
    }
    memcpy(c.buffer + index, in + i, len - i);
}

}  // namespace

void md4_init(md4_context& c) {
    c.state[0] = 0x67452301;
    c.state[1] = 0xefcdab89;
    c.state[2] = 0x98badcfe;
    c.state[3] = 0x10325476;
    c.count[0] = c.count[1] = 0;
}

void md4_update(md4_context& c, const str& data) {
    md4_update_bytes(c, reinterpret_cast<const uint8_t*>(str_data(data)),
                     uint32_t(str_length(data)));
}

str md4_final(md4_context& c) {
    // Taken before the padding, because md4_update_bytes adds the padding to count as well.
    uint8_t bits[8];
    for (int i = 0; i < 8; i++)
        bits[i] = uint8_t(c.count[i / 4] >> (8 * (i % 4)));
    uint32_t index = (c.count[0] >> 3) & 63;
    // Leaves exactly 8 bytes of the last block for the length: 3 waiting bytes get 53 of padding,
    // 56 get 64, which is all the table holds.
    uint32_t pad = index < 56 ? 56 - index : 120 - index;
    static const uint8_t padding[64] = {0x80};
    md4_update_bytes(c, padding, pad);
    md4_update_bytes(c, bits, 8);
    uint8_t digest[16];
    for (int i = 0; i < 16; i++)
        digest[i] = uint8_t(c.state[i / 4] >> (8 * (i % 4)));
    memset(&c, 0, sizeof c);
    return str(digest, 16);
}

str md4(const str& message) {
    md4_context c;
    md4_init(c);
    md4_update(c, message);
    return md4_final(c);
}
