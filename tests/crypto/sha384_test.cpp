// SHA-384 against the FIPS 180-4 example messages, one shot and streamed.
#include "crypto/sha384.h"

#include <gtest/gtest.h>

#include "support/hex.h"

namespace {
namespace crypto_sha384 {

// Hashes each message in one call and again through a context fed seven bytes at a time, and
// expects the same digest. The context type and the update function are SHA-512's; init and final
// are SHA-384's own. Feeding the message again after the final, with no new init, works only if
// sha384_final puts SHA-384's starting state back.
struct digest_case {
    const char* message;
    const char* digest;
};

const digest_case cases[] = {
    {"",
     "38b060a751ac96384cd9327eb1b1e36a21fdb71114be07434c0cc7bf63f6e1da274edebfe76f65fbd51ad2f14898b"
     "95b"},
    {"abc",
     "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c82"
     "5a7"},
    {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnop"
     "qrsmnopqrstnopqrstu",
     "09330c33f71147e83d192fc782cd1b4753111b173b3b05d22fa08086e3b0f712fcc7c71a557e2db966c3e9fa91746"
     "039"},
};

TEST(sha384, published_examples_one_shot_and_streamed) {
    for (const digest_case& c : cases) {
        EXPECT_EQ(hex_of(sha384(str(c.message))), c.digest) << c.message;
        sha512_context ctx;
        sha384_init(ctx);
        str m(c.message);
        // The empty message skips the loop, so final follows init directly. For "abc" the one
        // piece asks for 7 bytes where 3 are left.
        for (int i = 0; i < str_length(m); i += 7)
            sha512_update(ctx, str_substr(m, i, 7));
        EXPECT_EQ(hex_of(sha384_final(ctx)), c.digest) << c.message;
        // The context is ready for the next message at once.
        sha512_update(ctx, m);
        EXPECT_EQ(hex_of(sha384_final(ctx)), c.digest) << c.message;
    }
}

}  // namespace crypto_sha384
}  // namespace
