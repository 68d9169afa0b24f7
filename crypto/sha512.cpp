// SHA-512 message digest (FIPS 180-4).
#include "crypto/sha512.h"

#include <cstring>

namespace {

// Hashes a message in 128-byte blocks into eight 64-bit state words, which become the 64-byte
// digest. sha512_update_bytes compresses full blocks and keeps a partial one in the context;
// sha512_final pads it, adds the length and resets the context. sha512_init has to run before the
// first update. SHA-384 runs on the same context and functions, replacing the state after
// sha512_init, so nothing here may assume which initial values are in use.
const uint64_t sha512_k[80] = {
    0x428a2f98d728ae22ULL, 0x7137449123ef65cdULL, 0xb5c0fbcfec4d3b2fULL, 0xe9b5dba58189dbbcULL,
    0x3956c25bf348b538ULL, 0x59f111f1b605d019ULL, 0x923f82a4af194f9bULL, 0xab1c5ed5da6d8118ULL,
    0xd807aa98a3030242ULL, 0x12835b0145706fbeULL, 0x243185be4ee4b28cULL, 0x550c7dc3d5ffb4e2ULL,
    0x72be5d74f27b896fULL, 0x80deb1fe3b1696b1ULL, 0x9bdc06a725c71235ULL, 0xc19bf174cf692694ULL,
    0xe49b69c19ef14ad2ULL, 0xefbe4786384f25e3ULL, 0x0fc19dc68b8cd5b5ULL, 0x240ca1cc77ac9c65ULL,
    0x2de92c6f592b0275ULL, 0x4a7484aa6ea6e483ULL, 0x5cb0a9dcbd41fbd4ULL, 0x76f988da831153b5ULL,
    0x983e5152ee66dfabULL, 0xa831c66d2db43210ULL, 0xb00327c898fb213fULL, 0xbf597fc7beef0ee4ULL,
    0xc6e00bf33da88fc2ULL, 0xd5a79147930aa725ULL, 0x06ca6351e003826fULL, 0x142929670a0e6e70ULL,
    0x27b70a8546d22ffcULL, 0x2e1b21385c26c926ULL, 0x4d2c6dfc5ac42aedULL, 0x53380d139d95b3dfULL,
    0x650a73548baf63deULL, 0x766a0abb3c77b2a8ULL, 0x81c2c92e47edaee6ULL, 0x92722c851482353bULL,
    0xa2bfe8a14cf10364ULL, 0xa81a664bbc423001ULL, 0xc24b8b70d0f89791ULL, 0xc76c51a30654be30ULL,
    0xd192e819d6ef5218ULL, 0xd69906245565a910ULL, 0xf40e35855771202aULL, 0x106aa07032bbd1b8ULL,
    0x19a4c116b8d2d0c8ULL, 0x1e376c085141ab53ULL, 0x2748774cdf8eeb99ULL, 0x34b0bcb5e19b48a8ULL,
    0x391c0cb3c5c95a63ULL, 0x4ed8aa4ae3418acbULL, 0x5b9cca4f7763e373ULL, 0x682e6ff3d6b2b8a3ULL,
    0x748f82ee5defb2fcULL, 0x78a5636f43172f60ULL, 0x84c87814a1f0ab72ULL, 0x8cc702081a6439ecULL,
    0x90befffa23631e28ULL, 0xa4506cebde82bde9ULL, 0xbef9a3f7b2c67915ULL, 0xc67178f2e372532bULL,
    0xca273eceea26619cULL, 0xd186b8c721c0c207ULL, 0xeada7dd6cde0eb1eULL, 0xf57d4f7fee6ed178ULL,
    0x06f067aa72176fbaULL, 0x0a637dc5a2c898a6ULL, 0x113f9804bef90daeULL, 0x1b710b35131c471bULL,
    0x28db77f523047d84ULL, 0x32caab7b40c72493ULL, 0x3c9ebe0a15c9bebcULL, 0x431d67c49c100d4cULL,
    0x4cc5d4becb3e42b6ULL, 0x597f299cfc657e2aULL, 0x5fcb6fab3ad6faecULL, 0x6c44198c4a475817ULL};

const uint64_t sha512_initial[8] = {
    0x6a09e667f3bcc908ULL, 0xbb67ae8584caa73bULL, 0x3c6ef372fe94f82bULL, 0xa54ff53a5f1d36f1ULL,
    0x510e527fade682d1ULL, 0x9b05688c2b3e6c1fULL, 0x1f83d9abfb41bd6bULL, 0x5be0cd19137e2179ULL};

// n must lie between 1 and 63, since a shift by 64 is undefined for a 64-bit value.
inline uint64_t rotr(uint64_t x, int n) {
    return (x >> n) | (x << (64 - n));
}
inline uint64_t big_sigma0(uint64_t x) {
    return rotr(x, 28) ^ rotr(x, 34) ^ rotr(x, 39);
}
inline uint64_t big_sigma1(uint64_t x) {
    return rotr(x, 14) ^ rotr(x, 18) ^ rotr(x, 41);
}
inline uint64_t small_sigma0(uint64_t x) {
    return rotr(x, 1) ^ rotr(x, 8) ^ (x >> 7);
}
inline uint64_t small_sigma1(uint64_t x) {
    return rotr(x, 19) ^ rotr(x, 61) ^ (x >> 6);
}

// Works in the context's schedule and work arrays rather than on the stack, so one context must
// not be used by two threads at once. The block may be the context's own buffer or the caller's
// memory.
void sha512_compress(sha512_context& c, const uint8_t* block) {
    uint64_t* w = c.schedule;
    uint64_t* v = c.work;
    for (int i = 0; i < 8; i++)
        v[i] = c.state[i];
    for (int i = 0; i < 80; i++) {
        uint64_t x;
        if (i < 16) {
            x = 0;
            // Reads eight bytes, highest first, whatever the host's byte order.
            for (int k = 0; k < 8; k++)
                x = x << 8 | block[8 * i + k];
        } else {
            // The schedule is a ring of 16 words; slot i & 15 still holds the word from 16 steps
            // back until x replaces it below.
            x = small_sigma1(w[(i - 2) & 15]) + w[(i - 7) & 15] + small_sigma0(w[(i - 15) & 15]) +
                w[i & 15];
        }
        w[i & 15] = x;
        // The names move through v instead of the values: at step 1, a is v[7], where step 0 wrote
        // its new h. Masking the negative index with 7 wraps it. After 80 steps, a multiple of
        // eight, a is v[0] again, so v lines up with the state for the final addition.
        uint64_t& a = v[(0 - i) & 7];
        uint64_t& b = v[(1 - i) & 7];
        uint64_t& cc = v[(2 - i) & 7];
        uint64_t& d = v[(3 - i) & 7];
        uint64_t& e = v[(4 - i) & 7];
        uint64_t& f = v[(5 - i) & 7];
        uint64_t& g = v[(6 - i) & 7];
        uint64_t& h = v[(7 - i) & 7];
        uint64_t t1 = h + big_sigma1(e) + ((e & f) | (~e & g)) + sha512_k[i] + x;
        // The second term is the bitwise majority of a, b and cc.
        uint64_t t2 = big_sigma0(a) + ((cc & (a | b)) | (a & b));
        d += t1;
        h = t1 + t2;
    }
    for (int i = 0; i < 8; i++)
        c.state[i] += v[i];
    memset(c.schedule, 0, sizeof c.schedule);
    memset(c.work, 0, sizeof c.work);
}

void add_length(sha512_context& c, uint32_t n) {
    c.length[0] += n;
    // A sum below its addend means the low word wrapped.
    if (c.length[0] < n) c.length[1]++;
}

}  // namespace

