// SHA-256 message digest (FIPS 180-4).
#include "crypto/sha256.h"

#include <cstring>

#if defined(__x86_64__)
// Hashes a message in 64-byte blocks into eight chained state words, which become the 32-byte
// digest. sha256_update_bytes passes whole blocks to compress and holds back a partial one in the
// context; sha256_final pads that one, compresses it and resets the context. compress picks
// compress_ni or the portable compress_block by what the processor offers, and both must turn the
// same state and blocks into the same result. A context needs sha256_init before its first update.
#define SHA256_INSTRUCTIONS 1
#include <cpuid.h>
#include <immintrin.h>
#else
#define SHA256_INSTRUCTIONS 0
#endif

namespace {

// Indexed by step number in the portable code and loaded four at a time by compress_ni, so the
// entries must stay contiguous and in step order.
const uint32_t sha256_k[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

const uint32_t sha256_initial[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                    0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

// n must lie between 1 and 31, since a shift by 32 is undefined for a 32-bit value.
inline uint32_t rotr(uint32_t x, int n) {
    return (x >> n) | (x << (32 - n));
}
inline uint32_t big_sigma0(uint32_t x) {
    return rotr(x, 2) ^ rotr(x, 13) ^ rotr(x, 22);
}
inline uint32_t big_sigma1(uint32_t x) {
    return rotr(x, 6) ^ rotr(x, 11) ^ rotr(x, 25);
}
inline uint32_t small_sigma0(uint32_t x) {
    return rotr(x, 7) ^ rotr(x, 18) ^ (x >> 3);
}
inline uint32_t small_sigma1(uint32_t x) {
    return rotr(x, 17) ^ rotr(x, 19) ^ (x >> 10);
}

// The schedule is a 16-word ring and the working registers are renamed per
// step rather than moved; the context's schedule and working words stay
// cleared.
#define SHA256_STEP(a, b, c, d, e, f, g, h, i, x)                                   \
    {                                                                               \
        uint32_t t1 = h + big_sigma1(e) + ((e & f) | (~e & g)) + sha256_k[i] + (x); \
        uint32_t t2 = big_sigma0(a) + ((c & (a | b)) | (a & b));                    \
        d += t1;                                                                    \
        h = t1 + t2;                                                                \
    }
// After eight steps every name is back in its starting role, so groups can follow each other
// without moving any register.
#define SHA256_EIGHT(i, X)                               \
    SHA256_STEP(a, b, c, d, e, f, g, h, i, X(i))         \
    SHA256_STEP(h, a, b, c, d, e, f, g, i + 1, X(i + 1)) \
    SHA256_STEP(g, h, a, b, c, d, e, f, i + 2, X(i + 2)) \
    SHA256_STEP(f, g, h, a, b, c, d, e, i + 3, X(i + 3)) \
    SHA256_STEP(e, f, g, h, a, b, c, d, i + 4, X(i + 4)) \
    SHA256_STEP(d, e, f, g, h, a, b, c, i + 5, X(i + 5)) \
    SHA256_STEP(c, d, e, f, g, h, a, b, i + 6, X(i + 6)) \
    SHA256_STEP(b, c, d, e, f, g, h, a, i + 7, X(i + 7))
#define SHA256_LOAD(i) (w[i] = load_be(block + 4 * (i)))
// Slot i & 15 still holds the word from 16 steps back, so += supplies that term. Offsets 14, 9 and
// 1 reach the words 2, 7 and 15 back: step 16 adds to w[0] from w[14], w[9] and w[1].
#define SHA256_W(i) \
    (w[(i)&15] +=   \
     small_sigma1(w[((i) + 14) & 15]) + w[((i) + 9) & 15] + small_sigma0(w[((i) + 1) & 15]))

// Assembling the word from single bytes makes it independent of the host's byte order and of the
// block's alignment.
inline uint32_t load_be(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

void compress_block(uint32_t* state, const uint8_t* block) {
    uint32_t w[16];
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
    SHA256_EIGHT(0, SHA256_LOAD)
    SHA256_EIGHT(8, SHA256_LOAD)
    for (int i = 16; i < 64; i += 16) {
        // The ring is updated in place, so these steps must run strictly in order; each one
        // overwrites a word that later steps no longer need.
        SHA256_EIGHT(i, SHA256_W)
        SHA256_EIGHT(i + 8, SHA256_W)
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
    state[5] += f;
    state[6] += g;
    state[7] += h;
    memset(w, 0, sizeof w);
}

#if SHA256_INSTRUCTIONS

// The instructions keep the working words as two registers, A B E F and
// C D G H (highest word first), and do two steps per sha256rnds2 with the
// schedule words plus constants in the low half of its third operand.
__attribute__((target("sha,sse4.1,ssse3"))) void compress_ni(uint32_t* state, const uint8_t* blocks,
                                                             int count) {
    // Reverses the bytes inside each 32-bit lane, turning big-endian message words into native
    // ones while keeping the lane order.
    const __m128i byte_swap = _mm_set_epi64x(0x0c0d0e0f08090a0bLL, 0x0405060700010203LL);
    __m128i abcd = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state));
    __m128i efgh = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state + 4));
    // Lanes from low to high: the shuffles give b a d c and h g f e. The alignr then takes f e b
    // a, and the blend h g d c, which is the layout sha256rnds2 expects.
    __m128i badc = _mm_shuffle_epi32(abcd, 0xb1);
    __m128i hgfe = _mm_shuffle_epi32(efgh, 0x1b);
    __m128i abef = _mm_alignr_epi8(badc, hgfe, 8);
    __m128i cdgh = _mm_blend_epi16(hgfe, badc, 0xf0);
    for (; count > 0; count--, blocks += 64) {
        // The state from before the block is added back after its 64 steps, and that sum is the
        // input of the next block.
        __m128i saved_abef = abef, saved_cdgh = cdgh;
        __m128i m[4];
        for (int i = 0; i < 4; i++)
            m[i] = _mm_shuffle_epi8(
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(blocks + 16 * i)), byte_swap);
#pragma GCC unroll 16
        // Each pass does four steps. m is a ring of four vectors, so pass 4 replaces W[0..3] in
        // m[0] with W[16..19].
        for (int g = 0; g < 16; g++) {
            if (g >= 4) {
                // W[t..t+3] from W[t-16..t-13], W[t-15..t-12] (sigma0),
                // W[t-7..t-4] and W[t-2..t-1] (sigma1).
                __m128i t = _mm_sha256msg1_epu32(m[g % 4], m[(g + 1) % 4]);
                t = _mm_add_epi32(t, _mm_alignr_epi8(m[(g + 3) % 4], m[(g + 2) % 4], 4));
                m[g % 4] = _mm_sha256msg2_epu32(t, m[(g + 3) % 4]);
            }
            __m128i w = _mm_add_epi32(
                m[g % 4], _mm_loadu_si128(reinterpret_cast<const __m128i*>(sha256_k + 4 * g)));
            // After two steps the old A B E F is the new C D G H. Writing the result over cdgh
            // therefore swaps the roles of the two variables, and the second call swaps them back.
            cdgh = _mm_sha256rnds2_epu32(cdgh, abef, w);
            abef = _mm_sha256rnds2_epu32(abef, cdgh, _mm_shuffle_epi32(w, 0x0e));
        }
        abef = _mm_add_epi32(abef, saved_abef);
        cdgh = _mm_add_epi32(cdgh, saved_cdgh);
    }
    // Undoes the lane order from the start: a b e f and g h c d are recombined into a b c d and e
    // f g h for storing.
    __m128i feba = _mm_shuffle_epi32(abef, 0x1b);
    __m128i dchg = _mm_shuffle_epi32(cdgh, 0xb1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state), _mm_blend_epi16(feba, dchg, 0xf0));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state + 4), _mm_alignr_epi8(dchg, feba, 8));
}

