// P-256 arithmetic: Montgomery multiplication with four 64-bit limbs for the
// field (with a reduction made for the shape of p) and for the scalars,
// Jacobian points, fixed four-bit windows read in constant time for secret
// scalars, and one pass of doublings over non-adjacent digits of both
// scalars for verification.
#include "crypto/p256.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#if defined(__x86_64__)
#include <x86intrin.h>
#endif

#include "base/random.h"

namespace {

typedef unsigned __int128 u128;
typedef uint64_t limbs[4];

// Four-word additions and subtractions with the carry between the words
// held in the processor's flag: the x86-64 forms are written out, since the
// compiler moves each carry through a register instead.
#if defined(__x86_64__)
#define P256_ASM 1
#else
#define P256_ASM 0
#endif

// (c2 c1 c0) += (hi lo).
inline void add_wide(uint64_t& c0, uint64_t& c1, uint64_t& c2, uint64_t lo, uint64_t hi) {
#if P256_ASM
    asm("addq %3, %0\n\tadcq %4, %1\n\tadcq $0, %2"
        : "+r"(c0), "+r"(c1), "+r"(c2)
        : "r"(lo), "r"(hi)
        : "cc");
#else
    u128 s = ((u128)c1 << 64 | c0) + ((u128)hi << 64 | lo);
    c2 += uint64_t(s < ((u128)hi << 64 | lo));
    c0 = (uint64_t)s;
    c1 = (uint64_t)(s >> 64);
#endif
}

// t += x for four-word t and x; returns the carry out (0 or 1).
inline uint64_t add4(uint64_t* t, const uint64_t* x) {
#if P256_ASM
    uint64_t carry = 0;
    asm("addq %5, %0\n\tadcq %6, %1\n\tadcq %7, %2\n\tadcq %8, %3\n\tadcq $0, %4"
        : "+r"(t[0]), "+r"(t[1]), "+r"(t[2]), "+r"(t[3]), "+r"(carry)
        : "rm"(x[0]), "rm"(x[1]), "rm"(x[2]), "rm"(x[3])
        : "cc");
    return carry;
#else
    u128 c = 0;
    for (int i = 0; i < 4; i++) {
        c = (u128)t[i] + x[i] + (uint64_t)(c >> 64);
        t[i] = (uint64_t)c;
    }
    return (uint64_t)(c >> 64);
#endif
}

// t -= x for four-word t and x; returns all ones when it borrowed, else 0.
inline uint64_t sub4(uint64_t* t, const uint64_t* x) {
#if P256_ASM
    uint64_t borrow = 0;
    asm("subq %5, %0\n\tsbbq %6, %1\n\tsbbq %7, %2\n\tsbbq %8, %3\n\tsbbq $0, %4"
        : "+r"(t[0]), "+r"(t[1]), "+r"(t[2]), "+r"(t[3]), "+r"(borrow)
        : "rm"(x[0]), "rm"(x[1]), "rm"(x[2]), "rm"(x[3])
        : "cc");
    return borrow;
#else
    uint64_t borrow = 0;
    for (int i = 0; i < 4; i++) {
        u128 d = (u128)t[i] - x[i] - borrow;
        t[i] = (uint64_t)d;
        borrow = (uint64_t)(d >> 64) & 1;
    }
    return 0 - borrow;
#endif
}

struct modulus {
    limbs m;
    uint64_t m0inv;  // -m^-1 mod 2^64
    limbs r2;        // 2^512 mod m
    limbs one;       // 2^256 mod m (1 in Montgomery form)
};

// Constant-time: r = a >= m ? a - m : a, with a carry bit (0 or 1) above a
// and a below 2m.
inline void reduce_once(uint64_t* r, const uint64_t* a, uint64_t carry, const uint64_t* m) {
    uint64_t t[4] = {a[0], a[1], a[2], a[3]};
    // Keep a when the subtraction borrowed past the carry word.
    uint64_t keep = sub4(t, m) & (carry - 1);
#pragma GCC unroll 4
    for (int i = 0; i < 4; i++)
        r[i] = (a[i] & keep) | (t[i] & ~keep);
}

void mod_add(uint64_t* r, const uint64_t* a, const uint64_t* b, const modulus& md) {
    uint64_t s[4] = {a[0], a[1], a[2], a[3]};
    uint64_t carry = add4(s, b);
    reduce_once(r, s, carry, md.m);
}

void mont_mul(uint64_t* r, const uint64_t* a, const uint64_t* b, const modulus& md) {
    uint64_t t[6] = {0, 0, 0, 0, 0, 0};
#pragma GCC unroll 4
    for (int i = 0; i < 4; i++) {
        u128 c = 0;
#pragma GCC unroll 4
        for (int j = 0; j < 4; j++) {
            c = (u128)t[j] + (u128)a[j] * b[i] + (uint64_t)(c >> 64);
            t[j] = (uint64_t)c;
        }
        c = (u128)t[4] + (uint64_t)(c >> 64);
        t[4] = (uint64_t)c;
        t[5] = (uint64_t)(c >> 64);
        uint64_t q = t[0] * md.m0inv;
        c = (u128)t[0] + (u128)q * md.m[0];
#pragma GCC unroll 4
        for (int j = 1; j < 4; j++) {
            c = (u128)t[j] + (u128)q * md.m[j] + (uint64_t)(c >> 64);
            t[j - 1] = (uint64_t)c;
        }
        c = (u128)t[4] + (uint64_t)(c >> 64);
        t[3] = (uint64_t)c;
        t[4] = t[5] + (uint64_t)(c >> 64);
    }
    reduce_once(r, t, t[4], md.m);
}

void init_modulus(modulus& md, const uint64_t* m) {
    memcpy(md.m, m, sizeof(limbs));
    uint64_t inv = 1;
    for (int i = 0; i < 6; i++)
        inv *= 2 - m[0] * inv;
    md.m0inv = 0 - inv;
    // 2^256 mod m, then doubled 256 more times for 2^512 mod m.
    limbs x = {1, 0, 0, 0};
    for (int i = 0; i < 256; i++)
        mod_add(x, x, x, md);
    memcpy(md.one, x, sizeof(limbs));
    for (int i = 0; i < 256; i++)
        mod_add(x, x, x, md);
    memcpy(md.r2, x, sizeof(limbs));
}

// Multiplication modulo p = 2^256 - 2^224 + 2^192 + 2^96 - 1 in Montgomery
// form. The shape of p makes the reduction cheap: -p^-1 mod 2^64 is 1, so
// each step's multiplier is the low word itself, whose product with p's low
// word cancels it exactly, and p's third word is zero; two products per
// step remain where the general form takes four and a multiplication.
const uint64_t p1 = 0x00000000FFFFFFFFull, p3 = 0xFFFFFFFF00000001ull;
const uint64_t p_limbs[4] = {0xFFFFFFFFFFFFFFFFull, p1, 0, p3};

// One step of the reduction: t += q p 2^(64 i) for q = t[i], which clears
// t[i]; t1..t4 are t[i+1..i+4], and top carries into t[i+4] from the step
// before and out of it for the next. q p1 + q is q 2^32, and q p3 has a
// high word below 2^64 - 2^32, so top fits beside it.
inline void reduce_step(uint64_t q, uint64_t& t1, uint64_t& t2, uint64_t& t3, uint64_t& t4,
                        uint64_t& top) {
    u128 b = (u128)q * p3;
    uint64_t x[4] = {q << 32, q >> 32, (uint64_t)b, (uint64_t)(b >> 64) + top};
    uint64_t t[4] = {t1, t2, t3, t4};
    top = add4(t, x);
    t1 = t[0];
    t2 = t[1];
    t3 = t[2];
    t4 = t[3];
}

// r = t / 2^256 mod p for a 512-bit t below p * 2^256.
inline void reduce_p(uint64_t* r, uint64_t* t) {
    uint64_t top = 0;
    reduce_step(t[0], t[1], t[2], t[3], t[4], top);
    reduce_step(t[1], t[2], t[3], t[4], t[5], top);
    reduce_step(t[2], t[3], t[4], t[5], t[6], top);
    reduce_step(t[3], t[4], t[5], t[6], t[7], top);
    reduce_once(r, t + 4, top, p_limbs);
}

// A three-word column sum of products, in registers.
struct column3 {
    uint64_t c0 = 0, c1 = 0, c2 = 0;
    inline void add(uint64_t a, uint64_t b) {
        u128 p = (u128)a * b;
        add_wide(c0, c1, c2, (uint64_t)p, (uint64_t)(p >> 64));
    }
    // Adds a b twice, for the cross products of a square.
    inline void add_twice(uint64_t a, uint64_t b) {
        u128 p = (u128)a * b;
        add_wide(c0, c1, c2, (uint64_t)p, (uint64_t)(p >> 64));
        add_wide(c0, c1, c2, (uint64_t)p, (uint64_t)(p >> 64));
    }
    inline uint64_t shift() {
        uint64_t low = c0;
        c0 = c1;
        c1 = c2;
        c2 = 0;
        return low;
    }
};

// The 512-bit product by columns, then the reduction.
void fe_mul(uint64_t* r, const uint64_t* a, const uint64_t* b) {
    uint64_t t[8];
    column3 c;
    c.add(a[0], b[0]);
    t[0] = c.shift();
    c.add(a[0], b[1]);
    c.add(a[1], b[0]);
    t[1] = c.shift();
    c.add(a[0], b[2]);
    c.add(a[1], b[1]);
    c.add(a[2], b[0]);
    t[2] = c.shift();
    c.add(a[0], b[3]);
    c.add(a[1], b[2]);
    c.add(a[2], b[1]);
    c.add(a[3], b[0]);
    t[3] = c.shift();
    c.add(a[1], b[3]);
    c.add(a[2], b[2]);
    c.add(a[3], b[1]);
    t[4] = c.shift();
    c.add(a[2], b[3]);
    c.add(a[3], b[2]);
    t[5] = c.shift();
    c.add(a[3], b[3]);
    t[6] = c.shift();
    t[7] = c.c0;
    reduce_p(r, t);
}

// The square: each cross product once, added twice, and the four squares.
void fe_sqr(uint64_t* r, const uint64_t* a) {
    uint64_t t[8];
    column3 c;
    c.add(a[0], a[0]);
    t[0] = c.shift();
    c.add_twice(a[0], a[1]);
    t[1] = c.shift();
    c.add_twice(a[0], a[2]);
    c.add(a[1], a[1]);
    t[2] = c.shift();
    c.add_twice(a[0], a[3]);
    c.add_twice(a[1], a[2]);
    t[3] = c.shift();
    c.add_twice(a[1], a[3]);
    c.add(a[2], a[2]);
    t[4] = c.shift();
    c.add_twice(a[2], a[3]);
    t[5] = c.shift();
    c.add(a[3], a[3]);
    t[6] = c.shift();
    t[7] = c.c0;
    reduce_p(r, t);
}

inline void fe_add(uint64_t* r, const uint64_t* a, const uint64_t* b) {
    uint64_t t[4] = {a[0], a[1], a[2], a[3]};
    uint64_t carry = add4(t, b);
    reduce_once(r, t, carry, p_limbs);
}

inline void fe_sub(uint64_t* r, const uint64_t* a, const uint64_t* b) {
    uint64_t d[4] = {a[0], a[1], a[2], a[3]};
    uint64_t borrowed = sub4(d, b);
    uint64_t x[4] = {p_limbs[0] & borrowed, p_limbs[1] & borrowed, 0, p_limbs[3] & borrowed};
    add4(d, x);
    memcpy(r, d, sizeof d);
}

// r = a^(2^n) for n >= 1.
void fe_sqr_times(uint64_t* r, const uint64_t* a, int n) {
    fe_sqr(r, a);
    for (int i = 1; i < n; i++)
        fe_sqr(r, r);
}

// a^-1 = a^(p - 2) by a fixed chain of 255 squarings and 12 products over
// the runs of ones x_k = a^(2^k - 1); its time depends on nothing but p.
void fe_invert(uint64_t* r, const uint64_t* a) {
    uint64_t x2[4], x3[4], x6[4], x12[4], x15[4], x30[4], x32[4], t[4];
    fe_sqr(t, a);
    fe_mul(x2, t, a);
    fe_sqr(t, x2);
    fe_mul(x3, t, a);
    fe_sqr_times(t, x3, 3);
    fe_mul(x6, t, x3);
    fe_sqr_times(t, x6, 6);
    fe_mul(x12, t, x6);
    fe_sqr_times(t, x12, 3);
    fe_mul(x15, t, x3);
    fe_sqr_times(t, x15, 15);
    fe_mul(x30, t, x15);
    fe_sqr_times(t, x30, 2);
    fe_mul(x32, t, x2);
    // p - 2 = (2^32 - 1) 2^224 + 2^192 + (2^94 - 1) 2^2 + 1, that is the
    // bits 32 ones, 31 zeros, 1, 96 zeros, 94 ones, 0, 1.
    fe_sqr_times(t, x32, 32);
    fe_mul(t, t, a);
    fe_sqr_times(t, t, 128);
    fe_mul(t, t, x32);
    fe_sqr_times(t, t, 32);
    fe_mul(t, t, x32);
    fe_sqr_times(t, t, 30);
    fe_mul(t, t, x30);
    fe_sqr_times(t, t, 2);
    fe_mul(r, t, a);
}

void load_be(uint64_t* r, const unsigned char* s) {
    for (int i = 0; i < 4; i++) {
        uint64_t v = 0;
        for (int j = 0; j < 8; j++)
            v = (v << 8) | s[(3 - i) * 8 + j];
        r[i] = v;
    }
}

void store_be(unsigned char* s, const uint64_t* a) {
    for (int i = 0; i < 4; i++)
        for (int j = 0; j < 8; j++)
            s[(3 - i) * 8 + j] = (unsigned char)(a[i] >> (56 - 8 * j));
}

bool less_than(const uint64_t* a, const uint64_t* b) {
    for (int i = 3; i >= 0; i--)
        if (a[i] != b[i]) return a[i] < b[i];
    return false;
}

bool is_zero(const uint64_t* a) {
    return (a[0] | a[1] | a[2] | a[3]) == 0;
}

const uint64_t p_words[4] = {0xFFFFFFFFFFFFFFFFull, 0x00000000FFFFFFFFull, 0x0000000000000000ull,
                             0xFFFFFFFF00000001ull};
const uint64_t n_words[4] = {0xF3B9CAC2FC632551ull, 0xBCE6FAADA7179E84ull, 0xFFFFFFFFFFFFFFFFull,
                             0xFFFFFFFF00000000ull};
const uint64_t b_words[4] = {0x3BCE3C3E27D2604Bull, 0x651D06B0CC53B0F6ull, 0xB3EBBD55769886BCull,
                             0x5AC635D8AA3A93E7ull};
const uint64_t gx_words[4] = {0xF4A13945D898C296ull, 0x77037D812DEB33A0ull, 0xF8BCE6E563A440F2ull,
                              0x6B17D1F2E12C4247ull};
const uint64_t gy_words[4] = {0xCBB6406837BF51F5ull, 0x2BCE33576B315ECEull, 0x8EE7EB4A7C0F9E16ull,
                              0x4FE342E2FE1A7F9Bull};

struct curve {
    modulus p, n;
    limbs b_m;  // b in Montgomery form
    curve() {
        init_modulus(p, p_words);
        init_modulus(n, n_words);
        fe_mul(b_m, b_words, p.r2);
    }
};

const curve& the_curve() {
    static const curve c;
    return c;
}

// Montgomery exponentiation with a public exponent.
void mont_pow(uint64_t* r, const uint64_t* a, const uint64_t* e, const modulus& md) {
    limbs acc;
    memcpy(acc, md.one, sizeof acc);
    for (int i = 255; i >= 0; i--) {
        mont_mul(acc, acc, acc, md);
        if ((e[i / 64] >> (i % 64)) & 1) mont_mul(acc, acc, a, md);
    }
    memcpy(r, acc, sizeof acc);
}

void mont_inverse(uint64_t* r, const uint64_t* a, const modulus& md) {
    limbs e;
    memcpy(e, md.m, sizeof e);
    e[0] -= 2;  // m - 2; neither modulus ends in 0 or 1
    mont_pow(r, a, e, md);
}

struct point {
    limbs x, y, z;  // Jacobian, Montgomery form; z = 0 is the point at infinity
};

void point_double(point& r, const point& a) {
    limbs delta, gamma, beta, alpha, t1, t2;
    fe_sqr(delta, a.z);
    fe_sqr(gamma, a.y);
    fe_mul(beta, a.x, gamma);
    fe_sub(t1, a.x, delta);
    fe_add(t2, a.x, delta);
    fe_mul(t1, t1, t2);
    fe_add(alpha, t1, t1);
    fe_add(alpha, alpha, t1);
    point out;
    // z3 = (y + z)^2 - gamma - delta
    fe_add(t1, a.y, a.z);
    fe_sqr(t1, t1);
    fe_sub(t1, t1, gamma);
    fe_sub(out.z, t1, delta);
    // x3 = alpha^2 - 8 beta
    limbs beta4, beta8;
    fe_add(beta4, beta, beta);
    fe_add(beta4, beta4, beta4);
    fe_add(beta8, beta4, beta4);
    fe_sqr(t1, alpha);
    fe_sub(out.x, t1, beta8);
    // y3 = alpha (4 beta - x3) - 8 gamma^2
    fe_sub(t1, beta4, out.x);
    fe_mul(t1, alpha, t1);
    fe_sqr(t2, gamma);
    fe_add(t2, t2, t2);
    fe_add(t2, t2, t2);
    fe_add(t2, t2, t2);
    fe_sub(out.y, t1, t2);
    r = out;
}

// The end both additions share: x3 = rr^2 - j - 2 v and
// y3 = rr (v - x3) - 2 s j.
void addition_result(point& out, const uint64_t* rr, const uint64_t* j, const uint64_t* v,
                     const uint64_t* s) {
    limbs t, sj;
    fe_sqr(t, rr);
    fe_sub(t, t, j);
    fe_sub(t, t, v);
    fe_sub(out.x, t, v);
    fe_sub(t, v, out.x);
    fe_mul(t, rr, t);
    fe_mul(sj, s, j);
    fe_add(sj, sj, sj);
    fe_sub(out.y, t, sj);
}

// a + b for Jacobian a and b (add-2007-bl) without a branch on the values;
// h and rr (zero both for a = b, h alone for a = -b) tell the caller of the
// cases the formula does not cover, as do a or b at infinity.
void point_add_unchecked(point& r, const point& a, const point& b, uint64_t* h, uint64_t* rr) {
    limbs z1z1, z2z2, u1, u2, s1, s2, i, j, v, t, rr2;
    fe_sqr(z1z1, a.z);
    fe_sqr(z2z2, b.z);
    fe_mul(u1, a.x, z2z2);
    fe_mul(u2, b.x, z1z1);
    fe_mul(s1, a.y, b.z);
    fe_mul(s1, s1, z2z2);
    fe_mul(s2, b.y, a.z);
    fe_mul(s2, s2, z1z1);
    fe_sub(h, u2, u1);
    fe_sub(rr, s2, s1);
    fe_add(rr2, rr, rr);
    fe_add(i, h, h);
    fe_sqr(i, i);
    fe_mul(j, h, i);
    fe_mul(v, u1, i);
    point out;
    addition_result(out, rr2, j, v, s1);
    fe_add(t, a.z, b.z);
    fe_sqr(t, t);
    fe_sub(t, t, z1z1);
    fe_sub(t, t, z2z2);
    fe_mul(out.z, t, h);
    r = out;
}

// a + b for any a and b, public ones: the exceptions take branches.
void point_add(point& r, const point& a, const point& b) {
    if (is_zero(a.z)) {
        r = b;
        return;
    }
    if (is_zero(b.z)) {
        r = a;
        return;
    }
    limbs h, rr;
    point out;
    point_add_unchecked(out, a, b, h, rr);
    if (is_zero(h)) {
        if (is_zero(rr)) {
            point_double(r, a);
        } else {
            memset(&r, 0, sizeof r);
        }
        return;
    }
    r = out;
}

// All ones when a is zero, without a branch on its value.
uint64_t zero_mask(const uint64_t* a) {
    uint64_t v = a[0] | a[1] | a[2] | a[3];
    return ((v | (0 - v)) >> 63) - 1;
}

void select_limbs(uint64_t* r, const uint64_t* a, const uint64_t* b, uint64_t take_b) {
    for (int i = 0; i < 4; i++)
        r[i] = (a[i] & ~take_b) | (b[i] & take_b);
}

void select_point(point& r, const point& a, const point& b, uint64_t take_b) {
    select_limbs(r.x, a.x, b.x, take_b);
    select_limbs(r.y, a.y, b.y, take_b);
    select_limbs(r.z, a.z, b.z, take_b);
}

// k * P for 1 <= k < n and a secret k, by four-bit windows from the top:
// four doublings and one addition per window of the multiple of P that the
// digit names, taken from a table by reading every entry. The start at
// infinity and a zero digit are handled by selection. No other exception
// can occur: before an addition of d P (1 <= d <= 15) the sum is 16 m P
// for the digits m above, and 0 < 16 m - d < 16 m + d <= k < n, so it is
// never +-d P (P has the prime order n, as every point of the curve).
void scalar_mult(point& r, const uint64_t* k, const point& pt) {
    point table[16];
    memset(&table[0], 0, sizeof table[0]);
    table[1] = pt;
    point_double(table[2], pt);
    for (int j = 3; j < 16; j++)
        point_add(table[j], table[j - 1], pt);
    point acc;
    memset(&acc, 0, sizeof acc);
    for (int i = 63; i >= 0; i--) {
        for (int d = 0; d < 4; d++)
            point_double(acc, acc);  // infinity (z = 0) stays at infinity
        uint64_t digit = (k[i / 16] >> (4 * (i % 16))) & 15;
        point e;
        memset(&e, 0, sizeof e);
        for (uint64_t j = 1; j < 16; j++) {
            uint64_t x = digit ^ j;
            select_point(e, e, table[j], ((x | (0 - x)) >> 63) - 1);
        }
        point sum;
        limbs h, rr;
        point_add_unchecked(sum, acc, e, h, rr);
        select_point(sum, sum, e, zero_mask(acc.z));
        select_point(acc, sum, acc, 0 - uint64_t(digit == 0));
    }
    r = acc;
    memset(table, 0, sizeof table);
}

struct affine_point {
    limbs x, y;  // Montgomery form
};

// a + b for a Jacobian a and an affine b (madd-2007-bl), for a not at
// infinity and a != +-b; other inputs give a meaningless result, which the
// caller does not select.
void point_add_affine(point& r, const point& a, const affine_point& b) {
    limbs z1z1, u2, s2, h, hh, i, j, rr, v, t;
    fe_sqr(z1z1, a.z);
    fe_mul(u2, b.x, z1z1);
    fe_mul(s2, b.y, a.z);
    fe_mul(s2, s2, z1z1);
    fe_sub(h, u2, a.x);
    fe_sqr(hh, h);
    fe_add(i, hh, hh);
    fe_add(i, i, i);
    fe_mul(j, h, i);
    fe_sub(rr, s2, a.y);
    fe_add(rr, rr, rr);
    fe_mul(v, a.x, i);
    point out;
    addition_result(out, rr, j, v, a.y);
    fe_add(t, a.z, h);
    fe_sqr(t, t);
    fe_sub(t, t, z1z1);
    fe_sub(out.z, t, hh);
    r = out;
}

// Multiples of the generator for fixed-base multiplication: entry [i][j-1]
// is j * 16^i * G for the 64 four-bit digits i of a scalar and j = 1..15,
// affine (60 KB). Built once, on first use, with a single inversion.
struct generator_table {
    affine_point t[64][15];
    generator_table();
};

void generator(point& g);

generator_table::generator_table() {
    const modulus& p = the_curve().p;
    const int count = 64 * 15;
    std::vector<point> all(count);
    point base;
    generator(base);
    for (int i = 0; i < 64; i++) {
        point* row = &all[size_t(i) * 15];
        row[0] = base;
        for (int j = 1; j < 15; j++)
            point_add(row[j], row[j - 1], base);
        for (int d = 0; d < 4; d++)
            point_double(base, base);
    }
    // One inversion for all: prefix products of the z values, inverted once,
    // then taken apart from the end.
    std::vector<std::array<uint64_t, 4>> prefix(count);
    memcpy(prefix[0].data(), all[0].z, sizeof(limbs));
    for (int k = 1; k < count; k++)
        mont_mul(prefix[size_t(k)].data(), prefix[size_t(k) - 1].data(), all[size_t(k)].z, p);
    limbs inverse;
    fe_invert(inverse, prefix[count - 1].data());
    for (int k = count - 1; k >= 0; k--) {
        limbs zi, zi2, zi3;
        if (k > 0) {
            mont_mul(zi, inverse, prefix[size_t(k) - 1].data(), p);
            mont_mul(inverse, inverse, all[size_t(k)].z, p);
        } else {
            memcpy(zi, inverse, sizeof zi);
        }
        fe_sqr(zi2, zi);
        fe_mul(zi3, zi2, zi);
        affine_point& e = t[k / 15][k % 15];
        mont_mul(e.x, all[size_t(k)].x, zi2, p);
        mont_mul(e.y, all[size_t(k)].y, zi3, p);
    }
}

const generator_table& the_generator_table() {
    static const generator_table table;
    return table;
}

// k * G for 1 <= k < n: one addition per four-bit digit of k from the
// table, every entry of a row read whatever the digit. No sum of earlier
// digits can equal +-j * 16^i * G for k < n, so the affine addition never
// meets its exceptions; a zero digit and the start at infinity are
// handled by selection.
void scalar_mult_base(point& r, const uint64_t* k) {
    const modulus& p = the_curve().p;
    const generator_table& table = the_generator_table();
    point acc;
    memset(&acc, 0, sizeof acc);
    for (int i = 0; i < 64; i++) {
        uint64_t digit = (k[i / 16] >> (4 * (i % 16))) & 15;
        affine_point e;
        memset(&e, 0, sizeof e);
        for (uint64_t j = 1; j <= 15; j++) {
            uint64_t x = digit ^ j;
            uint64_t take = ((x | (0 - x)) >> 63) - 1;
            const affine_point& candidate = table.t[i][j - 1];
            for (int w = 0; w < 4; w++) {
                e.x[w] |= candidate.x[w] & take;
                e.y[w] |= candidate.y[w] & take;
            }
        }
        point sum;
        point_add_affine(sum, acc, e);
        uint64_t at_infinity = zero_mask(acc.z);
        select_limbs(sum.x, sum.x, e.x, at_infinity);
        select_limbs(sum.y, sum.y, e.y, at_infinity);
        select_limbs(sum.z, sum.z, p.one, at_infinity);
        uint64_t keep = 0 - uint64_t(digit == 0);
        select_limbs(acc.x, sum.x, acc.x, keep);
        select_limbs(acc.y, sum.y, acc.y, keep);
        select_limbs(acc.z, sum.z, acc.z, keep);
    }
    r = acc;
}

// The width-w non-adjacent form of k < 2^256: digits[i] is 0 or odd with
// |digits[i]| < 2^(w-1), at most one of any w in a row is not zero, and
// k = sum of digits[i] 2^i. Returns the number of digits (at most 257).
// For public scalars only: the digits show in the time.
int wnaf_digits(int8_t* digits, const uint64_t* k, int w) {
    uint64_t v[5] = {k[0], k[1], k[2], k[3], 0};
    const uint64_t window = uint64_t(1) << w, half = window >> 1;
    int count = 0;
    while (v[0] | v[1] | v[2] | v[3] | v[4]) {
        int digit = 0;
        if (v[0] & 1) {
            uint64_t low = v[0] & (window - 1);
            if (low >= half) {
                digit = int(low) - int(window);
                // v -= digit, that is v += |digit|.
                u128 c = (u128)v[0] + uint64_t(-digit);
                v[0] = (uint64_t)c;
                for (int i = 1; i < 5; i++) {
                    c = (u128)v[i] + (uint64_t)(c >> 64);
                    v[i] = (uint64_t)c;
                }
            } else {
                digit = int(low);
                v[0] -= low;  // clears the low bits, no borrow
            }
        }
        digits[count++] = int8_t(digit);
        for (int i = 0; i < 4; i++)
            v[i] = v[i] >> 1 | v[i + 1] << 63;
        v[4] >>= 1;
    }
    return count;
}

// The odd multiples G, 3G, ..., 63G of the generator, affine, for the
// seven-bit digits of verification; built once, with a single inversion.
struct odd_generator_table {
    affine_point t[32];
    odd_generator_table();
};

odd_generator_table::odd_generator_table() {
    point all[32], g2;
    generator(all[0]);
    point_double(g2, all[0]);
    for (int j = 1; j < 32; j++)
        point_add(all[j], all[j - 1], g2);
    limbs prefix[32], inverse;
    memcpy(prefix[0], all[0].z, sizeof(limbs));
    for (int j = 1; j < 32; j++)
        fe_mul(prefix[j], prefix[j - 1], all[j].z);
    fe_invert(inverse, prefix[31]);
    for (int j = 31; j >= 0; j--) {
        limbs zi, zi2, zi3;
        if (j > 0) {
            fe_mul(zi, inverse, prefix[j - 1]);
            fe_mul(inverse, inverse, all[j].z);
        } else {
            memcpy(zi, inverse, sizeof zi);
        }
        fe_sqr(zi2, zi);
        fe_mul(zi3, zi2, zi);
        fe_mul(t[j].x, all[j].x, zi2);
        fe_mul(t[j].y, all[j].y, zi3);
    }
}

const odd_generator_table& the_odd_generator_table() {
    static const odd_generator_table table;
    return table;
}

// acc + b for an affine b and any acc, public ones: the exceptions of the
// mixed addition take branches.
void point_add_mixed(point& acc, const affine_point& b) {
    const modulus& p = the_curve().p;
    point jacobian;
    memcpy(jacobian.x, b.x, sizeof(limbs));
    memcpy(jacobian.y, b.y, sizeof(limbs));
    memcpy(jacobian.z, p.one, sizeof(limbs));
    if (is_zero(acc.z)) {
        acc = jacobian;
        return;
    }
    // The same x (acc = +-b) is the one case the mixed formula misses.
    limbs z1z1, u2;
    fe_sqr(z1z1, acc.z);
    fe_mul(u2, b.x, z1z1);
    if (memcmp(u2, acc.x, sizeof u2) == 0) {
        point_add(acc, acc, jacobian);
        return;
    }
    point_add_affine(acc, acc, b);
}

// u1 G + u2 Q for public scalars, in one pass of doublings: u1 by its
// seven-bit non-adjacent form over the fixed table of odd multiples of G,
// u2 by its five-bit form over the odd multiples of Q made here.
bool double_base_mult(point& r, const uint64_t* u1, const uint64_t* u2, const point& q) {
    int8_t d1[260], d2[260];
    int n1 = wnaf_digits(d1, u1, 7), n2 = wnaf_digits(d2, u2, 5);
    point q_odd[8], q2;
    q_odd[0] = q;
    point_double(q2, q);
    for (int j = 1; j < 8; j++)
        point_add(q_odd[j], q_odd[j - 1], q2);
    const odd_generator_table& g_odd = the_odd_generator_table();
    point acc;
    memset(&acc, 0, sizeof acc);
    limbs zero = {0, 0, 0, 0};
    for (int i = (n1 > n2 ? n1 : n2) - 1; i >= 0; i--) {
        if (!is_zero(acc.z)) point_double(acc, acc);
        if (i < n1 && d1[i]) {
            affine_point e = g_odd.t[(d1[i] < 0 ? -d1[i] : d1[i]) / 2];
            if (d1[i] < 0) fe_sub(e.y, zero, e.y);
            point_add_mixed(acc, e);
        }
        if (i < n2 && d2[i]) {
            point e = q_odd[(d2[i] < 0 ? -d2[i] : d2[i]) / 2];
            if (d2[i] < 0) fe_sub(e.y, zero, e.y);
            point_add(acc, acc, e);
        }
    }
    r = acc;
    return !is_zero(acc.z);
}

bool to_affine(const point& pt, uint64_t* x, uint64_t* y) {
    if (is_zero(pt.z)) return false;
    limbs zi, zi2, zi3, one = {1, 0, 0, 0};
    fe_invert(zi, pt.z);
    fe_sqr(zi2, zi);
    fe_mul(zi3, zi2, zi);
    fe_mul(x, pt.x, zi2);
    fe_mul(y, pt.y, zi3);
    fe_mul(x, x, one);  // out of Montgomery form
    fe_mul(y, y, one);
    return true;
}

void generator(point& g) {
    const modulus& p = the_curve().p;
    fe_mul(g.x, gx_words, p.r2);
    fe_mul(g.y, gy_words, p.r2);
    memcpy(g.z, p.one, sizeof g.z);
}

// Parses and checks an uncompressed point: coordinates below p, on the curve.
bool load_point(point& pt, const str& s) {
    if (str_length(s) != 65 || str_char_at(s, 0) != 4) return false;
    const curve& cv = the_curve();
    const unsigned char* d = reinterpret_cast<const unsigned char*>(str_data(s));
    limbs x, y;
    load_be(x, d + 1);
    load_be(y, d + 33);
    if (!less_than(x, cv.p.m) || !less_than(y, cv.p.m)) return false;
    fe_mul(pt.x, x, cv.p.r2);
    fe_mul(pt.y, y, cv.p.r2);
    memcpy(pt.z, cv.p.one, sizeof pt.z);
    // y^2 = x^3 - 3x + b
    limbs lhs, rhs, t;
    fe_sqr(lhs, pt.y);
    fe_sqr(rhs, pt.x);
    fe_mul(rhs, rhs, pt.x);
    fe_add(t, pt.x, pt.x);
    fe_add(t, t, pt.x);
    fe_sub(rhs, rhs, t);
    fe_add(rhs, rhs, cv.b_m);
    return memcmp(lhs, rhs, sizeof lhs) == 0;
}

bool load_scalar(uint64_t* k, const str& s) {
    if (str_length(s) != 32) return false;
    load_be(k, reinterpret_cast<const unsigned char*>(str_data(s)));
    return !is_zero(k) && less_than(k, the_curve().n.m);
}

str store_point(const uint64_t* x, const uint64_t* y) {
    unsigned char out[65];
    out[0] = 4;
    store_be(out + 1, x);
    store_be(out + 33, y);
    return str(out, 65);
}

// The leftmost 256 bits of a digest, reduced mod n.
void digest_scalar(uint64_t* e, const str& digest) {
    unsigned char buf[32] = {0};
    int n = str_length(digest);
    if (n >= 32)
        memcpy(buf, str_data(digest), 32);
    else if (n > 0)
        memcpy(buf + 32 - n, str_data(digest), size_t(n));
    load_be(e, buf);
    reduce_once(e, e, 0, the_curve().n.m);
}

void random_scalar(uint64_t* k) {
    do {
        unsigned char buf[32];
        random_fill(buf, 32);
        load_be(k, buf);
    } while (is_zero(k) || !less_than(k, the_curve().n.m));
}

}  // namespace

