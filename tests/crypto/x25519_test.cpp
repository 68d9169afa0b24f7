// X25519 against the published vectors and its own Diffie-Hellman symmetry.
#include "crypto/x25519.h"

#include <gtest/gtest.h>

#include "support/hex.h"

namespace {
namespace crypto_x25519 {

TEST(x25519, published_vectors) {
    struct {
        const char* scalar;
        const char* u;
        const char* result;
    } cases[] = {
        {"a546e36bf0527c9d3b16154b82465edd62144c0ac1fc5a18506a2244ba449ac4",
         "e6db6867583030db3594c1a424b15f7c726624ec26b3353b10a903a6d0ab1c4c",
         "c3da55379de9c6908e94ea4df28d084f32eccf03491c71f754b4075577a28552"},
        {"77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a",
         "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f",
         "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742"},
        {"5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb",
         "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a",
         "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742"},
    };
    for (auto& c : cases)
        EXPECT_EQ(hex_of(x25519(hex_bytes(c.scalar), hex_bytes(c.u))), c.result) << c.scalar;
    EXPECT_EQ(hex_of(x25519_public_key(
                  hex_bytes("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a"))),
              "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
}

TEST(x25519, fresh_keys_agree_and_bad_input_is_refused) {
    for (int i = 0; i < 20; i++) {
        str a = x25519_private_key(), b = x25519_private_key();
        str ab = x25519(a, x25519_public_key(b));
        ASSERT_EQ(str_length(ab), 32);
        EXPECT_EQ(hex_of(ab), hex_of(x25519(b, x25519_public_key(a))));
    }
    // The all-zero point has small order: the shared value would be zero.
    EXPECT_TRUE(str_is_empty(x25519(x25519_private_key(), str_repeat('\0', 32))));
    EXPECT_TRUE(str_is_empty(x25519(x25519_private_key(), str_repeat('\x09', 31))));
}

}  // namespace crypto_x25519
}  // namespace