#endif

void compress(uint32_t* state, const uint8_t* blocks, int count) {
#if SHA256_INSTRUCTIONS
    // The answer is cached by the callee, so asking for every run of blocks costs little.
    if (sha256_has_instructions()) {
        compress_ni(state, blocks, count);
        return;
    }
#endif
    sha256_compress_portable(state, blocks, count);
}

void add_length(sha256_context& c, uint32_t n) {
    c.length[0] += n;
    // A sum below its addend means the low word wrapped, so the carry goes to the high word.
    if (c.length[0] < n) c.length[1]++;
}

}  // namespace

bool sha256_has_instructions() {
#if SHA256_INSTRUCTIONS
    // The SHA extensions are bit 29 of EBX in leaf 7, which not every
    // compiler's __builtin_cpu_supports knows by name.
    static const bool present = [] {
        // The static makes this run once. __get_cpuid_count returns 0 when leaf 7 is not
        // available, so ebx is tested only after that check.
        unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
        return __builtin_cpu_supports("sse4.1") && __builtin_cpu_supports("ssse3") &&
               __get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) != 0 && (ebx & (1u << 29)) != 0;
    }();
    return present;
#else
    return false;
#endif
}

void sha256_compress_portable(uint32_t state[8], const uint8_t* blocks, int count) {
    for (int i = 0; i < count; i++)
        compress_block(state, blocks + 64 * i);
}

