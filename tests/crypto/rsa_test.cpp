// RSA: signature blocks, the private operation with and without the
// Chinese-remainder values, certificate size limits, type-1 verification and
// the constant-time type-2 secret, over keys made by the key generator.
#include "crypto/rsa.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "base/log.h"
#include "base/mutex.h"
#include "base/random.h"
#include "crypto/rsa_keygen.h"
#include "crypto_test_util.h"
#include "support/log_capture.h"

namespace {
namespace crypto_rsa {

class rsa : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        key2048 = new rsa_key;
        ASSERT_TRUE(rsa_generate_key(*key2048, 2048));
    }
    static void TearDownTestSuite() { delete key2048; }
    static rsa_key* key2048;
};
rsa_key* rsa::key2048 = nullptr;

str type2_block(int k, const str& secret) {
    str pad = random_bytes(k - 3 - str_length(secret));
    for (int i = 0; i < str_length(pad); i++)
        if (str_char_at(pad, i) == 0) str_set_char_at(pad, i, 0x5a);
    return str_bytes(0, 2) + pad + str_nul + secret;
}

TEST_F(rsa, generated_key_and_signature_block) {
    const rsa_key& key = *key2048;
    EXPECT_EQ(bit_length(key.modulus), 2048);
    EXPECT_TRUE(key.prime_p * key.prime_q == key.modulus);
    EXPECT_TRUE(is_probable_prime(key.prime_p, 10));
    EXPECT_EQ(rsa_block_size(key), 256);

    str data = random_bytes(36);
    str signature = rsa_sign(key, data);
    ASSERT_EQ(str_length(signature), 256);
    str block = rsa_public(key, signature);
    EXPECT_EQ(to_hex(block), "0001" + std::string(2 * 217, 'f') + "00" + to_hex(data));
    EXPECT_TRUE(
        rsa_verify(to_bytes(key.public_exponent, 0), to_bytes(key.modulus, 0), signature, data));
    str other = data;
    str_set_char_at(other, 35, str_char_at(other, 35) ^ 1);
    EXPECT_FALSE(
        rsa_verify(to_bytes(key.public_exponent, 0), to_bytes(key.modulus, 0), signature, other));
    // Data longer than k - 3 gives no signature.
    EXPECT_TRUE(str_is_empty(rsa_sign(key, random_bytes(254))));
}

TEST_F(rsa, private_operation_forms) {
    const rsa_key& key = *key2048;
    str secret = random_bytes(48);
    str encrypted = rsa_public(key, type2_block(256, secret));
    str plain = rsa_decrypt(key, encrypted);
    ASSERT_EQ(str_length(plain), 255);  // the leading zero byte is not part of it
    EXPECT_EQ(str_char_at(plain, 0), 2);
    EXPECT_EQ(to_hex(str_right(plain, 48)), to_hex(secret));

    // Without the primes the private exponent is used directly.
    rsa_key plain_key;
    rsa_set_private_key(plain_key, to_bytes(key.private_exponent, 0),
                        to_bytes(key.public_exponent, 0), to_bytes(key.modulus, 0), str(), str());
    EXPECT_TRUE(is_zero(plain_key.exponent_p) && is_zero(plain_key.coefficient_q));
    EXPECT_EQ(to_hex(rsa_decrypt(plain_key, encrypted)), to_hex(plain));
}

TEST_F(rsa, decrypt_secret_has_no_oracle) {
    const rsa_key& key = *key2048;
    str secret = str_bytes(3, 1) + random_bytes(46);
    str good = type2_block(256, secret);
    EXPECT_EQ(to_hex(rsa_decrypt_secret(key, rsa_public(key, good), 48, str_bytes(3, 1))),
              to_hex(secret));
    EXPECT_EQ(to_hex(rsa_decrypt_secret(key, rsa_public(key, good), 48, str())), to_hex(secret));

    struct {
        const char* what;
        str block;
        str version;
    } bad[] = {
        {"type 1", str_bytes(0, 1) + str_from(good, 2), str()},
        {"no separator", str_left(good, 207) + str("x") + secret, str()},
        {"secret too long", str_left(good, 200) + str_nul + str_from(good, 201), str()},
        {"wrong version", good, str_bytes(3, 0)},
    };
    for (auto& b : bad) {
        str encrypted = rsa_public(key, b.block);
        str first = rsa_decrypt_secret(key, encrypted, 48, b.version);
        str second = rsa_decrypt_secret(key, encrypted, 48, b.version);
        EXPECT_EQ(str_length(first), 48) << b.what;
        EXPECT_NE(to_hex(first), to_hex(secret)) << b.what;
        EXPECT_NE(to_hex(first), to_hex(second)) << b.what;  // fresh random each time
    }
    // Ciphertext of the wrong length is refused the same way.
    EXPECT_EQ(str_length(rsa_decrypt_secret(key, str_from(rsa_public(key, good), 1), 48, str())),
              48);
}

