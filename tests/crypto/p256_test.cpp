// P-256 against values made by an independent implementation (python3
// cryptography) for a fixed key, plus round trips and refusals.
#include "crypto/p256.h"

#include <gtest/gtest.h>

#include "support/hex.h"

namespace {
namespace crypto_p256 {

// Holds one fixed key pair as the reference for the known-value tests, and makes fresh keys for
// the round trips. The fixed pair anchors the results to outside values, which round trips alone
// cannot do, since an error made alike on both sides would cancel out. The last test covers
// malformed input: a bad point is reported as invalid, and a bad key or point yields an empty
// string.
const char* private_hex = "c9afa9d845ba75166b5c215767b1d6934e50c3db36e89b127b8a622b120f6721";
const char* public_hex =
    "0460fed4ba255a9d31c961eb74c6356d68c049b8923b61fa6ce669622e60f29fb67903fe1008b8bc99a41ae9e956"
    "28bc64f2f1b20c2d7e9f5177a3c294d4462299";

TEST(p256, public_key_and_ecdh_match_independent_values) {
    EXPECT_EQ(hex_of(p256_public_key(hex_bytes(private_hex))), public_hex);
    // A small scalar with 24 leading zero bytes; the key is still passed at its full 32 bytes.
    str peer_private =
        hex_bytes("0000000000000000000000000000000000000000000000001234567890abcdef");
    str peer_public = p256_public_key(peer_private);
    EXPECT_EQ(hex_of(peer_public),
              "049fad84aeae08bbef7f010014d82cef6a09de2b0cf871b5ce0c4f1d13a59a593407cb45769f1070e2c2"
              "470fe5b1bfe63133c0b0cdc64ea4bf3791a8ec2a07fd4f");
    const char* shared = "20a7d258a87ab30d8f7a82031af7464cd68b2edf63b01c7d416a3353771bda44";
    // Each side combines its own private key with the other's public one, and both must reach the
    // same secret.
    EXPECT_EQ(hex_of(p256_ecdh(hex_bytes(private_hex), peer_public)), shared);
    EXPECT_EQ(hex_of(p256_ecdh(peer_private, hex_bytes(public_hex))), shared);
}

TEST(p256, verifies_an_independent_signature_and_refuses_changes) {
    str pub = hex_bytes(public_hex);
    str digest = hex_bytes("af2bdbe1aa9b6ec1e2ade1d694f41fc71a831d0268e9891562113d8a62add1bf");
    str r = hex_bytes("f7ebd1fa802341cd7fdc148398a1407a1d70c1e19b9b4fd33d75c4925046b0fd");
    str s = hex_bytes("b263905831eb3134caa231bdd77886e94e8375a29d7a9ddf0643bd388a63ff60");
    EXPECT_TRUE(p256_verify(pub, digest, r, s));
    str bad_digest(digest);
    str_set_char_at(bad_digest, 0, str_char_at(digest, 0) ^ 1);
    EXPECT_FALSE(p256_verify(pub, bad_digest, r, s));
    // r and s are not interchangeable, though both have the right length and range.
    EXPECT_FALSE(p256_verify(pub, digest, s, r));
    // s = 0 lies outside 1 to n - 1 and has no inverse, so it has to be refused.
    EXPECT_FALSE(p256_verify(pub, digest, r, str_repeat('\0', 32)));
}

TEST(p256, own_signatures_and_exchanges_round_trip) {
    for (int i = 0; i < 10; i++) {
        str d = p256_private_key(), q = p256_public_key(d);
        ASSERT_TRUE(p256_valid_point(q));
        str digest = hex_bytes("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
        // The round number replaces the first byte, so each of the ten keys signs a different
        // digest.
        str_set_char_at(digest, 0, (unsigned char)i);
        str r, s;
        ASSERT_TRUE(p256_sign(d, digest, r, s));
        EXPECT_TRUE(p256_verify(q, digest, r, s));
        str e = p256_private_key();
        EXPECT_EQ(hex_of(p256_ecdh(d, p256_public_key(e))), hex_of(p256_ecdh(e, q)));
    }
}

TEST(p256, refuses_points_off_the_curve_and_bad_keys) {
    str pub = hex_bytes(public_hex);
    str off(pub);
    // Byte 64 is the last byte of y. The length and prefix stay right, so only the curve equation
    // can reject this point.
    str_set_char_at(off, 64, str_char_at(pub, 64) ^ 1);
    EXPECT_FALSE(p256_valid_point(off));
    EXPECT_TRUE(str_is_empty(p256_ecdh(hex_bytes(private_hex), off)));
    // One byte short: 64 instead of 65.
    EXPECT_FALSE(p256_valid_point(str_left(pub, 64)));
    str compressed(pub);
    // Prefix 2 marks a compressed point; it is refused here even at the full 65 bytes.
    str_set_char_at(compressed, 0, 2);
    EXPECT_FALSE(p256_valid_point(compressed));
    // Zero is not a valid private key, as it would give the point at infinity.
    EXPECT_TRUE(str_is_empty(p256_public_key(str_repeat('\0', 32))));
    EXPECT_TRUE(str_is_empty(p256_public_key(str_repeat('\xff', 32))));  // above the order
}

}  // namespace crypto_p256
}  // namespace
