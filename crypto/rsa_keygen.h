// Fresh RSA key pairs from the kernel's random generator.
#pragma once

#include "crypto/rsa.h"

// A key of exactly bits bits (at least 1024) with public exponent 65537 and
// all private values set; false when bits is out of range.
bool rsa_generate_key(rsa_key& key, int bits);
// Whether n passes rounds of Miller-Rabin with random bases after trial
// division by the small primes.
bool is_probable_prime(const bignum& n, int rounds);
