// SHA-1: FIPS 180-4 examples and a million-byte message fed in pieces.
#include "crypto/sha1.h"

#include <gtest/gtest.h>

#include "crypto_test_util.h"

namespace {
namespace crypto_sha1 {

// Hashes short messages in one call, then drives one context through init, a thousand updates and
// final to show that streaming gives the digest of the joined bytes.
TEST(sha1, fips180_examples) {
    const struct {
        const char* message;
        const char* digest;
    } cases[] = {
        {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
    };
    for (auto& c : cases)
        EXPECT_EQ(to_hex(sha1(str(c.message))), c.digest) << c.message;

    sha1_context ctx;
    sha1_init(ctx);
    // 1000 bytes are 15 blocks of 64 and 40 bytes over, so the second update starts with a
    // part-filled block.
    str chunk = str_repeat('a', 1000);
    for (int i = 0; i < 1000; i++)
        sha1_update(ctx, str_data(chunk), 1000);
    uint8_t digest[20];
    sha1_final(ctx, digest);
    EXPECT_EQ(to_hex(str(digest, 20)), "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
}

}  // namespace crypto_sha1
}  // namespace
