// Big-number arithmetic: magnitudes as word vectors, signs applied on top;
// Montgomery exponentiation for odd moduli, Barrett reduction for even ones.
#include "crypto/bignum.h"

#include <cstring>
#include <vector>

namespace {

using words = std::vector<uint32_t>;

// Words are stored lowest first, and zero is the empty string. Copying with memcpy assumes nothing
// about the alignment of the bytes.
words get_words(const bignum& x) {
    words w(str_length(x.magnitude) / 4);
    if (!w.empty()) memcpy(w.data(), str_data(x.magnitude), w.size() * 4);
    return w;
}

// Magnitudes are kept without high zero words, since mag_compare goes by size first and
// __builtin_clz on the top word must not see zero.
void trim(words& w) {
    while (!w.empty() && w.back() == 0)
        w.pop_back();
}

// The sign is set only when words are left, so no negative zero is built here and operator== can
// compare the stored bytes.
bignum make(bool negative, words w) {
    trim(w);
    bignum r;
    if (!w.empty()) {
        r.magnitude = str(w.data(), int(w.size() * 4));
        r.negative = negative;
    }
    return r;
}

int mag_compare(const words& a, const words& b) {
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    for (size_t i = a.size(); i-- > 0;) {
        if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
    }
    return 0;
}

words mag_add(const words& a, const words& b) {
    const words& l = a.size() >= b.size() ? a : b;
    const words& s = a.size() >= b.size() ? b : a;
    words r(l.size() + 1);
    uint64_t carry = 0;
    for (size_t i = 0; i < l.size(); i++) {
        uint64_t sum = uint64_t(l[i]) + (i < s.size() ? s[i] : 0) + carry;
        r[i] = uint32_t(sum);
        carry = sum >> 32;
    }
    r[l.size()] = uint32_t(carry);
    trim(r);
    return r;
}

// a - b for a >= b.
words mag_sub(const words& a, const words& b) {
    words r(a.size());
    int64_t borrow = 0;
    for (size_t i = 0; i < a.size(); i++) {
        // The difference d is never below -2^32. Adding 2^32 then gives the word: 0 - 1 becomes
        // 0xffffffff with a borrow of 1. Since a >= b, no borrow is left at the end.
        int64_t d = int64_t(a[i]) - (i < b.size() ? b[i] : 0) - borrow;
        borrow = d < 0;
        r[i] = uint32_t(d + (borrow << 32));
    }
    trim(r);
    return r;
}

words mag_mul(const words& a, const words& b) {
    if (a.empty() || b.empty()) return words();
    words r(a.size() + b.size());
    for (size_t i = 0; i < a.size(); i++) {
        uint64_t carry = 0;
        uint64_t ai = a[i];
        for (size_t j = 0; j < b.size(); j++) {
            // The sum cannot overflow: (2^32 - 1)^2 + 2 (2^32 - 1) is exactly 2^64 - 1.
            uint64_t t = ai * b[j] + r[i + j] + carry;
            r[i + j] = uint32_t(t);
            carry = t >> 32;
        }
        // Stored, not added: earlier rows end at least one word lower, so this word is still zero.
        r[i + b.size()] = uint32_t(carry);
    }
    trim(r);
    return r;
}

words mag_shl(const words& a, int bits) {
    if (a.empty()) return a;
    int w = bits / 32, s = bits % 32;
    words r(a.size() + w + 1);
    for (size_t i = 0; i < a.size(); i++) {
        r[i + w] |= a[i] << s;
        // Skipped for whole-word shifts, because shifting a 32-bit value by 32 is undefined.
        if (s) r[i + w + 1] |= a[i] >> (32 - s);
    }
    trim(r);
    return r;
}

words mag_shr(const words& a, int bits) {
    size_t w = size_t(bits / 32);
    int s = bits % 32;
    if (w >= a.size()) return words();
    words r(a.size() - w);
    for (size_t i = 0; i < r.size(); i++) {
        uint64_t v = a[i + w];
        if (i + w + 1 < a.size()) v |= uint64_t(a[i + w + 1]) << 32;
        r[i] = uint32_t(v >> s);
    }
    trim(r);
    return r;
}

// Long division (Knuth, algorithm D). A zero divisor gives 0 and 0.
void mag_divmod(const words& a, const words& b, words* quotient, words* remainder) {
    if (b.empty() || mag_compare(a, b) < 0) {
        if (quotient) quotient->clear();
        if (remainder) *remainder = b.empty() ? words() : a;
        return;
    }
    // The general loop reads v[n - 2], so a one-word divisor needs its own path. rem stays below
    // b[0], which keeps each quotient digit within 32 bits.
    if (b.size() == 1) {
        words q(a.size());
        uint64_t rem = 0;
        for (size_t i = a.size(); i-- > 0;) {
            uint64_t cur = rem << 32 | a[i];
            q[i] = uint32_t(cur / b[0]);
            rem = cur % b[0];
        }
        trim(q);
        if (quotient) *quotient = q;
        if (remainder) *remainder = rem ? words{uint32_t(rem)} : words();
        return;
    }
    // Shifting both numbers until the divisor's top bit is set does not change the quotient, and
    // it bounds the error of the digit estimates. b is trimmed, so clz does not see zero.
    int shift = __builtin_clz(b.back());
    words v = mag_shl(b, shift);
    words u = mag_shl(a, shift);
    // The loop starts by reading u[j + n], so u must have exactly one word more than a, even when
    // the shift did not spill over.
    if (u.size() == a.size()) u.push_back(0);
    if (u.size() < a.size() + 1) u.resize(a.size() + 1, 0);
    size_t n = v.size(), m = u.size() - n;
    words q(m);
    for (size_t j = m; j-- > 0;) {
        uint64_t num = uint64_t(u[j + n]) << 32 | u[j + n - 1];
        uint64_t qhat = num / v[n - 1];
        uint64_t rhat = num % v[n - 1];
        // The next word of each number corrects the estimate, which can be too high but never too
        // low. Once rhat passes 32 bits the test cannot hold any more, and the shift of rhat would
        // lose bits, so the loop ends.
        while (qhat > 0xffffffffULL || qhat * v[n - 2] > (rhat << 32 | u[j + n - 2])) {
            qhat--;
            rhat += v[n - 1];
            if (rhat > 0xffffffffULL) break;
        }
        int64_t borrow = 0;
        uint64_t carry = 0;
        for (size_t i = 0; i < n; i++) {
            uint64_t p = qhat * v[i] + carry;
            carry = p >> 32;
            int64_t t = int64_t(u[i + j]) - int64_t(uint32_t(p)) - borrow;
            borrow = t < 0;
            u[i + j] = uint32_t(t);
        }
        int64_t t = int64_t(u[j + n]) - int64_t(carry) - borrow;
        u[j + n] = uint32_t(t);
        // The estimate was still one too high. Adding the divisor back once repairs it; the carry
        // out of the top word cancels the borrow and is dropped.
        if (t < 0) {
            qhat--;
            uint64_t c = 0;
            for (size_t i = 0; i < n; i++) {
                uint64_t s = uint64_t(u[i + j]) + v[i] + c;
                u[i + j] = uint32_t(s);
                c = s >> 32;
            }
            u[j + n] = uint32_t(u[j + n] + c);
        }
        q[j] = uint32_t(qhat);
    }
    trim(q);
    if (quotient) *quotient = q;
    if (remainder) {
        u.resize(n);
        trim(u);
        *remainder = mag_shr(u, shift);
    }
}

words mag_mod(const words& a, const words& m) {
    words r;
    mag_divmod(a, m, nullptr, &r);
    return r;
}

// Montgomery arithmetic over 64-bit limbs for an odd modulus.
struct montgomery {
    // Number of 64-bit limbs. R stands for 2^(64 n), and a value x is kept as x R mod m while the
    // exponentiation runs.
    int n;
    std::vector<uint64_t> m;
    uint64_t m_inv;  // -m^-1 mod 2^64
    std::vector<uint64_t> r2;
    // Work space that the generic routines reuse, so they need not allocate. One montgomery must
    // therefore not serve two calculations at once.
    std::vector<uint64_t> scratch;
    std::vector<uint64_t> difference;
    std::vector<uint64_t> wide;  // 2n limbs for squaring
};

// Two words to a limb, low word first: the words 1, 2 become 0x0000000200000001. Missing limbs are
// zero, and words past n limbs are dropped.
std::vector<uint64_t> to_limbs(const words& w, int n) {
    std::vector<uint64_t> l(n, 0);
    for (size_t i = 0; i < w.size() && i / 2 < size_t(n); i++)
        l[i / 2] |= uint64_t(w[i]) << (32 * (i % 2));
    return l;
}

words from_limbs(const std::vector<uint64_t>& l) {
    words w(l.size() * 2);
    for (size_t i = 0; i < l.size(); i++) {
        w[2 * i] = uint32_t(l[i]);
        w[2 * i + 1] = uint32_t(l[i] >> 32);
    }
    trim(w);
    return w;
}

void mont_setup(montgomery& mt, const words& modulus) {
    // Rounded up, so three words give two limbs. The modulus must be odd, or m[0] has no inverse.
    mt.n = int((modulus.size() + 1) / 2);
    mt.m = to_limbs(modulus, mt.n);
    // Newton's iteration for 1 / m[0] mod 2^64. An odd number is its own inverse mod 8, so the
    // start has 3 correct bits; each step doubles them to 6, 12, 24, 48 and then past 64.
    uint64_t x = mt.m[0];
    for (int i = 0; i < 6; i++)
        x *= 2 - mt.m[0] * x;
    mt.m_inv = ~x + 1;
    // A one above 4n zero words is 2^(128 n), which is R^2.
    words r2(size_t(4 * mt.n) + 1, 0);
    r2.back() = 1;
    mt.r2 = to_limbs(mag_mod(r2, modulus), mt.n);
    mt.scratch.assign(mt.n + 2, 0);
    mt.difference.assign(mt.n, 0);
    mt.wide.assign(2 * mt.n, 0);
}

// r = a * b / R mod m; r may alias a or b. The final subtraction is chosen
// by mask, not by branch.
void generic_mont_mul(montgomery& mt, uint64_t* r, const uint64_t* a, const uint64_t* b) {
    // Works row by row: add a * b[i], then add the multiple of m that clears the lowest limb, and
    // move down one limb. After n rows the sum has been divided by R and is below 2m, so one
    // subtraction is enough.
    int n = mt.n;
    uint64_t* t = mt.scratch.data();
    const uint64_t* m = mt.m.data();
    memset(t, 0, (n + 2) * sizeof(uint64_t));
    for (int i = 0; i < n; i++) {
        unsigned __int128 c = 0;
        uint64_t bi = b[i];
        for (int j = 0; j < n; j++) {
            c += (unsigned __int128)a[j] * bi + t[j];
            t[j] = uint64_t(c);
            c >>= 64;
        }
        c += t[n];
        t[n] = uint64_t(c);
        t[n + 1] = uint64_t(c >> 64);
        // m_inv is -1 / m[0], so t[0] + q * m[0] is 0 mod 2^64 and only its carry matters. Storing
        // at j - 1 below does the division by 2^64.
        uint64_t q = t[0] * mt.m_inv;
        c = (unsigned __int128)q * m[0] + t[0];
        c >>= 64;
        for (int j = 1; j < n; j++) {
            c += (unsigned __int128)q * m[j] + t[j];
            t[j - 1] = uint64_t(c);
            c >>= 64;
        }
        c += t[n];
        t[n - 1] = uint64_t(c);
        t[n] = t[n + 1] + uint64_t(c >> 64);
    }
    uint64_t* diff = mt.difference.data();
    uint64_t borrow = 0;
    for (int j = 0; j < n; j++) {
        unsigned __int128 d = (unsigned __int128)t[j] - m[j] - borrow;
        diff[j] = uint64_t(d);
        borrow = uint64_t(d >> 64) & 1;
    }
    // Keep t when t < m, that is when the subtraction borrowed past t[n].
    uint64_t keep = uint64_t(0) - uint64_t(borrow > t[n]);
    for (int j = 0; j < n; j++)
        r[j] = (t[j] & keep) | (diff[j] & ~keep);
}

// r = a * a / R mod m: the cross products once and doubled, then the
// Montgomery reduction of the 2n-limb square. r may alias a.
void generic_mont_sqr(montgomery& mt, uint64_t* r, const uint64_t* a) {
    int n = mt.n;
    uint64_t* t = mt.wide.data();
    const uint64_t* m = mt.m.data();
    memset(t, 0, 2 * n * sizeof(uint64_t));
    // In (x + y B)^2 the product x y appears twice, so only the pairs with j > i are formed here,
    // and the loop after this one doubles them.
    for (int i = 0; i < n; i++) {
        unsigned __int128 c = 0;
        for (int j = i + 1; j < n; j++) {
            c += (unsigned __int128)a[i] * a[j] + t[i + j];
            t[i + j] = uint64_t(c);
            c >>= 64;
        }
        t[i + n] = uint64_t(c);
    }
    uint64_t top = 0;
    // Twice the cross products is no more than the whole square, so no bit is lost from the top
    // limb.
    for (int k = 0; k < 2 * n; k++) {
        uint64_t v = t[k];
        t[k] = v << 1 | top;
        top = v >> 63;
    }
    unsigned __int128 c = 0;
    for (int i = 0; i < n; i++) {
        unsigned __int128 square = (unsigned __int128)a[i] * a[i];
        c += (unsigned __int128)t[2 * i] + uint64_t(square);
        t[2 * i] = uint64_t(c);
        c >>= 64;
        c += (unsigned __int128)t[2 * i + 1] + uint64_t(square >> 64);
        t[2 * i + 1] = uint64_t(c);
        c >>= 64;
    }
    // a < m < R, so the square fits 2n limbs and no carry is left here.
    uint64_t carry_top = 0;
    for (int i = 0; i < n; i++) {
        // Clears limb i by adding a multiple of m. The carry out of limb i + n belongs one limb
        // up, where the next round adds it as carry_top.
        uint64_t q = t[i] * mt.m_inv;
        unsigned __int128 d = 0;
        for (int j = 0; j < n; j++) {
            d += (unsigned __int128)q * m[j] + t[i + j];
            t[i + j] = uint64_t(d);
            d >>= 64;
        }
        d += (unsigned __int128)t[i + n] + carry_top;
        t[i + n] = uint64_t(d);
        carry_top = uint64_t(d >> 64);
    }
    uint64_t* diff = mt.difference.data();
    uint64_t borrow = 0;
    for (int j = 0; j < n; j++) {
        unsigned __int128 e = (unsigned __int128)t[n + j] - m[j] - borrow;
        diff[j] = uint64_t(e);
        borrow = uint64_t(e >> 64) & 1;
    }
    uint64_t keep = uint64_t(0) - uint64_t(borrow > carry_top);
    for (int j = 0; j < n; j++)
        r[j] = (t[n + j] & keep) | (diff[j] & ~keep);
}

// The same two operations for a limb count known when compiling (the
// 1024- and 2048-bit halves of RSA-2048 and RSA-4096 keys under CRT, and
// 2048-bit moduli), by product scanning with the reduction folded in
// column by column (Koc, Acar and Kaliski's FIPS method): each column's
// products go into three words that stay in registers.
struct column {
    // A 192-bit sum with t0 lowest. One product fills two words, and t2 counts the overflows; the
    // 64 products of a full column at 32 limbs leave it far from full.
    uint64_t t0 = 0, t1 = 0, t2 = 0;
#if defined(__x86_64__)
    // One add and two add-with-carry per product: the compiler's own form
    // of the three-word sum compares and branches on the carry instead.
    inline void add_product(uint64_t a, uint64_t b) {
        unsigned __int128 p = (unsigned __int128)a * b;
        asm("addq %3, %0\n\tadcq %4, %1\n\tadcq $0, %2"
            : "+r"(t0), "+r"(t1), "+r"(t2)
            : "r"(uint64_t(p)), "r"(uint64_t(p >> 64))
            : "cc");
    }
    inline void add_column(const column& o) {
        asm("addq %3, %0\n\tadcq %4, %1\n\tadcq %5, %2"
            : "+r"(t0), "+r"(t1), "+r"(t2)
            : "r"(o.t0), "r"(o.t1), "r"(o.t2)
            : "cc");
    }
#else
    inline void add_product(uint64_t a, uint64_t b) {
        unsigned __int128 p = (unsigned __int128)a * b;
        unsigned __int128 s = ((unsigned __int128)t1 << 64 | t0) + p;
        t2 += uint64_t(s < p);
        t0 = uint64_t(s);
        t1 = uint64_t(s >> 64);
    }
    inline void add_column(const column& o) {
        unsigned __int128 s = ((unsigned __int128)t1 << 64 | t0);
        unsigned __int128 x = ((unsigned __int128)o.t1 << 64 | o.t0);
        s += x;
        t2 += o.t2 + uint64_t(s < x);
        t0 = uint64_t(s);
        t1 = uint64_t(s >> 64);
    }
#endif
    inline void double_it() {
        // Top word first, because each word takes a bit from the old value of the one below.
        t2 = t2 << 1 | t1 >> 63;
        t1 = t1 << 1 | t0 >> 63;
        t0 <<= 1;
    }
    // Ends a column: returns its lowest word and keeps the rest as the carry into the next column.
    inline uint64_t shift_out() {
        uint64_t low = t0;
        t0 = t1;
        t1 = t2;
        t2 = 0;
        return low;
    }
};

// t (n words and a carry word below m + m) minus m when it is not below m,
// chosen by mask.
template <int N>
void final_subtract(uint64_t* r, const uint64_t* t, uint64_t carry, const uint64_t* m) {
    uint64_t diff[N];
#if defined(__x86_64__)
    // One borrow chain through the processor's flag (lea and dec leave it).
    uint64_t borrow, word;
    const uint64_t* tp = t;
    const uint64_t* mp = m;
    uint64_t* dp = diff;
    long count = N;
    asm("clc\n"
        "1:\n\t"
        "movq (%[t]), %[w]\n\t"
        "sbbq (%[m]), %[w]\n\t"
        "movq %[w], (%[d])\n\t"
        "leaq 8(%[t]), %[t]\n\t"
        "leaq 8(%[m]), %[m]\n\t"
        "leaq 8(%[d]), %[d]\n\t"
        "decq %[n]\n\t"
        "jnz 1b\n\t"
        "sbbq %[b], %[b]"
        :
        [t] "+r"(tp), [m] "+r"(mp), [d] "+r"(dp), [n] "+r"(count), [w] "=&r"(word), [b] "=r"(borrow)
        :
        : "cc", "memory");
    // carry - 1 is all ones for 0 and zero for 1. So t is kept after a borrow with carry 0; with
    // carry 1 the carry pays for the borrow and the difference is taken.
    uint64_t keep = borrow & (carry - 1);  // borrowed past a zero carry: t < m
#else
    uint64_t borrow = 0;
    for (int j = 0; j < N; j++) {
        unsigned __int128 d = (unsigned __int128)t[j] - m[j] - borrow;
        diff[j] = uint64_t(d);
        borrow = uint64_t(d >> 64) & 1;
    }
    uint64_t keep = uint64_t(0) - uint64_t(borrow > carry);
#endif
    for (int j = 0; j < N; j++)
        r[j] = (t[j] & keep) | (diff[j] & ~keep);
}

template <int N>
void mont_mul_fixed(montgomery& mt, uint64_t* r, const uint64_t* a, const uint64_t* b) {
    const uint64_t* m = mt.m.data();
    const uint64_t m_inv = mt.m_inv;
    // Results gather in local arrays, so r may be the same as a or b.
    uint64_t q[N], t[N];
    column c;
#pragma GCC unroll 32
    // Low half: column k sums a[i] b[k-i] and q[i] m[k-i]. For k = 1 these are a0 b1, q0 m1, a1 b0
    // and then q1 m0.
    for (int k = 0; k < N; k++) {
#pragma GCC unroll 16
        for (int i = 0; i < k; i++) {
            c.add_product(a[i], b[k - i]);
            c.add_product(q[i], m[k - i]);
        }
        c.add_product(a[k], b[0]);
        // Must wait for the other products of the column: q[k] is chosen so that adding q[k] m[0]
        // makes the low word zero.
        q[k] = c.t0 * m_inv;
        c.add_product(q[k], m[0]);
        c.shift_out();  // zero by the choice of q[k]
    }
#pragma GCC unroll 32
    // All of q is known now, and the upper columns give the quotient by R. The last column has no
    // products and just passes on the carry.
    for (int k = N; k < 2 * N; k++) {
#pragma GCC unroll 16
        for (int i = k - N + 1; i < N; i++) {
            c.add_product(a[i], b[k - i]);
            c.add_product(q[i], m[k - i]);
        }
        t[k - N] = c.shift_out();
    }
    final_subtract<N>(r, t, c.t0, m);
}

// Column k of the square: the cross products a[i] a[k-i] for i < k - i,
// doubled, and the square of a[k/2] when k is even.
template <int N>
inline void add_square_column(column& c, const uint64_t* a, int k) {
    // Summed apart from c, because only the cross products may be doubled, not the carry that c
    // brings from the column before.
    column cross;
    // Keeps k - i inside a. For N = 16 and k = 18, i runs from 3 to 8 (partners 15 to 10) and a[9]
    // is squared once.
    int low = k < N ? 0 : k - N + 1;
#pragma GCC unroll 16
    for (int i = low; i < k - i; i++)
        cross.add_product(a[i], a[k - i]);
    cross.double_it();
    if (k % 2 == 0) cross.add_product(a[k / 2], a[k / 2]);
    c.add_column(cross);
}

template <int N>
void mont_sqr_fixed(montgomery& mt, uint64_t* r, const uint64_t* a) {
    const uint64_t* m = mt.m.data();
    const uint64_t m_inv = mt.m_inv;
    uint64_t q[N], t[N];
    column c;
#pragma GCC unroll 32
    for (int k = 0; k < N; k++) {
        add_square_column<N>(c, a, k);
#pragma GCC unroll 16
        for (int i = 0; i < k; i++)
            c.add_product(q[i], m[k - i]);
        q[k] = c.t0 * m_inv;
        c.add_product(q[k], m[0]);
        c.shift_out();
    }
#pragma GCC unroll 32
    for (int k = N; k < 2 * N - 1; k++) {
        add_square_column<N>(c, a, k);
#pragma GCC unroll 16
        for (int i = k - N + 1; i < N; i++)
            c.add_product(q[i], m[k - i]);
        t[k - N] = c.shift_out();
    }
    // Column 2N - 1 has no products, so the top limb is only the carry.
    t[N - 1] = c.shift_out();
    final_subtract<N>(r, t, c.t0, m);
}

// Needs an odd modulus and a non-zero exponent; mod_exp handles the other cases before it calls
// this.
words mont_exp(const words& base, const words& exponent, const words& modulus) {
    montgomery mt;
    mont_setup(mt, modulus);
    void (*mont_mul)(montgomery&, uint64_t*, const uint64_t*, const uint64_t*) = generic_mont_mul;
    void (*mont_sqr)(montgomery&, uint64_t*, const uint64_t*) = generic_mont_sqr;
    if (mt.n == 16) {
        mont_mul = mont_mul_fixed<16>;
        mont_sqr = mont_sqr_fixed<16>;
    } else if (mt.n == 32) {
        mont_mul = mont_mul_fixed<32>;
        mont_sqr = mont_sqr_fixed<32>;
    }
    int n = mt.n;
    std::vector<uint64_t> one(n, 0);
    one[0] = 1;
    std::vector<uint64_t> a = to_limbs(mag_mod(base, modulus), n);
    mont_mul(mt, a.data(), a.data(), mt.r2.data());  // a R mod m
    std::vector<uint64_t> acc(n);
    mont_mul(mt, acc.data(), one.data(), mt.r2.data());  // R mod m
    int bits = int(exponent.size()) * 32 - __builtin_clz(exponent.back());
    auto bit = [&](int i) { return (exponent[i / 32] >> (i % 32)) & 1; };
    if (bits <= 32) {
        // Public exponents: plain square and multiply.
        for (int i = bits - 1; i >= 0; i--) {
            mont_sqr(mt, acc.data(), acc.data());
            if (bit(i)) mont_mul(mt, acc.data(), acc.data(), a.data());
        }
    } else {
        const int window = 5, entries = 1 << window;
        std::vector<uint64_t> table(size_t(entries) * n);
        // Entry i will hold a^i in Montgomery form. Entry 0 is R mod m, the form of 1, so a zero
        // window can be multiplied like any other.
        memcpy(table.data(), acc.data(), n * 8);
        memcpy(table.data() + n, a.data(), n * 8);
        for (int i = 2; i < entries; i++)
            mont_mul(mt, table.data() + size_t(i) * n, table.data() + size_t(i - 1) * n, a.data());
        std::vector<uint64_t> pick(n);
        // Rounded up to whole windows: 2048 bits give 2050, and the two positions past the end
        // read as zero. acc is still 1 in the first round, so its squarings change nothing.
        int top = (bits + window - 1) / window * window;
        for (int pos = top - window; pos >= 0; pos -= window) {
            for (int s = 0; s < window; s++)
                mont_sqr(mt, acc.data(), acc.data());
            unsigned w = 0;
            for (int s = window - 1; s >= 0; s--)
                w = w << 1 | unsigned(pos + s < bits ? bit(pos + s) : 0);
            // Read every entry so the access pattern does not show w; each
            // word of the pick gathers in a register, not in memory.
            uint64_t masks[entries];
            // Exactly one mask is all ones, so ORing the masked entries yields entry w.
            for (int e = 0; e < entries; e++)
                masks[e] = uint64_t(0) - uint64_t(unsigned(e) == w);
            int j = 0;
            // Eight words at a time in four vector registers where the
            // compiler has them (the 1024- and 2048-bit moduli).
            for (; j + 8 <= n; j += 8) {
                typedef uint64_t pair __attribute__((vector_size(16)));
                pair v[4] = {};
                for (int e = 0; e < entries; e++) {
                    pair m = {masks[e], masks[e]};
                    const uint64_t* row = table.data() + size_t(e) * n + j;
                    for (int k = 0; k < 4; k++) {
                        pair x;
                        memcpy(&x, row + 2 * k, 16);
                        v[k] |= x & m;
                    }
                }
                memcpy(pick.data() + j, v, 64);
            }
            for (; j < n; j++) {
                uint64_t v = 0;
                for (int e = 0; e < entries; e++)
                    v |= table[size_t(e) * n + j] & masks[e];
                pick[j] = v;
            }
            // Runs for w = 0 too, so the sequence of squarings and multiplications depends on the
            // exponent's length and not on its bits.
            mont_mul(mt, acc.data(), acc.data(), pick.data());
        }
        memset(table.data(), 0, table.size() * 8);
    }
    // Multiplying by plain 1 divides by R and so leaves Montgomery form.
    mont_mul(mt, acc.data(), acc.data(), one.data());
    return from_limbs(acc);
}

}  // namespace