void sha256_compress_instructions(uint32_t state[8], const uint8_t* blocks, int count) {
#if SHA256_INSTRUCTIONS
    compress_ni(state, blocks, count);
#else
    sha256_compress_portable(state, blocks, count);
#endif
}

void sha256_init(sha256_context& c) {
    c.buffered = 0;
    c.length[0] = c.length[1] = 0;
    memcpy(c.state, sha256_initial, sizeof c.state);
}

void sha256_update_bytes(sha256_context& c, const void* data, int length) {
    const uint8_t* in = static_cast<const uint8_t*>(data);
    while (length > 0) {
        // Whole blocks bypass the buffer only when it is empty, or bytes would be hashed out of
        // order. With 3 bytes buffered and 200 given, 61 fill the buffer, 128 go directly and 11
        // stay behind.
        if (c.buffered == 0 && length >= 64) {
            int blocks = length / 64;
            compress(c.state, in, blocks);
            add_length(c, 64 * uint32_t(blocks));
            in += 64 * blocks;
            length -= 64 * blocks;
            continue;
        }
        int n = 64 - int(c.buffered);
        if (n > length) n = length;
        memcpy(c.block + c.buffered, in, n);
        c.buffered += n;
        in += n;
        length -= n;
        if (c.buffered == 64) {
            compress(c.state, c.block, 1);
            add_length(c, 64);
            c.buffered = 0;
        }
    }
}

void sha256_update(sha256_context& c, const str& data) {
    sha256_update_bytes(c, str_data(data), str_length(data));
}

str sha256_final(sha256_context& c) {
    // Until now length covers compressed bytes only. The waiting ones are added here, before
    // padding, which must not count.
    add_length(c, c.buffered);
    uint32_t n = c.buffered;
    c.block[n++] = 0x80;
    // The length needs the last 8 bytes of a block. With 55 bytes buffered the 0x80 ends at 56 and
    // it still fits; with 56 an extra block is needed.
    if (n > 56) {
        memset(c.block + n, 0, 64 - n);
        compress(c.state, c.block, 1);
        n = 0;
    }
    memset(c.block + n, 0, 56 - n);
    // Turns bytes into bits over two words: the top three bits of the low word move into the high
    // one.
    uint32_t high = c.length[1] << 3 | c.length[0] >> 29;
    uint32_t low = c.length[0] << 3;
    for (int i = 0; i < 4; i++) {
        c.block[56 + i] = uint8_t(high >> (24 - 8 * i));
        c.block[60 + i] = uint8_t(low >> (24 - 8 * i));
    }
    compress(c.state, c.block, 1);
    uint8_t digest[32];
    for (int i = 0; i < 32; i++)
        digest[i] = uint8_t(c.state[i / 4] >> (24 - 8 * (i % 4)));
    sha256_init(c);
    // sha256_init leaves the block alone, so the message tail is cleared separately.
    memset(c.block, 0, sizeof c.block);
    return str(digest, 32);
}

str sha256(const str& message) {
    sha256_context c;
    sha256_init(c);
    sha256_update(c, message);
    return sha256_final(c);
}
