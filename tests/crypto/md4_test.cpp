// MD4: RFC 1320 test suite, streaming in pieces.
#include "crypto/md4.h"

#include <gtest/gtest.h>

#include "crypto_test_util.h"

namespace {
namespace crypto_md4 {

// Hashes each message twice, once in a single call and once through init, update and final in
// three-byte pieces, and expects the same digest. Three does not divide the 64-byte block, so in
// the 80-byte message the piece at 63 straddles the boundary and the last piece holds two bytes.
// The empty message never enters the loop, which tests final straight after init.
TEST(md4, rfc1320_suite) {
    const struct {
        const char* message;
        const char* digest;
    } cases[] = {
        {"", "31d6cfe0d16ae931b73c59d7e0c089c0"},
        {"a", "bde52cb31de33e46245e05fbdbd6fb24"},
        {"abc", "a448017aaf21d8525fc10ae87aa6729d"},
        {"message digest", "d9130a8164549fe818874806e1c7014b"},
        {"abcdefghijklmnopqrstuvwxyz", "d79e1c308aa5bbcdeea8ed63df412da9"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "043f8582f241db351ce627e153e7f0e4"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "e33b4ddc9c38f2199c3e7b164fcc0536"},
    };
    for (auto& c : cases) {
        EXPECT_EQ(to_hex(md4(str(c.message))), c.digest) << c.message;
        md4_context ctx;
        md4_init(ctx);
        str m(c.message);
        for (int pos = 0; pos < str_length(m); pos += 3)
            md4_update(ctx, str_substr(m, pos, 3));
        EXPECT_EQ(to_hex(md4_final(ctx)), c.digest) << c.message;
    }
}

}  // namespace crypto_md4
}  // namespace