bignum::bignum(int32_t value) : negative(value < 0) {
    if (value != 0) {
        // Negating as unsigned works for the lowest int32_t too, whose magnitude 2^31 does not fit
        // an int32_t.
        uint32_t m = value < 0 ? uint32_t(0) - uint32_t(value) : uint32_t(value);
        magnitude = str(&m, 4);
    }
}

const bignum bignum_zero(0);
const bignum bignum_one(1);

bignum from_bytes(const str& big_endian) {
    int n = str_length(big_endian);
    const uint8_t* p = reinterpret_cast<const uint8_t*>(str_data(big_endian));
    words w((n + 3) / 4, 0);
    // The last byte is the lowest: 01 02 03 04 05 gives the words 0x02030405 and 0x01. make
    // removes high words that are zero.
    for (int i = 0; i < n; i++)
        w[i / 4] |= uint32_t(p[n - 1 - i]) << (8 * (i % 4));
    return make(false, w);
}

str to_bytes(const bignum& x, int min_length) {
    words w = get_words(x);
    int n = int(w.size()) * 4;
    str out(static_cast<const char*>(nullptr), n);
    uint8_t* o = reinterpret_cast<uint8_t*>(str_data_writable(out));
    for (int i = 0; i < n; i++)
        o[n - 1 - i] = uint8_t(w[i / 4] >> (8 * (i % 4)));
    // Leading zero bytes go while more than min_length bytes remain. With min_length 1 the word 5
    // becomes the single byte 05. The sign is not written.
    int skip = 0;
    while (n - skip > min_length && o[skip] == 0)
        skip++;
    return skip ? str_from(out, skip) : out;
}

