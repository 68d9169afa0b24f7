// X25519: the Montgomery ladder over GF(2^255 - 19) with five 51-bit limbs.
// Every step runs in time independent of the secret scalar.
#include "crypto/x25519.h"

#include <cstdint>
#include <cstring>

#include "base/random.h"

namespace {

typedef unsigned __int128 u128;
const uint64_t mask51 = (uint64_t(1) << 51) - 1;

struct fe {
    uint64_t v[5];
};

void fe_load(fe& r, const unsigned char* s) {
    uint64_t w[4];
    for (int i = 0; i < 4; i++) {
        w[i] = 0;
        for (int j = 7; j >= 0; j--)
            w[i] = (w[i] << 8) | s[i * 8 + j];
    }
    w[3] &= ~(uint64_t(1) << 63);  // the top bit of u is ignored
    r.v[0] = w[0] & mask51;
    r.v[1] = ((w[0] >> 51) | (w[1] << 13)) & mask51;
    r.v[2] = ((w[1] >> 38) | (w[2] << 26)) & mask51;
    r.v[3] = ((w[2] >> 25) | (w[3] << 39)) & mask51;
    r.v[4] = (w[3] >> 12) & mask51;
}

void fe_carry(fe& r) {
    for (int round = 0; round < 2; round++) {
        uint64_t c;
        for (int i = 0; i < 4; i++) {
            c = r.v[i] >> 51;
            r.v[i] &= mask51;
            r.v[i + 1] += c;
        }
        c = r.v[4] >> 51;
        r.v[4] &= mask51;
        r.v[0] += c * 19;
    }
}

void fe_store(unsigned char* s, fe a) {
    fe_carry(a);
    // Full reduction: subtract p when a >= p, without branching on the value.
    uint64_t t[5];
    uint64_t borrow = 0;
    const uint64_t p[5] = {mask51 - 18, mask51, mask51, mask51, mask51};
    for (int i = 0; i < 5; i++) {
        uint64_t d = a.v[i] - p[i] - borrow;
        borrow = d >> 63;
        t[i] = d & mask51;
    }
    uint64_t keep = borrow - 1;  // all ones when no borrow: a >= p, take t
    for (int i = 0; i < 5; i++)
        a.v[i] = (t[i] & keep) | (a.v[i] & ~keep);
    uint64_t w[4];
    w[0] = a.v[0] | (a.v[1] << 51);
    w[1] = (a.v[1] >> 13) | (a.v[2] << 38);
    w[2] = (a.v[2] >> 26) | (a.v[3] << 25);
    w[3] = (a.v[3] >> 39) | (a.v[4] << 12);
    for (int i = 0; i < 4; i++)
        for (int j = 0; j < 8; j++)
            s[i * 8 + j] = (unsigned char)(w[i] >> (8 * j));
}

fe fe_add(const fe& a, const fe& b) {
    fe r;
    for (int i = 0; i < 5; i++)
        r.v[i] = a.v[i] + b.v[i];
    return r;
}

fe fe_sub(const fe& a, const fe& b) {
    // Add 4p first so no limb goes negative.
    const uint64_t four_p[5] = {(mask51 - 18) * 4, mask51 * 4, mask51 * 4, mask51 * 4, mask51 * 4};
    fe r;
    for (int i = 0; i < 5; i++)
        r.v[i] = a.v[i] + four_p[i] - b.v[i];
    fe_carry(r);
    return r;
}

fe fe_mul(const fe& a, const fe& b) {
    const uint64_t* x = a.v;
    const uint64_t* y = b.v;
    uint64_t y19[5];
    for (int i = 0; i < 5; i++)
        y19[i] = y[i] * 19;
    u128 r0 = (u128)x[0] * y[0] + (u128)x[1] * y19[4] + (u128)x[2] * y19[3] + (u128)x[3] * y19[2] +
              (u128)x[4] * y19[1];
    u128 r1 = (u128)x[0] * y[1] + (u128)x[1] * y[0] + (u128)x[2] * y19[4] + (u128)x[3] * y19[3] +
              (u128)x[4] * y19[2];
    u128 r2 = (u128)x[0] * y[2] + (u128)x[1] * y[1] + (u128)x[2] * y[0] + (u128)x[3] * y19[4] +
              (u128)x[4] * y19[3];
    u128 r3 = (u128)x[0] * y[3] + (u128)x[1] * y[2] + (u128)x[2] * y[1] + (u128)x[3] * y[0] +
              (u128)x[4] * y19[4];
    u128 r4 = (u128)x[0] * y[4] + (u128)x[1] * y[3] + (u128)x[2] * y[2] + (u128)x[3] * y[1] +
              (u128)x[4] * y[0];
    fe r;
    r1 += (uint64_t)(r0 >> 51);
    r.v[0] = (uint64_t)r0 & mask51;
    r2 += (uint64_t)(r1 >> 51);
    r.v[1] = (uint64_t)r1 & mask51;
    r3 += (uint64_t)(r2 >> 51);
    r.v[2] = (uint64_t)r2 & mask51;
    r4 += (uint64_t)(r3 >> 51);
    r.v[3] = (uint64_t)r3 & mask51;
    uint64_t c = (uint64_t)(r4 >> 51);
    r.v[4] = (uint64_t)r4 & mask51;
    r.v[0] += c * 19;
    c = r.v[0] >> 51;
    r.v[0] &= mask51;
    r.v[1] += c;
    return r;
}

fe fe_sq(const fe& a) {
    return fe_mul(a, a);
}

fe fe_mul_small(const fe& a, uint64_t k) {
    fe r;
    u128 c = 0;
    for (int i = 0; i < 5; i++) {
        u128 t = (u128)a.v[i] * k + c;
        r.v[i] = (uint64_t)t & mask51;
        c = t >> 51;
    }
    r.v[0] += (uint64_t)c * 19;
    fe_carry(r);
    return r;
}

// a^(p-2), p - 2 = 2^255 - 21: the exponent is public, so a plain
// square-and-multiply over its bits is fine.
fe fe_invert(const fe& a) {
    fe r = {{1, 0, 0, 0, 0}};
    for (int bit = 254; bit >= 0; bit--) {
        r = fe_sq(r);
        // 2^255 - 21 has every bit set except bits 2 and 4.
        bool set = !(bit == 2 || bit == 4);
        if (set) r = fe_mul(r, a);
    }
    return r;
}

void fe_cswap(fe& a, fe& b, uint64_t swap) {
    uint64_t m = 0 - swap;
    for (int i = 0; i < 5; i++) {
        uint64_t t = m & (a.v[i] ^ b.v[i]);
        a.v[i] ^= t;
        b.v[i] ^= t;
    }
}

void scalar_mult(unsigned char out[32], const unsigned char scalar[32],
                 const unsigned char point[32]) {
    unsigned char k[32];
    memcpy(k, scalar, 32);
    k[0] &= 248;
    k[31] &= 127;
    k[31] |= 64;
    fe x1;
    fe_load(x1, point);
    fe x2 = {{1, 0, 0, 0, 0}}, z2 = {{0, 0, 0, 0, 0}}, x3 = x1, z3 = {{1, 0, 0, 0, 0}};
    uint64_t swap = 0;
    for (int t = 254; t >= 0; t--) {
        uint64_t bit = (k[t >> 3] >> (t & 7)) & 1;
        swap ^= bit;
        fe_cswap(x2, x3, swap);
        fe_cswap(z2, z3, swap);
        swap = bit;
        fe a = fe_add(x2, z2), aa = fe_sq(a);
        fe b = fe_sub(x2, z2), bb = fe_sq(b);
        fe e = fe_sub(aa, bb);
        fe c = fe_add(x3, z3), d = fe_sub(x3, z3);
        fe da = fe_mul(d, a), cb = fe_mul(c, b);
        x3 = fe_sq(fe_add(da, cb));
        z3 = fe_mul(x1, fe_sq(fe_sub(da, cb)));
        x2 = fe_mul(aa, bb);
        z2 = fe_mul(e, fe_add(aa, fe_mul_small(e, 121665)));
    }
    fe_cswap(x2, x3, swap);
    fe_cswap(z2, z3, swap);
    fe_store(out, fe_mul(x2, fe_invert(z2)));
    memset(k, 0, sizeof k);
}

}  // namespace

str x25519(const str& scalar, const str& peer_public) {
    if (str_length(scalar) != 32 || str_length(peer_public) != 32) return str_empty;
    unsigned char out[32];
    scalar_mult(out, reinterpret_cast<const unsigned char*>(str_data(scalar)),
                reinterpret_cast<const unsigned char*>(str_data(peer_public)));
    unsigned char any = 0;
    for (unsigned char b : out)
        any |= b;
    if (any == 0) return str_empty;
    return str(out, 32);
}

str x25519_public_key(const str& scalar) {
    if (str_length(scalar) != 32) return str_empty;
    unsigned char base[32] = {9};
    unsigned char out[32];
    scalar_mult(out, reinterpret_cast<const unsigned char*>(str_data(scalar)), base);
    return str(out, 32);
}

str x25519_private_key() {
    return random_bytes(32);
}