void sha512_init(sha512_context& c) {
    c.buffered = 0;
    c.length[0] = c.length[1] = 0;
    memcpy(c.state, sha512_initial, sizeof c.state);
}

void sha512_update_bytes(sha512_context& c, const void* data, int length) {
    const uint8_t* in = static_cast<const uint8_t*>(data);
    while (length > 0) {
        // Direct compression needs an empty buffer to keep the bytes in order. With 100 bytes
        // buffered and 300 given, 28 fill the buffer, two blocks go directly and 16 stay behind.
        if (c.buffered == 0 && length >= 128) {
            sha512_compress(c, in);
            add_length(c, 128);
            in += 128;
            length -= 128;
            continue;
        }
        int n = 128 - int(c.buffered);
        if (n > length) n = length;
        memcpy(c.block + c.buffered, in, n);
        c.buffered += n;
        in += n;
        length -= n;
        if (c.buffered == 128) {
            sha512_compress(c, c.block);
            add_length(c, 128);
            c.buffered = 0;
        }
    }
}

void sha512_update(sha512_context& c, const str& data) {
    sha512_update_bytes(c, str_data(data), str_length(data));
}

str sha512_final(sha512_context& c) {
    // Adds the bytes not yet compressed, before the padding, which is not part of the length.
    add_length(c, c.buffered);
    uint32_t n = c.buffered;
    c.block[n++] = 0x80;
    // The length takes the last 16 bytes. With 111 bytes buffered the 0x80 ends at 112 and it
    // still fits; with 112 the padding runs into an extra block.
    if (n > 112) {
        memset(c.block + n, 0, 128 - n);
        sha512_compress(c, c.block);
        n = 0;
    }
    memset(c.block + n, 0, 128 - n);
    // The byte count is 64 bits; the bit count fills the low 67 bits of the
    // 128-bit length field.
    uint64_t bytes = uint64_t(c.length[1]) << 32 | c.length[0];
    uint64_t high = bytes >> 61;
    uint64_t low = bytes << 3;
    for (int i = 0; i < 8; i++) {
        c.block[112 + i] = uint8_t(high >> (56 - 8 * i));
        c.block[120 + i] = uint8_t(low >> (56 - 8 * i));
    }
    sha512_compress(c, c.block);
    uint8_t digest[64];
    for (int i = 0; i < 64; i++)
        digest[i] = uint8_t(c.state[i / 8] >> (56 - 8 * (i % 8)));
    // Must follow the copy into digest, as it overwrites the state. It restores the SHA-512
    // values, which is why sha384_final sets its own again afterwards.
    sha512_init(c);
    memset(c.block, 0, sizeof c.block);
    return str(digest, 64);
}

str sha512(const str& message) {
    sha512_context c;
    sha512_init(c);
    sha512_update(c, message);
    return sha512_final(c);
}