str p256_private_key() {
    limbs k;
    random_scalar(k);
    unsigned char out[32];
    store_be(out, k);
    return str(out, 32);
}

str p256_public_key(const str& private_key) {
    limbs k, x, y;
    if (!load_scalar(k, private_key)) return str_empty;
    point q;
    scalar_mult_base(q, k);
    if (!to_affine(q, x, y)) return str_empty;
    return store_point(x, y);
}

bool p256_valid_point(const str& s) {
    point pt;
    return load_point(pt, s);
}

str p256_ecdh(const str& private_key, const str& peer_point) {
    limbs k, x, y;
    point peer, shared;
    if (!load_scalar(k, private_key) || !load_point(peer, peer_point)) return str_empty;
    scalar_mult(shared, k, peer);
    if (!to_affine(shared, x, y)) return str_empty;
    unsigned char out[32];
    store_be(out, x);
    return str(out, 32);
}

bool p256_sign(const str& private_key, const str& digest, str& r_out, str& s_out) {
    const modulus& n = the_curve().n;
    limbs d, e, k, x, y, r, s, t, dm, em, rm, km, kinv;
    if (!load_scalar(d, private_key)) return false;
    digest_scalar(e, digest);
    point kg;
    for (;;) {
        random_scalar(k);
        scalar_mult_base(kg, k);
        if (!to_affine(kg, x, y)) continue;
        reduce_once(r, x, 0, n.m);
        if (is_zero(r)) continue;
        // s = k^-1 (e + r d) mod n, in Montgomery form for the products.
        mont_mul(dm, d, n.r2, n);
        mont_mul(rm, r, n.r2, n);
        mont_mul(em, e, n.r2, n);
        mont_mul(km, k, n.r2, n);
        mont_mul(t, rm, dm, n);
        mod_add(t, t, em, n);
        mont_inverse(kinv, km, n);
        mont_mul(s, kinv, t, n);
        limbs one = {1, 0, 0, 0};
        mont_mul(s, s, one, n);
        if (is_zero(s)) continue;
        break;
    }
    unsigned char out[32];
    store_be(out, r);
    r_out = str(out, 32);
    store_be(out, s);
    s_out = str(out, 32);
    return true;
}

