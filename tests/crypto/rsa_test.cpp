// RSA: signature blocks, the private operation with and without the
// Chinese-remainder values, certificate size limits, type-1 verification and
// the constant-time type-2 secret, over keys made by the key generator.
#include "crypto/rsa.h"

#include <gtest/gtest.h>

#include "base/random.h"
#include "crypto/rsa_keygen.h"
#include "crypto_test_util.h"

namespace {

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

}  // namespace
