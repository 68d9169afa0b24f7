// HMAC-MD5 and HMAC-SHA1 against RFC 2202, the SHA-2 forms against RFC 4231,
// key-length edges, and the block structure of P_MD5 and P_SHA-1.
#include "crypto/hmac.h"

#include <gtest/gtest.h>

#include "crypto/md5.h"
#include "crypto/sha1.h"
#include "crypto_test_util.h"
#include "support/hex.h"

namespace {
namespace crypto_hmac {

// Checks the keyed hashes against published digests, then against identities that hold for any
// correct HMAC. The SHA-1 form is driven through three routes that must agree: the one-call
// function, the raw-byte function, and pads prepared once and finished from a copied context. The
// later tests use the plain digests and the one-call forms to rebuild what a long key or a P_SHA-1
// output must be. The tests share no state, so their order does not matter.
str long_key() {
    return str_repeat((unsigned char)0xaa, 80);
}
// 25 bytes, 0x01 to 0x19: longer than either digest but still shorter than the 64-byte block, so
// the key is padded and not hashed.
str key_25() {
    return from_hex("0102030405060708090a0b0c0d0e0f10111213141516171819");
}

TEST(hmac, rfc2202_vectors) {
    const char* large1 = "Test Using Larger Than Block-Size Key - Hash Key First";
    const char* large2 =
        "Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data";
    struct {
        // Two keys per case, because several vectors use a key as long as the digest: 16 bytes for
        // MD5, 20 for SHA-1.
        str key_md5, key_sha1, data;
        const char *md5, *sha1;
    } cases[] = {
        {str_repeat(char(0x0b), 16), str_repeat(char(0x0b), 20), str("Hi There"),
         "9294727a3638bb1c13f48ef8158bfc9d", "b617318655057264e28bc0b6fb378c8ef146be00"},
        {str("Jefe"), str("Jefe"), str("what do ya want for nothing?"),
         "750c783e6ab0b503eaa86e310a5db738", "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
        {str_repeat((unsigned char)0xaa, 16), str_repeat((unsigned char)0xaa, 20),
         str_repeat((unsigned char)0xdd, 50), "56be34521d144c88dbb8c733f0e8b3f6",
         "125d7342b9ac11cd91a39af48aa17b4f63f175d3"},
        {key_25(), key_25(), str_repeat((unsigned char)0xcd, 50),
         "697eaf0aca3a3aea3a75164746ffaa79", "4c9007f4026250c6bc8414f9bf50c86c2d7235da"},
        {str_repeat(char(0x0c), 16), str_repeat(char(0x0c), 20), str("Test With Truncation"),
         "56461ef2342edc00f9bab995690efd4c", "4c1a03424b55e07fe7f27be1d58bb9324a9a5a04"},
        {long_key(), long_key(), str(large1), "6b1ab7fe4bd7bf8f0b62e6ce61b9d0cd",
         "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
        {long_key(), long_key(), str(large2), "6f630fad67cda0ee1fb1f562db3aa53e",
         "e8e99d0f45237d786d6bbaa7965c7808bbff1a91"},
    };
    for (auto& c : cases) {
        EXPECT_EQ(to_hex(hmac_md5(c.key_md5, c.data)), c.md5) << text_of(c.data);
        EXPECT_EQ(to_hex(hmac_sha1(c.key_sha1, c.data)), c.sha1) << text_of(c.data);
        unsigned char out[20];
        hmac_sha1_bytes(c.key_sha1, str_data(c.data), str_length(c.data), out);
        EXPECT_EQ(to_hex(str(out, 20)), c.sha1) << text_of(c.data);
        // Prepared once, used twice: the pads are not consumed.
        hmac_sha1_pads pads;
        hmac_sha1_prepare(pads, c.key_sha1);
        for (int round = 0; round < 2; round++) {
            // Work on a copy: the update changes the context it is given, and the second round
            // needs pads.inner as prepare left it.
            sha1_context inner = pads.inner;
            sha1_update(inner, str_data(c.data), str_length(c.data));
            hmac_sha1_finish(pads, inner, out);
            EXPECT_EQ(to_hex(str(out, 20)), c.sha1) << text_of(c.data);
        }
    }
}

TEST(hmac, key_length_edges) {
    str data("payload");
    // A 64-byte key is used as it is; 65 bytes and more are replaced by their digest.
    str k64 = str_repeat('k', 64);
    // Unequal on purpose: if a 64-byte key were hashed too, both sides would use the same 20-byte
    // key and match.
    EXPECT_NE(to_hex(hmac_sha1(k64, data)), to_hex(hmac_sha1(sha1(k64), data)));
    // 65 is the first length past the block. The digest is itself shorter than a block, so as a
    // key it is only padded and both sides must agree.
    for (int n : {65, 100}) {
        str k = str_repeat('k', n);
        EXPECT_EQ(to_hex(hmac_sha1(k, data)), to_hex(hmac_sha1(sha1(k), data))) << n;
        EXPECT_EQ(to_hex(hmac_md5(k, data)), to_hex(hmac_md5(md5(k), data))) << n;
    }
    // An empty key is padded with zeros like any other.
    EXPECT_EQ(to_hex(hmac_md5(str(), str())), "74e6f7298a9c2d168935f58c001bad88");
    EXPECT_EQ(to_hex(hmac_sha1(str(), str())), "fbdb1d1b18aa6c08324b7d64b71fb76370690e1d");
}

TEST(hmac, p_hash_lengths_and_blocks) {
    str secret("secret"), seed("seed");
    EXPECT_EQ(str_length(p_sha1(secret, seed, 20)), 20);
    // Output comes in whole blocks and is not cut to the request: 21 bytes need two SHA-1 blocks,
    // hence 40. A caller wanting exactly 21 must trim it.
    EXPECT_EQ(str_length(p_sha1(secret, seed, 21)), 40);
    EXPECT_EQ(str_length(p_md5(secret, seed, 48)), 48);
    EXPECT_TRUE(str_is_empty(p_md5(secret, seed, 0)));
    // A negative length gives an empty string, like zero.
    EXPECT_TRUE(str_is_empty(p_sha1(secret, seed, -3)));
    // Block n is HMAC(secret, A(n) + seed) with A(1) = HMAC(secret, seed).
    str a1 = hmac_sha1(secret, seed);
    // A(2) is the HMAC of A(1) alone; the seed enters again only when a block is made.
    str a2 = hmac_sha1(secret, a1);
    EXPECT_EQ(to_hex(p_sha1(secret, seed, 40)),
              to_hex(hmac_sha1(secret, a1 + seed) + hmac_sha1(secret, a2 + seed)));
}

// The 131-byte key is just over the 128-byte block of SHA-384, so it takes the hashing path; a
// 100-byte key would not.
TEST(hmac, sha2_forms_match_rfc_4231) {
    str key("Jefe"), data("what do ya want for nothing?");
    EXPECT_EQ(to_hex(hmac_sha256(key, data)),
              "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
    EXPECT_EQ(to_hex(hmac_sha384(key, data)),
              "af45d2e376484031617f78d2b58a6b1b9c7ef464f5a01b47e42ec3736322445e8e2240ca5e69e2c78b3"
              "239ecfab21649");
    // A key longer than the block is hashed first.
    EXPECT_EQ(to_hex(hmac_sha384(str_repeat('\xaa', 131),
                                 str("Test Using Larger Than Block-Size Key - Hash Key First"))),
              "4ece084485813e9088d2c63a041bc5b44f9ef1012a2b588f3cd11f05033ac4c60c2ef6ab4030fe829"
              "6248df163f44952");
}

}  // namespace crypto_hmac
}  // namespace
