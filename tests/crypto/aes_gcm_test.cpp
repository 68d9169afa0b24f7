// AES-GCM against the published GCM test cases (those that accompany
// NIST SP 800-38D), on the instruction path and the portable path.
#include "crypto/aes_gcm.h"

#include <gtest/gtest.h>

#include "support/hex.h"

namespace {
namespace crypto_aes_gcm {

// 60 bytes, so three full blocks and a last one of 12 bytes, which tests the handling of a partial
// block.
const char* plain60 =
    "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6"
    "b525b16aedf5aa0de657ba637b39";

// All fields are hex text. The last 16 bytes of sealed are the tag, so a case with an empty plain
// has nothing but the tag there.
struct gcm_case {
    const char* key;
    const char* nonce;
    const char* aad;
    const char* plain;
    const char* sealed;  // ciphertext and tag
};

// Keys of 16 and 32 bytes, each with no data, one block and a partial last block; the third case
// has exactly four blocks. any_changed_bit_is_refused picks cases[3] by position, so new cases
// belong at the end.
const gcm_case cases[] = {
    {"00000000000000000000000000000000", "000000000000000000000000", "", "",
     "58e2fccefa7e3061367f1d57a4e7455a"},
    {"00000000000000000000000000000000", "000000000000000000000000", "",
     "00000000000000000000000000000000",
     "0388dace60b6a392f328c2b971b2fe78ab6e47d42cec13bdf53a67b21257bddf"},
    {"feffe9928665731c6d6a8f9467308308", "cafebabefacedbaddecaf888", "",
     "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6"
     "b525b16aedf5aa0de657ba637b391aafd255",
     "42831ec2217774244b7221b784d0d49ce3aa212f2c02a4e035c17e2329aca12e21d514b25466931c7d8f6a5aac84"
     "aa051ba30b396a0aac973d58e091473f59854d5c2af327cd64a62cf35abd2ba6fab4"},
    {"feffe9928665731c6d6a8f9467308308", "cafebabefacedbaddecaf888",
     "feedfacedeadbeeffeedfacedeadbeefabaddad2", plain60,
     "42831ec2217774244b7221b784d0d49ce3aa212f2c02a4e035c17e2329aca12e21d514b25466931c7d8f6a5aac84"
     "aa051ba30b396a0aac973d58e0915bc94fbc3221a5db94fae95ae7121a47"},
    {"0000000000000000000000000000000000000000000000000000000000000000", "000000000000000000000000",
     "", "", "530f8afbc74536b9a963b4f1c4cb738b"},
    {"0000000000000000000000000000000000000000000000000000000000000000", "000000000000000000000000",
     "", "00000000000000000000000000000000",
     "cea7403d4d606b6e074ec5d3baf39d18d0d1c8a799996bf0265b98b5d48ab919"},
    {"feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308", "cafebabefacedbaddecaf888",
     "feedfacedeadbeeffeedfacedeadbeefabaddad2", plain60,
     "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b1056"
     "828838c5f61e6393ba7a0abcc9f66276fc6ece0f4e1768cddf8853bb2d551b"},
};

// The parameter chooses the code path through a global flag. The flag outlives the test, so
// TearDown sets it back to true for the tests that follow.
class aes_gcm : public ::testing::TestWithParam<bool> {
  protected:
    void SetUp() override { gcm_use_hardware = GetParam(); }
    void TearDown() override { gcm_use_hardware = true; }
};

TEST_P(aes_gcm, published_cases_seal_and_open) {
    for (const gcm_case& c : cases) {
        gcm_context ctx;
        gcm_set_key(ctx, hex_bytes(c.key));
        str sealed = gcm_seal(ctx, hex_bytes(c.nonce), hex_bytes(c.aad), hex_bytes(c.plain));
        EXPECT_EQ(hex_of(sealed), c.sealed) << c.key << " " << c.plain;
        str plain;
        EXPECT_TRUE(gcm_open(ctx, hex_bytes(c.nonce), hex_bytes(c.aad), sealed, plain));
        EXPECT_EQ(hex_of(plain), c.plain);
    }
}

TEST_P(aes_gcm, any_changed_bit_is_refused) {
    const gcm_case& c = cases[3];
    gcm_context ctx;
    gcm_set_key(ctx, hex_bytes(c.key));
    str sealed = hex_bytes(c.sealed);
    str nonce = hex_bytes(c.nonce), aad = hex_bytes(c.aad);
    str plain;
    // The sealed text is 60 + 16 = 76 bytes: 0, 30 and 59 lie in the ciphertext, 60 and 75 are the
    // first and last byte of the tag.
    for (int i : {0, 30, 59, 60, 75}) {  // ciphertext and tag bytes
        // A fresh copy each time, so that exactly one bit is wrong.
        str bad = sealed;
        str_set_char_at(bad, i, str_char_at(bad, i) ^ 0x01);
        EXPECT_FALSE(gcm_open(ctx, nonce, aad, bad, plain)) << i;
        // A failed open must leave no plaintext behind for the caller to use by mistake.
        EXPECT_TRUE(str_is_empty(plain));
    }
    str bad_aad = aad;
    str_set_char_at(bad_aad, 0, 0);
    EXPECT_FALSE(gcm_open(ctx, nonce, bad_aad, sealed, plain));
    // 15 bytes cannot even hold a tag, and the next line passes a nonce of 8 bytes instead of 12;
    // both must be refused as well.
    EXPECT_FALSE(gcm_open(ctx, nonce, aad, str_left(sealed, 15), plain));
    EXPECT_FALSE(gcm_open(ctx, str_left(nonce, 8), aad, sealed, plain));
}

INSTANTIATE_TEST_SUITE_P(paths, aes_gcm, ::testing::Values(true, false));

// Long messages take the four-block paths of the instruction code; the
// portable code must agree for every length around the block edges.
TEST(aes_gcm_paths, instruction_and_portable_paths_agree) {
    for (const char* key : {"000102030405060708090a0b0c0d0e0f",
                            "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f"}) {
        gcm_context ctx;
        gcm_set_key(ctx, hex_bytes(key));
        str nonce = hex_bytes("0a0b0c0d0e0f101112131415");
        // 64 and 128 bytes are one and two rounds of four blocks, tested with a byte less and a
        // byte more. 1000 ends in a half block, and 16384 is 1024 full blocks.
        for (int n : {63, 64, 65, 127, 128, 129, 1000, 16384}) {
            str plain, aad;
            for (int i = 0; i < n; i++)
                str_append_char(plain, uint8_t(i * 31 + 7));
            // The length of the associated data varies with n, for example 50 bytes for 127 and 76
            // for 1000, so it too ends inside a block in some rounds.
            for (int i = 0; i < n % 77; i++)
                str_append_char(aad, uint8_t(i));
            // One context serves both paths, so the key set-up must suit either. The flag is true
            // again before the open and when the test ends.
            gcm_use_hardware = true;
            str fast = gcm_seal(ctx, nonce, aad, plain);
            gcm_use_hardware = false;
            str slow = gcm_seal(ctx, nonce, aad, plain);
            gcm_use_hardware = true;
            EXPECT_EQ(hex_of(fast), hex_of(slow)) << n;
            str back;
            EXPECT_TRUE(gcm_open(ctx, nonce, aad, fast, back));
            EXPECT_TRUE(str_equals(back, plain));
        }
    }
}

}  // namespace crypto_aes_gcm
}  // namespace
