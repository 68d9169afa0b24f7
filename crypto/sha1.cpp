// SHA-1 message digest (FIPS 180-4).
#include "crypto/sha1.h"

#include <cstring>

namespace {

// Hashes a message in 64-byte blocks into five chained state words, which become the 20-byte
// digest. After sha1_init, sha1_update compresses each full block and keeps the remainder in the
// context's buffer; sha1_final pads by calling sha1_update itself and writes the state out
// big-endian. It leaves the context zeroed, so sha1_init has to run again before another message.
inline uint32_t rotl(uint32_t x, int n) {
    return (x << n) | (x >> (32 - n));
}

inline uint32_t load_be(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

// Rounds unrolled over a 16-word ring; the five working words rotate by
// renaming instead of moving.
#define SHA1_W(i) \
    (w[(i)&15] = rotl(w[((i) + 13) & 15] ^ w[((i) + 8) & 15] ^ w[((i) + 2) & 15] ^ w[(i)&15], 1))
#define SHA1_STEP(a, b, c, d, e, f, k, x) \
    e += rotl(a, 5) + (f) + (k) + (x);    \
    b = rotl(b, 30);
#define SHA1_F1(b, c, d) (d ^ (b & (c ^ d)))
#define SHA1_F2(b, c, d) (b ^ c ^ d)
#define SHA1_F3(b, c, d) ((b & c) | (d & (b | c)))
// Five steps bring the names back to their starting roles, so the next group can again begin with
// a, b, c, d, e.
#define SHA1_FIVE(i, F, k, X)                         \
    SHA1_STEP(a, b, c, d, e, F(b, c, d), k, X(i))     \
    SHA1_STEP(e, a, b, c, d, F(a, b, c), k, X(i + 1)) \
    SHA1_STEP(d, e, a, b, c, F(e, a, b), k, X(i + 2)) \
    SHA1_STEP(c, d, e, a, b, F(d, e, a), k, X(i + 3)) \
    SHA1_STEP(b, c, d, e, a, F(c, d, e), k, X(i + 4))
#define SHA1_LOAD(i) (w[i] = load_be(block + 4 * (i)))

void sha1_compress(uint32_t* state, const uint8_t* block) {
    uint32_t w[16];
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
    // Steps 16 to 19 keep this function and constant but take their words from the ring instead of
    // the block, so the group from 15 is written out step by step.
    SHA1_FIVE(0, SHA1_F1, 0x5a827999, SHA1_LOAD)
    SHA1_FIVE(5, SHA1_F1, 0x5a827999, SHA1_LOAD)
    SHA1_FIVE(10, SHA1_F1, 0x5a827999, SHA1_LOAD)
    SHA1_STEP(a, b, c, d, e, SHA1_F1(b, c, d), 0x5a827999, SHA1_LOAD(15))
    SHA1_STEP(e, a, b, c, d, SHA1_F1(a, b, c), 0x5a827999, SHA1_W(16))
    SHA1_STEP(d, e, a, b, c, SHA1_F1(e, a, b), 0x5a827999, SHA1_W(17))
    SHA1_STEP(c, d, e, a, b, SHA1_F1(d, e, a), 0x5a827999, SHA1_W(18))
    SHA1_STEP(b, c, d, e, a, SHA1_F1(c, d, e), 0x5a827999, SHA1_W(19))
    SHA1_FIVE(20, SHA1_F2, 0x6ed9eba1, SHA1_W)
    SHA1_FIVE(25, SHA1_F2, 0x6ed9eba1, SHA1_W)
    SHA1_FIVE(30, SHA1_F2, 0x6ed9eba1, SHA1_W)
    SHA1_FIVE(35, SHA1_F2, 0x6ed9eba1, SHA1_W)
    SHA1_FIVE(40, SHA1_F3, 0x8f1bbcdc, SHA1_W)
    SHA1_FIVE(45, SHA1_F3, 0x8f1bbcdc, SHA1_W)
    SHA1_FIVE(50, SHA1_F3, 0x8f1bbcdc, SHA1_W)
    SHA1_FIVE(55, SHA1_F3, 0x8f1bbcdc, SHA1_W)
    SHA1_FIVE(60, SHA1_F2, 0xca62c1d6, SHA1_W)
    SHA1_FIVE(65, SHA1_F2, 0xca62c1d6, SHA1_W)
    SHA1_FIVE(70, SHA1_F2, 0xca62c1d6, SHA1_W)
    SHA1_FIVE(75, SHA1_F2, 0xca62c1d6, SHA1_W)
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
    // The count is in bits: after 70 bytes it is 560, and 560 >> 3 & 63 gives 6 bytes waiting in
    // the buffer.
    uint32_t index = (c.count[0] >> 3) & 63;
    c.count[0] += len << 3;
    // A sum below its addend means the low word wrapped. The bits that len << 3 pushes out are
    // added to the high word next.
    if (c.count[0] < (len << 3)) c.count[1]++;
    c.count[1] += len >> 29;
    uint32_t i = 0;
    if (index + len >= 64) {
        // With index 6 and len 130, 58 bytes complete the buffer, one block is taken straight from
        // the input and 8 bytes stay buffered.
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
    // The length is saved before padding, because sha1_update counts the padding bytes too.
    for (int i = 0; i < 4; i++) {
        bits[i] = uint8_t(c.count[1] >> (24 - 8 * i));
        bits[4 + i] = uint8_t(c.count[0] >> (24 - 8 * i));
    }
    uint32_t index = (c.count[0] >> 3) & 63;
    // Pads to 56 bytes modulo 64, leaving room for the 8 length bytes; index 55 needs 1 byte,
    // index 56 needs 64.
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