// Reads the lowest word alone, so the result stands for x only when its magnitude fits an int.
int to_int(const bignum& x) {
    if (is_zero(x)) return 0;
    uint32_t w;
    memcpy(&w, str_data(x.magnitude), 4);
    return x.negative ? -int(w) : int(w);
}

bool is_zero(const bignum& x) {
    return str_is_empty(x.magnitude);
}
bool is_even(const bignum& x) {
    return is_zero(x) || !(str_char_at(x.magnitude, 0) & 1);
}
bool is_odd(const bignum& x) {
    return !is_even(x);
}
int word_count(const bignum& x) {
    return str_length(x.magnitude) / 4;
}

int bit_length(const bignum& x) {
    words w = get_words(x);
    if (w.empty()) return 0;
    return int(w.size() - 1) * 32 + 32 - __builtin_clz(w.back());
}

bool test_bit(const bignum& x, int n) {
    if (n < 0 || n / 32 >= word_count(x)) return false;
    uint32_t w;
    memcpy(&w, str_data(x.magnitude) + 4 * (n / 32), 4);
    return (w >> (n % 32)) & 1;
}

bool equals_int(const bignum& x, int32_t n) {
    if (n == 0) return is_zero(x);
    if (word_count(x) != 1 || x.negative != (n < 0)) return false;
    uint32_t w;
    memcpy(&w, str_data(x.magnitude), 4);
    return w == (n < 0 ? uint32_t(0) - uint32_t(n) : uint32_t(n));
}

