// Arbitrary-precision signed integers for RSA: 32-bit words, least
// significant first, held in a str so copies share their buffer.
#pragma once

#include <cstdint>

#include "base/str.h"

class bignum {
  public:
    bignum() : negative(false) {}
    bignum(int32_t value);

    bool negative;
    str magnitude;  // 32-bit words in host order, no zero words at the top
};

extern const bignum bignum_zero;
extern const bignum bignum_one;

bignum from_bytes(const str& big_endian);
// Big-endian bytes of the magnitude, leading zero bytes dropped while the
// length exceeds min_length; never padded.
str to_bytes(const bignum& x, int min_length);
int to_int(const bignum& x);

bool is_zero(const bignum& x);
bool is_even(const bignum& x);
bool is_odd(const bignum& x);
int word_count(const bignum& x);
int bit_length(const bignum& x);
bool test_bit(const bignum& x, int n);
bool equals_int(const bignum& x, int32_t n);

bool operator==(const bignum& a, const bignum& b);
bool operator!=(const bignum& a, const bignum& b);
bool operator<(const bignum& a, const bignum& b);
bool operator<=(const bignum& a, const bignum& b);
bool operator>(const bignum& a, const bignum& b);
bool operator>=(const bignum& a, const bignum& b);

bignum operator+(const bignum& a, const bignum& b);
bignum operator-(const bignum& a, const bignum& b);
bignum operator*(const bignum& a, const bignum& b);
bignum operator/(const bignum& a, const bignum& b);  // truncated; by zero gives 0
bignum operator%(const bignum& a, const bignum& b);  // sign as division; by zero gives 0
bignum operator>>(const bignum& a, int bits);
bignum operator<<(const bignum& a, int bits);
bignum operator-(const bignum& a);
bignum& operator+=(bignum& a, const bignum& b);
bignum& operator-=(bignum& a, const bignum& b);
bignum divide_small(const bignum& a, int d);
bignum abs(const bignum& a);

// base^exponent mod modulus for non-negative operands; a zero exponent gives 1.
// Odd moduli (every RSA modulus and prime) use Montgomery multiplication over
// fixed windows whose memory accesses do not depend on the exponent.
bignum mod_exp(const bignum& base, const bignum& exponent, const bignum& modulus);
// The inverse of a modulo modulus; 0 when there is none or the modulus is negative.
bignum mod_inverse(const bignum& a, const bignum& modulus);
// x mod modulus for 0 <= x < 2^(64k), k the modulus's word count, with
// mu = floor(2^(64k) / modulus).
bignum barrett_reduce(const bignum& x, const bignum& modulus, const bignum& mu);