bool p256_verify(const str& public_point, const str& digest, const str& r_in, const str& s_in) {
    const modulus& n = the_curve().n;
    const modulus& p = the_curve().p;
    limbs r, s, e, w, u1, u2, sm;
    point q;
    if (!load_point(q, public_point)) return false;
    if (!load_scalar(r, r_in) || !load_scalar(s, s_in)) return false;
    digest_scalar(e, digest);
    mont_mul(sm, s, n.r2, n);
    mont_inverse(w, sm, n);  // Montgomery form of s^-1
    mont_mul(u1, e, w, n);   // plain e * s^-1 (one factor in Montgomery form)
    mont_mul(u2, r, w, n);
    point sum;
    if (!double_base_mult(sum, u1, u2, q)) return false;
    // x mod n = r without the inversion: X = x Z^2 for x = r, or for
    // x = r + n when that is still below p.
    limbs zz, candidate, expected;
    fe_sqr(zz, sum.z);
    fe_mul(candidate, r, p.r2);
    fe_mul(expected, candidate, zz);
    if (memcmp(expected, sum.x, sizeof expected) == 0) return true;
    limbs rn;
    u128 c = 0;
    for (int i = 0; i < 4; i++) {
        c = (u128)r[i] + n.m[i] + (uint64_t)(c >> 64);
        rn[i] = (uint64_t)c;
    }
    if ((c >> 64) || !less_than(rn, p.m)) return false;
    fe_mul(candidate, rn, p.r2);
    fe_mul(expected, candidate, zz);
    return memcmp(expected, sum.x, sizeof expected) == 0;
}