namespace {

int compare(const bignum& a, const bignum& b) {
    if (a.negative != b.negative) return a.negative ? -1 : 1;
    int c = mag_compare(get_words(a), get_words(b));
    return a.negative ? -c : c;
}

// The signs come as arguments so that operator- can pass b with its sign turned over. With unlike
// signs the smaller magnitude is taken from the larger, as mag_sub needs: 5 + (-8) becomes -(8 -
// 5).
bignum add_signed(const bignum& a, bool a_negative, const bignum& b, bool b_negative) {
    words x = get_words(a), y = get_words(b);
    if (a_negative == b_negative) return make(a_negative, mag_add(x, y));
    int c = mag_compare(x, y);
    if (c == 0) return bignum();
    return c > 0 ? make(a_negative, mag_sub(x, y)) : make(b_negative, mag_sub(y, x));
}

}  // namespace

bool operator==(const bignum& a, const bignum& b) {
    return a.negative == b.negative && str_equals(a.magnitude, b.magnitude);
}
bool operator!=(const bignum& a, const bignum& b) {
    return !(a == b);
}
bool operator<(const bignum& a, const bignum& b) {
    return compare(a, b) < 0;
}
bool operator<=(const bignum& a, const bignum& b) {
    return compare(a, b) <= 0;
}
bool operator>(const bignum& a, const bignum& b) {
    return compare(a, b) > 0;
}
bool operator>=(const bignum& a, const bignum& b) {
    return compare(a, b) >= 0;
}

