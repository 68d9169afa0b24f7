// Big numbers: conversions, signed comparison and arithmetic rules, division
// edges, modular exponentiation and inverse, Barrett reduction.
#include "crypto/bignum.h"

#include <gtest/gtest.h>

#include "crypto_test_util.h"

namespace {
namespace crypto_bignum {

// Pins down the bignum rules with small, hand-checkable values: byte conversion, signs, division,
// shifts and modular arithmetic. Numbers are built either from an int, which may be negative, or
// through this helper from big-endian hex, which gives non-negative ones. Larger operands are used
// where word boundaries matter, and there the results are checked by an identity or against
// another operator.
bignum hex(const char* h) {
    return from_bytes(from_hex(h));
}

TEST(bignum, conversions) {
    EXPECT_TRUE(from_bytes(from_hex("000001")) == from_bytes(from_hex("01")));
    EXPECT_TRUE(is_zero(from_bytes(str())));
    EXPECT_TRUE(str_is_empty(to_bytes(bignum_zero, 0)));
    EXPECT_EQ(to_hex(to_bytes(bignum_one, 8)), "00000001");  // never padded past the words
    EXPECT_EQ(to_hex(to_bytes(bignum_one, 0)), "01");
    EXPECT_EQ(to_hex(to_bytes(hex("0102030405"), 0)), "0102030405");
    EXPECT_EQ(to_int(bignum(-42)), -42);
    // The value is 2^32, the smallest that no longer fits one 32-bit word: 33 bits, two words,
    // with bit 32 set.
    EXPECT_EQ(bit_length(hex("0100000000")), 33);
    EXPECT_EQ(word_count(hex("0100000000")), 2);
    EXPECT_TRUE(test_bit(hex("0100000000"), 32));
    EXPECT_FALSE(test_bit(hex("0100000000"), 31));
    // Asking for a bit far above the top word gives false.
    EXPECT_FALSE(test_bit(hex("01"), 4000));
    EXPECT_TRUE(is_even(bignum_zero));
    EXPECT_TRUE(equals_int(bignum(-5), -5));
    EXPECT_FALSE(equals_int(bignum(5), -5));
    EXPECT_TRUE(equals_int(bignum(0), 0));
}

TEST(bignum, signed_rules) {
    bignum m5(-5), m7(-7), p3(3), p7(7);
    EXPECT_TRUE(m5 == bignum(-5));
    EXPECT_FALSE(m5 > bignum(-5));
    EXPECT_TRUE(m5 < p3);
    EXPECT_TRUE(m5 > m7);
    EXPECT_TRUE(p3 >= p3 && p3 <= p3);
    // The built-in int operator gives 1 for 7 % -3. Here the result is -1, so code moved from int
    // to bignum can't rely on the same sign.
    bignum r = p7 % bignum(-3);  // magnitude 1, negative
    EXPECT_TRUE(r.negative);
    EXPECT_TRUE(equals_int(r, -1));
    // Quotients are cut toward zero: -3.5 becomes -3, not -4. divide_small must follow the same
    // rule.
    EXPECT_TRUE(equals_int(bignum(-7) / bignum(2), -3));
    EXPECT_TRUE(equals_int(divide_small(bignum(-7), 2), -3));
    EXPECT_TRUE(equals_int(divide_small(bignum(100), 7), 14));
    // Sums that come to zero are non-negative; unlike signs take the larger.
    bignum z = bignum(5) + bignum(-5);
    // The flag is checked as well as the value, so that zero has a single form, without a minus
    // sign.
    EXPECT_TRUE(is_zero(z) && !z.negative);
    EXPECT_TRUE(equals_int(bignum(3) - bignum(10), -7));
    EXPECT_TRUE(equals_int(bignum(-3) - bignum(-10), 7));
    EXPECT_TRUE(equals_int(bignum(-3) * bignum(4), -12));
    EXPECT_TRUE(equals_int(-bignum(4), -4));
    EXPECT_TRUE(equals_int(abs(bignum(-4)), 4));
    bignum acc(1);
    acc += bignum(9);
    acc -= bignum(3);
    EXPECT_TRUE(equals_int(acc, 7));
}

TEST(bignum, division_and_shifts) {
    bignum two32 = hex("0100000000"), two64 = hex("010000000000000000");
    // Dividing by zero returns zero from both operators and does not trap, so callers who need to
    // tell the cases apart must test the divisor first.
    EXPECT_TRUE(is_zero(two32 / bignum_zero));
    EXPECT_TRUE(is_zero(two32 % bignum_zero));
    EXPECT_TRUE(equals_int(two32 / two32, 1));
    EXPECT_TRUE(is_zero(two32 % two32));
    EXPECT_TRUE(two64 / two32 == two32);
    EXPECT_TRUE((bignum_one << 64) == two64);
    EXPECT_TRUE((two64 >> 32) == two32);
    EXPECT_TRUE((two64 >> 0) == two64);
    // The shift is larger than the 33 bits of the number, so nothing is left.
    EXPECT_TRUE(is_zero(two32 >> 40));
    // A multi-word quotient whose trial digit needs correcting.
    bignum a = hex("7fffffff800000010000000000000000"), b = hex("800000008000000200000003");
    bignum q = a / b, r = a % b;
    // Together with r < b this fixes q and r completely, so no expected digits need to be written
    // down.
    EXPECT_TRUE(q * b + r == a);
    EXPECT_TRUE(r < b);
}

TEST(bignum, modular) {
    // 4^13 is 67108864, and 135027 * 497 = 67108419 leaves 445.
    EXPECT_TRUE(equals_int(mod_exp(bignum(4), bignum(13), bignum(497)), 445));
    EXPECT_TRUE(equals_int(mod_exp(bignum(4), bignum(0), bignum(497)), 1));
    EXPECT_TRUE(equals_int(mod_exp(bignum(0), bignum(5), bignum(497)), 0));
    EXPECT_TRUE(equals_int(mod_exp(bignum(3), bignum(5), bignum(100)), 43));  // even modulus
    // 3 * 4 = 12, which is 1 modulo 11. The zero results after it stand for "no inverse": a common
    // factor of 2, a negative modulus, and a common factor of 3.
    EXPECT_TRUE(equals_int(mod_inverse(bignum(3), bignum(11)), 4));
    EXPECT_TRUE(is_zero(mod_inverse(bignum(2), bignum(4))));
    EXPECT_TRUE(is_zero(mod_inverse(bignum(3), bignum(-11))));
    EXPECT_TRUE(is_zero(mod_inverse(bignum(6), bignum(9))));
    EXPECT_TRUE(equals_int(mod_inverse(bignum(3), bignum(10)), 7));

    bignum m = hex("c5a8e2f1d3b4a6978877665544332211");  // odd
    // The precomputed quotient for Barrett reduction. m has four 32-bit words, so this is 2^256 /
    // m, rounded down. It belongs to this one modulus, and x must stay below 2^256, which its 64
    // hex digits ensure.
    bignum mu = (bignum_one << 64 * word_count(m)) / m;
    bignum x = hex("0123456789abcdef0123456789abcdeffedcba98765432100123456789abcdef");
    EXPECT_TRUE(barrett_reduce(x, m, mu) == x % m);
}

}  // namespace crypto_bignum
}  // namespace
