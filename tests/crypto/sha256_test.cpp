// SHA-256: FIPS 180-4 examples, a million-byte message, context reuse after
// the final.
#include "crypto/sha256.h"

#include <gtest/gtest.h>

#include "crypto_test_util.h"

namespace {

TEST(sha256, fips180_examples_and_reuse) {
    const struct {
        const char* message;
        const char* digest;
    } cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    };
    for (auto& c : cases)
        EXPECT_EQ(to_hex(sha256(str(c.message))), c.digest) << c.message;

    sha256_context ctx;
    sha256_init(ctx);
    str chunk = str_repeat('a', 999);
    for (int i = 0; i < 1001; i++)
        sha256_update(ctx, chunk);  // 999 999 bytes
    sha256_update(ctx, str("a"));
    sha256_update(ctx, str());
    EXPECT_EQ(to_hex(sha256_final(ctx)),
              "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
    // The final left the context fresh: the next message is hashed alone.
    sha256_update(ctx, str("abc"));
    EXPECT_EQ(to_hex(sha256_final(ctx)), cases[1].digest);
}

}  // namespace