bignum operator+(const bignum& a, const bignum& b) {
    return add_signed(a, a.negative, b, b.negative);
}
bignum operator-(const bignum& a, const bignum& b) {
    return add_signed(a, a.negative, b, !b.negative);
}
bignum operator*(const bignum& a, const bignum& b) {
    return make(a.negative != b.negative, mag_mul(get_words(a), get_words(b)));
}
bignum operator/(const bignum& a, const bignum& b) {
    words q;
    // Truncates toward zero: -7 / 2 is -3. Division by zero yields zero.
    mag_divmod(get_words(a), get_words(b), &q, nullptr);
    return make(a.negative != b.negative, q);
}
bignum operator%(const bignum& a, const bignum& b) {
    words r;
    mag_divmod(get_words(a), get_words(b), nullptr, &r);
    // With a positive b the result takes the sign of a: -7 % 3 is -1. mod_inverse adds the modulus
    // for that reason.
    return make(a.negative != b.negative, r);
}
bignum operator>>(const bignum& a, int bits) {
    if (bits <= 0) return a;
    // Shifts the magnitude, so -3 >> 1 is -1, not -2 as with an arithmetic shift.
    return make(a.negative, mag_shr(get_words(a), bits));
}
bignum operator<<(const bignum& a, int bits) {
    if (bits <= 0) return a;
    return make(a.negative, mag_shl(get_words(a), bits));
}
bignum operator-(const bignum& a) {
    bignum r = a;
    if (!is_zero(r)) r.negative = !r.negative;
    return r;
}
bignum& operator+=(bignum& a, const bignum& b) {
    return a = a + b;
}
bignum& operator-=(bignum& a, const bignum& b) {
    return a = a - b;
}
bignum divide_small(const bignum& a, int d) {
    return d == 2 ? a >> 1 : a / bignum(d);
}
bignum abs(const bignum& a) {
    bignum r = a;
    r.negative = false;
    return r;
}