// Signatures run blinded yet come out as the plain private operation gives
// them; a key whose Chinese-remainder half is faulty (the classic fault that
// gives the primes away, gcd(s^e - m, n)) yields no signature at all.
TEST_F(rsa, signatures_are_blinded_and_checked_before_they_leave) {
    const rsa_key& key = *key2048;
    logging_active = true;
    set_log_level(LOG_TLS, str("5"));
    set_log_max_entries(-1);
    const std::string refused = "RSA signature did not check with the public key; none is sent";
    str data = random_bytes(51);
    str block = str_bytes(0, 1) + str_repeat((unsigned char)0xff, 256 - 51 - 3) + str_nul + data;
    str unblinded = to_bytes(mod_exp(from_bytes(block), key.private_exponent, key.modulus), 256);
    EXPECT_EQ(to_hex(rsa_sign(key, data)), to_hex(unblinded));
    EXPECT_EQ(to_hex(rsa_sign(key, data)), to_hex(unblinded));  // fresh r, same signature
    str digest = random_bytes(32);
    str pss = rsa_sign_pss(key, digest);
    ASSERT_EQ(str_length(pss), 256);
    EXPECT_EQ(str_char_at(rsa_public(key, pss), 255), 0xbc);

    struct fault_case {
        const char* what;
        bignum rsa_key::*value;
    };
    const fault_case faults[] = {
        {"d mod (p - 1)", &rsa_key::exponent_p},
        {"d mod (q - 1)", &rsa_key::exponent_q},
        {"q (q^-1 mod p)", &rsa_key::coefficient_q},
    };
    for (const fault_case& f : faults) {
        rsa_key faulty = key;
        faulty.*f.value = faulty.*f.value + bignum_one;
        // Unchecked, the fault gives a wrong value that would go out.
        EXPECT_TRUE(from_bytes(rsa_decrypt(faulty, block)) != from_bytes(unblinded)) << f.what;
        restart_log_capture();
        EXPECT_TRUE(str_is_empty(rsa_sign(faulty, data))) << f.what;
        EXPECT_EQ(captured_log_lines(), std::vector<std::string>{refused}) << f.what;
        restart_log_capture();
        EXPECT_TRUE(str_is_empty(rsa_sign_pss(faulty, digest))) << f.what;
        EXPECT_EQ(captured_log_lines(), std::vector<std::string>{refused}) << f.what;
    }
    // Without the public exponent nothing can be checked, so nothing is signed.
    rsa_key no_public = key;
    no_public.public_exponent = bignum();
    EXPECT_TRUE(str_is_empty(rsa_sign(no_public, data)));
    logging_active = false;
}

// The key's blinding pair is squared after each signature; the copies of a
// key (as the certificate store hands them to connections) share it from
// several threads at once, and every signature stays the plain private
// operation's.
TEST_F(rsa, blinding_pair_shared_by_copies_across_threads) {
    single_threaded = false;
    rsa_key key;
    rsa_set_private_key(key, to_bytes(key2048->private_exponent, 0),
                        to_bytes(key2048->public_exponent, 0), to_bytes(key2048->modulus, 0),
                        to_bytes(key2048->prime_p, 0), to_bytes(key2048->prime_q, 0));
    const int threads = 4, per_thread = 20;
    std::vector<str> data(threads * per_thread), expected(data.size());
    for (size_t i = 0; i < data.size(); i++) {
        data[i] = random_bytes(36);
        str block =
            str_bytes(0, 1) + str_repeat((unsigned char)0xff, 256 - 36 - 3) + str_nul + data[i];
        expected[i] = to_bytes(mod_exp(from_bytes(block), key.private_exponent, key.modulus), 256);
    }
    std::vector<str> got(data.size());
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; t++) {
        workers.emplace_back([&, t] {
            rsa_key copy = key;
            for (int i = t * per_thread; i < (t + 1) * per_thread; i++)
                got[size_t(i)] = rsa_sign(copy, data[size_t(i)]);
        });
    }
    for (auto& w : workers)
        w.join();
    single_threaded = true;
    for (size_t i = 0; i < data.size(); i++)
        EXPECT_EQ(to_hex(got[i]), to_hex(expected[i])) << i;
    // A key set again from its values starts with a pair of its own.
    rsa_key again = key;
    rsa_set_private_key(again, to_bytes(key.private_exponent, 0), to_bytes(key.public_exponent, 0),
                        to_bytes(key.modulus, 0), to_bytes(key.prime_p, 0),
                        to_bytes(key.prime_q, 0));
    EXPECT_NE(again.blinding.get(), key.blinding.get());
    EXPECT_EQ(to_hex(rsa_sign(again, data[0])), to_hex(expected[0]));
}

TEST(rsa_limits, signature_block_sizes) {
    // 4096 bits with exponent 65537 works: 2^4096 - 1 is odd; 1^e = 1.
    str n4096 = str_repeat((unsigned char)0xff, 512);
    EXPECT_EQ(to_hex(rsa_signature_block(from_hex("010001"), n4096, from_hex("01"))), "01");
    EXPECT_TRUE(str_is_empty(rsa_signature_block(from_hex("01000001"), n4096, from_hex("01"))));
    EXPECT_TRUE(str_is_empty(rsa_signature_block(
        from_hex("010001"), str_repeat((unsigned char)0xff, 513), from_hex("01"))));
    EXPECT_TRUE(str_is_empty(rsa_signature_block(from_hex("010001"), n4096, str())));
    rsa_key too_small;
    EXPECT_FALSE(rsa_generate_key(too_small, 512));
    // A peer's key that would make one exponentiation take without bound.
    rsa_key huge;
    rsa_set_public_key(huge, from_hex("010001"), str_repeat((unsigned char)0xff, 2049));
    EXPECT_TRUE(str_is_empty(rsa_public(huge, from_hex("02"))));
    rsa_set_public_key(huge, str_repeat((unsigned char)0xff, 9), n4096);
    EXPECT_TRUE(str_is_empty(rsa_public(huge, from_hex("02"))));
}

}  // namespace crypto_rsa
}  // namespace
