// SHA-512: FIPS 180-4 examples, a million-byte message, context reuse after
// the final.
#include "crypto/sha512.h"

#include <gtest/gtest.h>

#include "crypto_test_util.h"

namespace {
namespace crypto_sha512 {

// Checks digests made in one call, then a context taken through init, updates and final and used
// for a second message with no new init. That last step relies on sha512_final putting the
// starting state back.
TEST(sha512, fips180_examples_and_reuse) {
    const char* abc =
        "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
        "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f";
    EXPECT_EQ(to_hex(sha512(str("abc"))), abc);
    // These 112 bytes leave 16 in the 128-byte block, too few for the 0x80 byte and the 16-byte
    // length, so the padding runs into a second block.
    EXPECT_EQ(to_hex(sha512(str("abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmn"
                                "hijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu"))),
              "8e959b75dae313da8cf4f72814fc143f8f7779c6eb9f7fa17299aeadb6889018"
              "501d289e4900f7e4331b99dec4b5433ac7d329eeb6dd26545e96e55b874be909");

    sha512_context ctx;
    sha512_init(ctx);
    str chunk = str_repeat('a', 1000);
    for (int i = 0; i < 1000; i++)
        sha512_update(ctx, chunk);
    EXPECT_EQ(to_hex(sha512_final(ctx)),
              "e718483d0ce769644e2e42c7bc15b4638e1f98b13b2044285632a803afa973eb"
              "de0ff244877ea60a4cb0432ce577c31beb009c5c2c49aa2e4eadb217ad8cc09b");
    sha512_update(ctx, str("abc"));
    EXPECT_EQ(to_hex(sha512_final(ctx)), abc);
}

}  // namespace crypto_sha512
}  // namespace