bignum barrett_reduce(const bignum& x, const bignum& modulus, const bignum& mu) {
    // Expects a non-negative x below b^(2k) and mu = floor(b^(2k) / modulus), with b = 2^32 and k
    // words in the modulus, as mod_exp sets them up.
    words xw = get_words(x), m = get_words(modulus), muw = get_words(mu);
    size_t k = m.size();
    if (k == 0) return bignum();
    // Dropping k - 1 words, multiplying by mu and dropping k + 1 more gives q3, the quotient x /
    // modulus without a division, at most 2 too low.
    words q1 = xw.size() >= k ? words(xw.begin() + (k - 1), xw.end()) : words();
    words q2 = mag_mul(q1, muw);
    words q3 = q2.size() > k + 1 ? words(q2.begin() + (k + 1), q2.end()) : words();
    words r1(xw.begin(), xw.begin() + (xw.size() < k + 1 ? xw.size() : k + 1));
    // (q3 * m) mod b^(k+1): only the low k + 1 words are formed.
    words r2(k + 1, 0);
    for (size_t i = 0; i < q3.size() && i < k + 1; i++) {
        if (q3[i] == 0) continue;
        uint64_t carry = 0;
        for (size_t j = 0; i + j < k + 1; j++) {
            uint64_t t = uint64_t(q3[i]) * (j < k ? m[j] : 0) + r2[i + j] + carry;
            r2[i + j] = uint32_t(t);
            carry = t >> 32;
        }
    }
    trim(r1);
    trim(r2);
    words r;
    if (mag_compare(r1, r2) >= 0) {
        r = mag_sub(r1, r2);
    } else {
        // The true difference is not negative, so when r1 is below r2 only the cut at k + 1 words
        // made it so; adding b^(k+1) restores it.
        words b(k + 2, 0);
        b[k + 1] = 1;
        r = mag_sub(mag_add(r1, b), r2);
    }
    while (mag_compare(r, m) >= 0)
        r = mag_sub(r, m);
    return make(false, r);
}

