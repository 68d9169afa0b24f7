// SHA-256: FIPS 180-4 examples, a million-byte message, context reuse after
// the final; the SHA-instruction compression against the portable one.
#include "crypto/sha256.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "base/random.h"
#include "crypto_test_util.h"

namespace {
namespace crypto_sha256 {

// FIPS 180-4 and NIST example messages.
const struct {
    const char* message;
    const char* digest;
} cases[] = {
    {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqr"
     "lmnopqrsmnopqrstnopqrstu",
     "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
};

typedef void (*compress_function)(uint32_t*, const uint8_t*, int);

// The digest of a message through one compression function alone: the
// message padded as FIPS 180-4 pads it, compressed in one call.
str digest_with(compress_function compress, const str& message) {
    std::vector<uint8_t> padded(size_t(str_length(message)));
    if (!padded.empty()) memcpy(padded.data(), str_data(message), padded.size());
    uint64_t bits = uint64_t(str_length(message)) * 8;
    padded.push_back(0x80);
    while (padded.size() % 64 != 56)
        padded.push_back(0);
    for (int i = 7; i >= 0; i--)
        padded.push_back(uint8_t(bits >> (8 * i)));
    uint32_t state[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                         0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    compress(state, padded.data(), int(padded.size() / 64));
    uint8_t out[32];
    for (int i = 0; i < 32; i++)
        out[i] = uint8_t(state[i / 4] >> (24 - 8 * (i % 4)));
    return str(out, 32);
}

// The paths to check: the portable code always, the instructions when the
// processor has them.
std::vector<std::pair<const char*, compress_function>> compression_paths() {
    std::vector<std::pair<const char*, compress_function>> paths = {
        {"portable", sha256_compress_portable}};
    if (sha256_has_instructions()) paths.push_back({"instructions", sha256_compress_instructions});
    return paths;
}

TEST(sha256, both_compressions_give_the_standard_digests) {
    for (auto& [name, compress] : compression_paths()) {
        for (auto& c : cases)
            EXPECT_EQ(to_hex(digest_with(compress, str(c.message))), c.digest)
                << name << " " << c.message;
        EXPECT_EQ(to_hex(digest_with(compress, str_repeat('a', 1000000))),
                  "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0")
            << name;
    }
    // Random messages of every length across several blocks: the two paths
    // and the streaming functions (fed in uneven pieces) agree.
    for (int length = 0; length < 300; length++) {
        str message = random_bytes(length);
        std::string expected = to_hex(digest_with(sha256_compress_portable, message));
        for (auto& [name, compress] : compression_paths())
            EXPECT_EQ(to_hex(digest_with(compress, message)), expected) << name << " " << length;
        sha256_context ctx;
        sha256_init(ctx);
        for (int at = 0; at < length; at += 1 + at % 71)
            sha256_update(ctx, str_substr(message, at, 1 + at % 71));
        EXPECT_EQ(to_hex(sha256_final(ctx)), expected) << length;
    }
}

TEST(sha256, fips180_examples_and_reuse) {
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

}  // namespace crypto_sha256
}  // namespace
