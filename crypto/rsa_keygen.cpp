// RSA key generation: random primes by trial division and Miller-Rabin.
#include "crypto/rsa_keygen.h"

#include <vector>

#include "base/random.h"

namespace {

// Builds RSA keys by drawing random candidates until two pass as primes, then deriving the private
// values from them. rsa_generate_key asks random_prime for each half, which filters
// random_candidate through is_one_mod and is_probable_prime; the finished numbers go to
// rsa_set_private_key as byte strings. The small-prime table is filled on first use and only read
// afterwards.
const std::vector<unsigned>& small_primes() {
    static std::vector<unsigned> primes = [] {
        std::vector<unsigned> p;
        for (unsigned n = 3; n < 4000; n += 2) {
            bool prime = true;
            for (unsigned d : p) {
                if (d * d > n) break;
                if (n % d == 0) {
                    prime = false;
                    break;
                }
            }
            if (prime) p.push_back(n);
        }
        return p;
    }();
    return primes;
}

// Horner's rule from the top byte down: bytes 01 02 with d = 7 give 1, then 258 % 7 = 6. With d
// below 4000, r * 256 + 255 stays far inside 32 bits.
unsigned remainder_small(const str& big_endian, unsigned d) {
    unsigned r = 0;
    for (int i = 0; i < str_length(big_endian); i++)
        r = (r * 256 + str_char_at(big_endian, i)) % d;
    return r;
}

bignum random_bits(int bits) {
    return from_bytes(random_bytes((bits + 7) / 8)) >> ((8 - bits % 8) % 8);
}

// A random odd number of exactly bits bits with its top two bits set, so the
// product of two has exactly twice the bits.
bignum random_candidate(int bits) {
    // Each factor is thus at least 3/4 of 2^bits and a product at least 9/16 of 2^(2 * bits),
    // above the half where the top bit is set.
    bignum r = random_bits(bits - 2) + (bignum(3) << (bits - 2));
    return is_even(r) ? r + bignum_one : r;
}

bool is_one_mod(const bignum& p, const bignum& e) {
    return equals_int(p % e, 1);
}

bignum random_below(const bignum& limit) {
    int bits = bit_length(limit);
    for (;;) {
        // Drawing again instead of reducing modulo limit keeps every value from 2 to limit - 1
        // equally likely.
        bignum r = random_bits(bits);
        if (r < limit && r > bignum_one) return r;
    }
}

bignum random_prime(int bits, const bignum& e) {
    for (;;) {
        bignum p = random_candidate(bits);
        // gcd(e, p - 1) must be 1; e is prime, so p mod e must not be 1.
        if (is_one_mod(p, e)) continue;
        if (is_probable_prime(p, 40)) return p;
    }
}

}  // namespace

bool is_probable_prime(const bignum& n, int rounds) {
    if (n <= bignum(3)) return equals_int(n, 2) || equals_int(n, 3);
    if (is_even(n)) return false;
    str bytes = to_bytes(n, 0);
    for (unsigned d : small_primes()) {
        // Must precede the division test, which would reject a small prime for dividing itself.
        if (bit_length(n) <= 12 && equals_int(n, int(d))) return true;
        if (remainder_small(bytes, d) == 0) return false;
    }
    bignum n1 = n - bignum_one;
    // Splits n - 1 into 2^s * d with d odd: for n = 4001, 4000 = 2^5 * 125.
    int s = 0;
    while (!test_bit(n1, s))
        s++;
    bignum d = n1 >> s;
    for (int round = 0; round < rounds; round++) {
        bignum x = mod_exp(random_below(n1), d, n);
        if (equals_int(x, 1) || x == n1) continue;
        bool composite = true;
        for (int i = 1; i < s; i++) {
            x = (x * x) % n;
            if (x == n1) {
                composite = false;
                break;
            }
        }
        if (composite) return false;
    }
    return true;
}

bool rsa_generate_key(rsa_key& key, int bits) {
    if (bits < 1024 || bits > 8192 || bits % 2) return false;
    bignum e(65537);
    for (;;) {
        bignum p = random_prime(bits / 2, e);
        bignum q = random_prime(bits / 2, e);
        if (p == q) continue;
        // Keeps p the larger prime in what rsa_set_private_key receives.
        if (p < q) {
            bignum t = p;
            p = q;
            q = t;
        }
        bignum n = p * q;
        if (bit_length(n) != bits) continue;
        bignum phi = (p - bignum_one) * (q - bignum_one);
        bignum d = mod_inverse(e, phi);
        if (is_zero(d)) continue;
        rsa_set_private_key(key, to_bytes(d, 0), to_bytes(e, 0), to_bytes(n, 0), to_bytes(p, 0),
                            to_bytes(q, 0));
        return true;
    }
}