bignum mod_exp(const bignum& base, const bignum& exponent, const bignum& modulus) {
    // mont_exp looks for the top bit of the exponent, so a zero exponent must not reach it.
    if (is_zero(exponent)) return bignum_one;
    words m = get_words(modulus);
    if (m.empty()) return bignum();
    if (m.size() == 1 && m[0] == 1) return bignum();
    if (m[0] & 1) return make(false, mont_exp(get_words(base), get_words(exponent), m));
    // Even modulus: right-to-left binary method with Barrett reduction.
    size_t k = m.size();
    words power(2 * k + 1, 0);
    power.back() = 1;
    words muw;
    mag_divmod(power, m, &muw, nullptr);
    bignum mu = make(false, muw);
    bignum result = bignum_one;
    // With a and result below the modulus, each product in the loop is under b^(2k), as
    // barrett_reduce requires.
    bignum a = make(false, mag_mod(get_words(base), m));
    int bits = bit_length(exponent);
    for (int i = 0; i < bits; i++) {
        if (test_bit(exponent, i)) result = barrett_reduce(result * a, modulus, mu);
        a = barrett_reduce(a * a, modulus, mu);
        // All further squares stay 1, so the remaining exponent bits cannot change the result: 3^5
        // mod 10 stops after two rounds with 3.
        if (equals_int(a, 1)) break;
    }
    return result;
}

