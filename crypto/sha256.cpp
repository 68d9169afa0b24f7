// SHA-256 message digest (FIPS 180-4).
#include "crypto/sha256.h"

#include <cstring>

namespace {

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

// The schedule is a 16-word ring; working registers are addressed by
// rotating index so no register is moved between steps.
void sha256_compress(sha256_context& c, const uint8_t* block) {
    uint32_t* w = c.schedule;
    uint32_t* v = c.work;
    for (int i = 0; i < 8; i++)
        v[i] = c.state[i];
    for (int i = 0; i < 64; i++) {
        uint32_t x;
        if (i < 16) {
            const uint8_t* p = block + 4 * i;
            x = uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
        } else {
            x = small_sigma1(w[(i - 2) & 15]) + w[(i - 7) & 15] + small_sigma0(w[(i - 15) & 15]) +
                w[i & 15];
        }
        w[i & 15] = x;
        uint32_t& a = v[(0 - i) & 7];
        uint32_t& b = v[(1 - i) & 7];
        uint32_t& cc = v[(2 - i) & 7];
        uint32_t& d = v[(3 - i) & 7];
        uint32_t& e = v[(4 - i) & 7];
        uint32_t& f = v[(5 - i) & 7];
        uint32_t& g = v[(6 - i) & 7];
        uint32_t& h = v[(7 - i) & 7];
        uint32_t t1 = h + big_sigma1(e) + ((e & f) | (~e & g)) + sha256_k[i] + x;
        uint32_t t2 = big_sigma0(a) + ((cc & (a | b)) | (a & b));
        d += t1;
        h = t1 + t2;
    }
    for (int i = 0; i < 8; i++)
        c.state[i] += v[i];
    memset(c.schedule, 0, sizeof c.schedule);
    memset(c.work, 0, sizeof c.work);
}

void add_length(sha256_context& c, uint32_t n) {
    c.length[0] += n;
    if (c.length[0] < n) c.length[1]++;
}

}  // namespace

void sha256_init(sha256_context& c) {
    c.buffered = 0;
    c.length[0] = c.length[1] = 0;
    memcpy(c.state, sha256_initial, sizeof c.state);
}

void sha256_update_bytes(sha256_context& c, const void* data, int length) {
    const uint8_t* in = static_cast<const uint8_t*>(data);
    while (length > 0) {
        if (c.buffered == 0 && length >= 64) {
            sha256_compress(c, in);
            add_length(c, 64);
            in += 64;
            length -= 64;
            continue;
        }
        int n = 64 - int(c.buffered);
        if (n > length) n = length;
        memcpy(c.block + c.buffered, in, n);
        c.buffered += n;
        in += n;
        length -= n;
        if (c.buffered == 64) {
            sha256_compress(c, c.block);
            add_length(c, 64);
            c.buffered = 0;
        }
    }
}

void sha256_update(sha256_context& c, const str& data) {
    sha256_update_bytes(c, str_data(data), str_length(data));
}

str sha256_final(sha256_context& c) {
    add_length(c, c.buffered);
    uint32_t n = c.buffered;
    c.block[n++] = 0x80;
    if (n > 56) {
        memset(c.block + n, 0, 64 - n);
        sha256_compress(c, c.block);
        n = 0;
    }
    memset(c.block + n, 0, 56 - n);
    uint32_t high = c.length[1] << 3 | c.length[0] >> 29;
    uint32_t low = c.length[0] << 3;
    for (int i = 0; i < 4; i++) {
        c.block[56 + i] = uint8_t(high >> (24 - 8 * i));
        c.block[60 + i] = uint8_t(low >> (24 - 8 * i));
    }
    sha256_compress(c, c.block);
    uint8_t digest[32];
    for (int i = 0; i < 32; i++)
        digest[i] = uint8_t(c.state[i / 4] >> (24 - 8 * (i % 4)));
    sha256_init(c);
    memset(c.block, 0, sizeof c.block);
    return str(digest, 32);
}

str sha256(const str& message) {
    sha256_context c;
    sha256_init(c);
    sha256_update(c, message);
    return sha256_final(c);
}
