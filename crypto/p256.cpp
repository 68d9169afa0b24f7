// P-256 arithmetic: Montgomery multiplication with four 64-bit limbs for the
// field and for the scalars, Jacobian points, and a Montgomery ladder over a
// scalar of fixed length so that secret scalars take a fixed time.
#include "crypto/p256.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include "base/random.h"

namespace {

typedef unsigned __int128 u128;
typedef uint64_t limbs[4];

struct modulus {
    limbs m;
    uint64_t m0inv;  // -m^-1 mod 2^64
    limbs r2;        // 2^512 mod m
    limbs one;       // 2^256 mod m (1 in Montgomery form)
};

// Constant-time: r = a >= m ? a - m : a, with a carry bit above a.
void reduce_once(uint64_t* r, const uint64_t* a, uint64_t carry, const uint64_t* m) {
    uint64_t t[4];
    uint64_t borrow = 0;
#pragma GCC unroll 4
    for (int i = 0; i < 4; i++) {
        u128 d = (u128)a[i] - m[i] - borrow;
        t[i] = (uint64_t)d;
        borrow = (uint64_t)(d >> 64) & 1;
    }
    // Take t when there was a carry out of a, or when no borrow happened.
    uint64_t take = 0 - ((carry | (borrow ^ 1)) & 1);
#pragma GCC unroll 4
    for (int i = 0; i < 4; i++)
        r[i] = (t[i] & take) | (a[i] & ~take);
}

void mod_add(uint64_t* r, const uint64_t* a, const uint64_t* b, const modulus& md) {
    uint64_t s[4];
    u128 c = 0;
#pragma GCC unroll 4
    for (int i = 0; i < 4; i++) {
        c = (u128)a[i] + b[i] + (uint64_t)(c >> 64);
        s[i] = (uint64_t)c;
    }
    reduce_once(r, s, (uint64_t)(c >> 64), md.m);
}

void mod_sub(uint64_t* r, const uint64_t* a, const uint64_t* b, const modulus& md) {
    uint64_t d[4];
    uint64_t borrow = 0;
#pragma GCC unroll 4
    for (int i = 0; i < 4; i++) {
        u128 t = (u128)a[i] - b[i] - borrow;
        d[i] = (uint64_t)t;
        borrow = (uint64_t)(t >> 64) & 1;
    }
    uint64_t add = 0 - borrow;
    u128 c = 0;
#pragma GCC unroll 4
    for (int i = 0; i < 4; i++) {
        c = (u128)d[i] + (md.m[i] & add) + (uint64_t)(c >> 64);
        r[i] = (uint64_t)c;
    }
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
        mont_mul(b_m, b_words, p.r2, p);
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
    const modulus& p = the_curve().p;
    limbs delta, gamma, beta, alpha, t1, t2;
    mont_mul(delta, a.z, a.z, p);
    mont_mul(gamma, a.y, a.y, p);
    mont_mul(beta, a.x, gamma, p);
    mod_sub(t1, a.x, delta, p);
    mod_add(t2, a.x, delta, p);
    mont_mul(t1, t1, t2, p);
    mod_add(alpha, t1, t1, p);
    mod_add(alpha, alpha, t1, p);
    point out;
    // z3 = (y + z)^2 - gamma - delta
    mod_add(t1, a.y, a.z, p);
    mont_mul(t1, t1, t1, p);
    mod_sub(t1, t1, gamma, p);
    mod_sub(out.z, t1, delta, p);
    // x3 = alpha^2 - 8 beta
    limbs beta4, beta8;
    mod_add(beta4, beta, beta, p);
    mod_add(beta4, beta4, beta4, p);
    mod_add(beta8, beta4, beta4, p);
    mont_mul(t1, alpha, alpha, p);
    mod_sub(out.x, t1, beta8, p);
    // y3 = alpha (4 beta - x3) - 8 gamma^2
    mod_sub(t1, beta4, out.x, p);
    mont_mul(t1, alpha, t1, p);
    mont_mul(t2, gamma, gamma, p);
    mod_add(t2, t2, t2, p);
    mod_add(t2, t2, t2, p);
    mod_add(t2, t2, t2, p);
    mod_sub(out.y, t1, t2, p);
    r = out;
}

// The end both additions share: x3 = rr^2 - j - 2 v and
// y3 = rr (v - x3) - 2 s j.
void addition_result(point& out, const uint64_t* rr, const uint64_t* j, const uint64_t* v,
                     const uint64_t* s) {
    const modulus& p = the_curve().p;
    limbs t, sj;
    mont_mul(t, rr, rr, p);
    mod_sub(t, t, j, p);
    mod_sub(t, t, v, p);
    mod_sub(out.x, t, v, p);
    mod_sub(t, v, out.x, p);
    mont_mul(t, rr, t, p);
    mont_mul(sj, s, j, p);
    mod_add(sj, sj, sj, p);
    mod_sub(out.y, t, sj, p);
}

void point_add(point& r, const point& a, const point& b) {
    const modulus& p = the_curve().p;
    if (is_zero(a.z)) {
        r = b;
        return;
    }
    if (is_zero(b.z)) {
        r = a;
        return;
    }
    limbs z1z1, z2z2, u1, u2, s1, s2, h, i, j, rr, v, t;
    mont_mul(z1z1, a.z, a.z, p);
    mont_mul(z2z2, b.z, b.z, p);
    mont_mul(u1, a.x, z2z2, p);
    mont_mul(u2, b.x, z1z1, p);
    mont_mul(s1, a.y, b.z, p);
    mont_mul(s1, s1, z2z2, p);
    mont_mul(s2, b.y, a.z, p);
    mont_mul(s2, s2, z1z1, p);
    mod_sub(h, u2, u1, p);
    mod_sub(rr, s2, s1, p);
    if (is_zero(h)) {
        if (is_zero(rr)) {
            point_double(r, a);
        } else {
            memset(&r, 0, sizeof r);
        }
        return;
    }
    mod_add(rr, rr, rr, p);
    mod_add(i, h, h, p);
    mont_mul(i, i, i, p);
    mont_mul(j, h, i, p);
    mont_mul(v, u1, i, p);
    point out;
    addition_result(out, rr, j, v, s1);
    mod_add(t, a.z, b.z, p);
    mont_mul(t, t, t, p);
    mod_sub(t, t, z1z1, p);
    mod_sub(t, t, z2z2, p);
    mont_mul(out.z, t, h, p);
    r = out;
}

void point_cswap(point& a, point& b, uint64_t swap) {
    uint64_t m = 0 - swap;
    uint64_t* pa = &a.x[0];
    uint64_t* pb = &b.x[0];
    for (int i = 0; i < 12; i++) {
        uint64_t t = m & (pa[i] ^ pb[i]);
        pa[i] ^= t;
        pb[i] ^= t;
    }
}

// k * P for 1 <= k < n. The scalar is first made k + n or k + 2n, which has
// bit 256 set, so the ladder always runs the same 256 steps from P.
void scalar_mult(point& r, const uint64_t* k, const point& pt) {
    const modulus& n = the_curve().n;
    uint64_t e[5];
    u128 c = 0;
    for (int i = 0; i < 4; i++) {
        c = (u128)k[i] + n.m[i] + (uint64_t)(c >> 64);
        e[i] = (uint64_t)c;
    }
    e[4] = (uint64_t)(c >> 64);
    uint64_t again = 1 - e[4];  // below 2^256: add n once more
    c = 0;
    for (int i = 0; i < 4; i++) {
        c = (u128)e[i] + (n.m[i] & (0 - again)) + (uint64_t)(c >> 64);
        e[i] = (uint64_t)c;
    }
    e[4] += (uint64_t)(c >> 64);
    point r0 = pt, r1;
    point_double(r1, pt);
    for (int bit = 255; bit >= 0; bit--) {
        uint64_t b = (e[bit / 64] >> (bit % 64)) & 1;
        point_cswap(r0, r1, b);
        point_add(r1, r0, r1);
        point_double(r0, r0);
        point_cswap(r0, r1, b);
    }
    r = r0;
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

struct affine_point {
    limbs x, y;  // Montgomery form
};

// a + b for a Jacobian a and an affine b (madd-2007-bl), for a not at
// infinity and a != +-b; other inputs give a meaningless result, which the
// caller does not select.
void point_add_affine(point& r, const point& a, const affine_point& b) {
    const modulus& p = the_curve().p;
    limbs z1z1, u2, s2, h, hh, i, j, rr, v, t;
    mont_mul(z1z1, a.z, a.z, p);
    mont_mul(u2, b.x, z1z1, p);
    mont_mul(s2, b.y, a.z, p);
    mont_mul(s2, s2, z1z1, p);
    mod_sub(h, u2, a.x, p);
    mont_mul(hh, h, h, p);
    mod_add(i, hh, hh, p);
    mod_add(i, i, i, p);
    mont_mul(j, h, i, p);
    mod_sub(rr, s2, a.y, p);
    mod_add(rr, rr, rr, p);
    mont_mul(v, a.x, i, p);
    point out;
    addition_result(out, rr, j, v, a.y);
    mod_add(t, a.z, h, p);
    mont_mul(t, t, t, p);
    mod_sub(t, t, z1z1, p);
    mod_sub(out.z, t, hh, p);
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
    mont_inverse(inverse, prefix[count - 1].data(), p);
    for (int k = count - 1; k >= 0; k--) {
        limbs zi, zi2, zi3;
        if (k > 0) {
            mont_mul(zi, inverse, prefix[size_t(k) - 1].data(), p);
            mont_mul(inverse, inverse, all[size_t(k)].z, p);
        } else {
            memcpy(zi, inverse, sizeof zi);
        }
        mont_mul(zi2, zi, zi, p);
        mont_mul(zi3, zi2, zi, p);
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

bool to_affine(const point& pt, uint64_t* x, uint64_t* y) {
    const modulus& p = the_curve().p;
    if (is_zero(pt.z)) return false;
    limbs zi, zi2, zi3, one = {1, 0, 0, 0};
    mont_inverse(zi, pt.z, p);
    mont_mul(zi2, zi, zi, p);
    mont_mul(zi3, zi2, zi, p);
    mont_mul(x, pt.x, zi2, p);
    mont_mul(y, pt.y, zi3, p);
    mont_mul(x, x, one, p);  // out of Montgomery form
    mont_mul(y, y, one, p);
    return true;
}

void generator(point& g) {
    const modulus& p = the_curve().p;
    mont_mul(g.x, gx_words, p.r2, p);
    mont_mul(g.y, gy_words, p.r2, p);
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
    mont_mul(pt.x, x, cv.p.r2, cv.p);
    mont_mul(pt.y, y, cv.p.r2, cv.p);
    memcpy(pt.z, cv.p.one, sizeof pt.z);
    // y^2 = x^3 - 3x + b
    limbs lhs, rhs, t;
    mont_mul(lhs, pt.y, pt.y, cv.p);
    mont_mul(rhs, pt.x, pt.x, cv.p);
    mont_mul(rhs, rhs, pt.x, cv.p);
    mod_add(t, pt.x, pt.x, cv.p);
    mod_add(t, t, pt.x, cv.p);
    mod_sub(rhs, rhs, t, cv.p);
    mod_add(rhs, rhs, cv.b_m, cv.p);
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
    limbs r, s, e, w, u1, u2, sm, t, x, y;
    point q;
    if (!load_point(q, public_point)) return false;
    if (!load_scalar(r, r_in) || !load_scalar(s, s_in)) return false;
    digest_scalar(e, digest);
    mont_mul(sm, s, n.r2, n);
    mont_inverse(w, sm, n);  // Montgomery form of s^-1
    mont_mul(u1, e, w, n);   // plain e * s^-1 (one factor in Montgomery form)
    mont_mul(u2, r, w, n);
    point a, b, sum;
    bool have_a = !is_zero(u1), have_b = !is_zero(u2);
    memset(&a, 0, sizeof a);
    memset(&b, 0, sizeof b);
    if (have_a) scalar_mult_base(a, u1);
    if (have_b) scalar_mult(b, u2, q);
    point_add(sum, a, b);
    if (!to_affine(sum, x, y)) return false;
    reduce_once(t, x, 0, n.m);
    return memcmp(t, r, sizeof t) == 0;
}