bignum mod_inverse(const bignum& a, const bignum& modulus) {
    if (modulus.negative || is_zero(modulus)) return bignum();
    if (is_odd(modulus)) {
        // Modulo the modulus, A |a| = u and C |a| = v hold throughout, and v ends as the greatest
        // common divisor. For a = 3 and modulus 7 the loop ends with v = 1 and C = -2, which
        // becomes 5; 3 * 5 = 15 is 1 mod 7.
        bignum u = modulus, v = abs(a), A = bignum_zero, C = bignum_one;
        if (is_zero(v)) return bignum();
        while (!is_zero(u)) {
            while (is_even(u) && !is_zero(u)) {
                u = u >> 1;
                // Taking off the odd modulus makes A even without changing its residue, so the
                // halving is exact.
                if (is_odd(A)) A -= modulus;
                A = divide_small(A, 2);
            }
            while (is_even(v)) {
                v = v >> 1;
                if (is_odd(C)) C -= modulus;
                C = divide_small(C, 2);
            }
            if (is_zero(u)) break;
            if (u >= v) {
                u -= v;
                A -= C;
            } else {
                v -= u;
                C -= A;
            }
        }
        if (!equals_int(v, 1)) return bignum();
        while (C.negative)
            C += modulus;
        while (C >= modulus)
            C -= modulus;
        if (a.negative) C = -C;
        return C;
    }
    // Even modulus: binary extended Euclid (Handbook of Applied Cryptography 14.61).
    bignum x = abs(a), y = modulus;
    if (is_zero(x) || (is_even(x) && is_even(y))) return bignum();
    // A x + B y = u and C x + D y = v hold throughout as plain integers, so v = 1 at the end means
    // C x = 1 mod y. For x = 3 and y = 8, C ends as 3, and 9 is 1 mod 8.
    bignum u = x, v = y, A = bignum_one, B = bignum_zero, C = bignum_zero, D = bignum_one;
    while (!is_zero(u)) {
        while (is_even(u)) {
            u = u >> 1;
            if (is_even(A) && is_even(B)) {
                A = divide_small(A, 2);
                B = divide_small(B, 2);
            } else {
                // (A + y) x + (B - x) y is the same sum, and as x and y are not both even, both
                // coefficients turn even and can be halved.
                A = divide_small(A + y, 2);
                B = divide_small(B - x, 2);
            }
        }
        while (is_even(v)) {
            v = v >> 1;
            if (is_even(C) && is_even(D)) {
                C = divide_small(C, 2);
                D = divide_small(D, 2);
            } else {
                C = divide_small(C + y, 2);
                D = divide_small(D - x, 2);
            }
        }
        if (u >= v) {
            u -= v;
            A -= C;
            B -= D;
        } else {
            v -= u;
            C -= A;
            D -= B;
        }
    }
    if (!equals_int(v, 1)) return bignum();
    // The algorithm may leave C outside 0..modulus-1; bring it into range.
    C = C % modulus;
    // The remainder of a negative C lies above -modulus, so one addition is enough.
    if (C.negative) C += modulus;
    return C;
}
