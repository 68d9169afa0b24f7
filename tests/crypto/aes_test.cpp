// AES block cipher: FIPS-197 and SP 800-38A vectors, chaining between calls,
// CFB with partial segments.
#include "crypto/aes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "base/random.h"
#include "crypto_test_util.h"
#include "support/hex.h"

namespace {
namespace crypto_aes {

// Checks the AES code against published ciphertexts, first one block at a time, then as whole
// messages in mode 0 (CBC) and mode 1 (CFB). A context is sized by aes_setup, then given a key and
// iv, and carries the chain from one aes_encrypt call to the next in its iv. The raw CBC functions
// are tested apart from that, with the chain value passed by pointer, so that the portable code
// and the processor's instructions can be compared on the same input. The last test covers lengths
// that are not whole blocks and an unsupported key size.
const char* plain_38a =
    "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
    "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710";
// Sixteen bytes, one AES block. Tests decode it again for each context, since encrypting moves the
// iv on.
const char* iv_38a = "000102030405060708090a0b0c0d0e0f";

TEST(aes, fips197_block_vectors) {
    struct {
        int bits;
        const char* key;
        const char* cipher;
    } cases[] = {
        {128, "000102030405060708090a0b0c0d0e0f", "69c4e0d86a7b0430d8cdb78070b4c55a"},
        {192, "000102030405060708090a0b0c0d0e0f1011121314151617",
         "dda97ca4864cdfe06eaf70a0ec0d7191"},
        {256, "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
         "8ea2b7ca516745bfeafc49904b496089"},
    };
    str plain = from_hex("00112233445566778899aabbccddeeff");
    for (auto& c : cases) {
        // Each direction has its own context, because the key call decides whether the context is
        // prepared for enciphering or deciphering.
        aes_context enc;
        aes_setup(enc, c.bits, 0);
        aes_set_encrypt_key(enc, from_hex(c.key), str_repeat(char(0), 16));
        EXPECT_EQ(to_hex(aes_encrypt_block(enc, plain)), c.cipher) << c.bits;
        aes_context dec;
        aes_setup(dec, c.bits, 0);
        aes_set_decrypt_key(dec, from_hex(c.key), str_repeat(char(0), 16));
        EXPECT_EQ(to_hex(aes_decrypt_block(dec, from_hex(c.cipher))), to_hex(plain)) << c.bits;
        // Only the first 16 bytes of a longer block count; beyond 128 nothing.
        EXPECT_EQ(to_hex(aes_encrypt_block(enc, plain + str("extra"))), c.cipher);
        // 129 is the first length over the limit. The result is an empty string, not a truncated
        // block.
        EXPECT_TRUE(str_is_empty(aes_encrypt_block(enc, str_repeat(char(1), 129))));
    }
}

TEST(aes, sp800_38a_modes) {
    struct {
        int bits;
        // 0 selects CBC and 1 selects CFB, as the vectors below show.
        uint32_t mode;
        const char* key;
        const char* cipher;
    } cases[] = {
        {128, 0, "2b7e151628aed2a6abf7158809cf4f3c",
         "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"
         "73bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7"},
        {256, 0, "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4",
         "f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d"
         "39f23369a9d9bacfa530e26304231461b2eb05e2c39be9fcda6c19078c6a9d1b"},
        {128, 1, "2b7e151628aed2a6abf7158809cf4f3c",
         "3b3fd92eb72dad20333449f8e83cfb4ac8a64537a0b3a93fcde3cdad9f1ce58b"
         "26751f67a3cbb140b1808cf187a4f4dfc04b05357c5d1c0eeac4c66f9ff7f2e6"},
        {256, 1, "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4",
         "dc7e84bfda79164b7ecd8486985d386039ffed143b28b1c832113c6331e5407b"
         "df10132415e54b92a13ed0a8267ae2f975a385741ab9cef82031623d55b1e471"},
    };
    for (auto& c : cases) {
        aes_context enc;
        aes_setup(enc, c.bits, c.mode);
        aes_set_encrypt_key(enc, from_hex(c.key), from_hex(iv_38a));
        // Two calls continue one chain.
        str first = aes_encrypt(enc, str_left(from_hex(plain_38a), 32));
        // The 64-byte message is split at byte 32. The second call has to start from the iv the
        // first one left behind; starting again from iv_38a would give a wrong third block.
        str second = aes_encrypt(enc, str_from(from_hex(plain_38a), 32));
        EXPECT_EQ(to_hex(first + second), c.cipher) << c.bits << " mode " << c.mode;
        // The ciphertext is 128 hex digits, so those from 96 on are the last 32, which is the
        // final 16-byte block. Both modes feed that block into the next step, so one check serves
        // both.
        EXPECT_EQ(to_hex(enc.iv), std::string(c.cipher).substr(96)) << "iv is the last block";

        aes_context dec;
        aes_setup(dec, c.bits, c.mode);
        // Deciphers all 64 bytes in one call, so the result must not depend on how the enciphering
        // was split. For the CFB rows this also shows that a context set up through the decrypt
        // key function works in that mode.
        aes_set_decrypt_key(dec, from_hex(c.key), from_hex(iv_38a));
        EXPECT_EQ(to_hex(aes_decrypt(dec, from_hex(c.cipher))), plain_38a);
    }
}

// The arguments are the context, the chain value, input, output and the number of 16-byte blocks.
// The context is const, so the chain lives in the second argument, which the function overwrites
// with the last ciphertext block.
typedef void (*cbc_function)(const aes_context&, uint8_t*, const uint8_t*, uint8_t*, int);
struct cbc_path {
    // Appears in failure messages, to tell which implementation disagreed.
    const char* name;
    cbc_function encrypt, decrypt;
};

// The portable CBC always, the instructions when the processor has them.
std::vector<cbc_path> cbc_paths() {
    std::vector<cbc_path> paths = {
        {"portable", aes_cbc_encrypt_portable, aes_cbc_decrypt_portable}};
    // Asked at run time, because executing AES instructions on a processor without them would stop
    // the test program. The portable entry stays first in the list, which the random rounds below
    // rely on for their reference values.
    if (aes_has_instructions())
        paths.push_back(
            {"instructions", aes_cbc_encrypt_instructions, aes_cbc_decrypt_instructions});
    return paths;
}

std::vector<uint8_t> bytes_of(const str& s) {
    std::vector<uint8_t> v(size_t(str_length(s)));
    // An empty vector may return a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (!v.empty()) memcpy(v.data(), str_data(s), v.size());
    return v;
}

std::string hex_of(const std::vector<uint8_t>& v) {
    return to_hex(str(v.data(), int(v.size())));
}

// Each CBC path gives the SP 800-38A ciphertexts for all three key sizes
// and deciphers them in place; on random keys, IVs and lengths (across the
// four-block stride of the instructions' decryption) the paths agree.
TEST(aes, cbc_paths_agree_with_the_vectors_and_each_other) {
    struct {
        int bits;
        const char* key;
        const char* cipher;
    } cases[] = {
        {128, "2b7e151628aed2a6abf7158809cf4f3c",
         "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"
         "73bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7"},
        {192, "8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b",
         "4f021db243bc633d7178183a9fa071e8b4d9ada9ad7dedf4e5e738763f69145a"
         "571b242012fb7ae07fa9baac3df102e008b0e27988598881d920a9e64f5615cd"},
        {256, "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4",
         "f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d"
         "39f23369a9d9bacfa530e26304231461b2eb05e2c39be9fcda6c19078c6a9d1b"},
    };
    for (const cbc_path& path : cbc_paths()) {
        for (auto& c : cases) {
            aes_context enc, dec;
            aes_setup(enc, c.bits, 0);
            // The iv is left empty here, since the path functions take theirs through a pointer.
            aes_set_encrypt_key(enc, from_hex(c.key), str());
            aes_setup(dec, c.bits, 0);
            aes_set_decrypt_key(dec, from_hex(c.key), str());
            std::vector<uint8_t> iv = bytes_of(from_hex(iv_38a));
            std::vector<uint8_t> data = bytes_of(from_hex(plain_38a));
            std::vector<uint8_t> out(data.size());
            path.encrypt(enc, iv.data(), data.data(), out.data(), 4);
            EXPECT_EQ(hex_of(out), c.cipher) << path.name << " " << c.bits;
            EXPECT_EQ(hex_of(iv), std::string(c.cipher).substr(96)) << path.name << " " << c.bits;
            // Enciphering has replaced iv with the last ciphertext block, so the starting value
            // must be restored before deciphering.
            iv = bytes_of(from_hex(iv_38a));
            // Input and output are the same buffer. Each plaintext block needs the ciphertext
            // block before it, so an implementation has to save that block before writing over it.
            path.decrypt(dec, iv.data(), out.data(), out.data(), 4);
            EXPECT_EQ(hex_of(out), plain_38a) << path.name << " " << c.bits;
        }
    }
    const int sizes[] = {128, 192, 256};
    for (int round = 0; round < 60; round++) {
        // 3 and 20 have no common factor, so the 60 rounds meet each pairing of key size and block
        // count 0 to 19 exactly once. Round 41, for example, takes 256 bits (41 % 3 = 2) and 1
        // block (41 % 20 = 1).
        int bits = sizes[round % 3], blocks = round % 20;
        str key = random_bytes(bits / 8), iv = random_bytes(16);
        std::vector<uint8_t> data = bytes_of(random_bytes(16 * blocks));
        aes_context enc, dec;
        aes_setup(enc, bits, 0);
        aes_set_encrypt_key(enc, key, iv);
        aes_setup(dec, bits, 0);
        aes_set_decrypt_key(dec, key, iv);
        std::string expected_cipher, expected_iv;
        for (const cbc_path& path : cbc_paths()) {
            // The extra byte keeps the output vector non-empty when the round has zero blocks. It
            // is dropped again after the call, so that the comparison sees just the ciphertext.
            std::vector<uint8_t> v = bytes_of(iv), out(data.size() + 1);
            path.encrypt(enc, v.data(), data.data(), out.data(), blocks);
            out.pop_back();
            // The portable path comes first and supplies the reference that the instructions are
            // compared with.
            if (expected_cipher.empty()) {
                expected_cipher = hex_of(out);
                expected_iv = hex_of(v);
            }
            EXPECT_EQ(hex_of(out), expected_cipher) << path.name << " " << bits << " " << blocks;
            EXPECT_EQ(hex_of(v), expected_iv) << path.name;
            // Back to the starting iv, as the encrypt call has moved v on.
            v = bytes_of(iv);
            path.decrypt(dec, v.data(), out.data(), out.data(), blocks);
            EXPECT_EQ(hex_of(out), hex_of(data)) << path.name << " " << bits << " " << blocks;
        }
    }
}

TEST(aes, partial_input_and_bad_sizes) {
    str key = from_hex("2b7e151628aed2a6abf7158809cf4f3c");
    // CBC drops a trailing partial block and keeps the second block as iv.
    aes_context cbc;
    aes_setup(cbc, 128, 0);
    aes_set_encrypt_key(cbc, key, from_hex(iv_38a));
    // 40 bytes are two whole blocks and 8 bytes over, hence the 32 bytes of output.
    str out = aes_encrypt(cbc, str_left(from_hex(plain_38a), 40));
    EXPECT_EQ(str_length(out), 32);
    EXPECT_EQ(to_hex(cbc.iv), to_hex(str_from(out, 16)));

    // CFB keeps the length; both key functions decrypt it.
    aes_context cfb;
    aes_setup(cfb, 128, 1);
    aes_set_encrypt_key(cfb, key, from_hex(iv_38a));
    str five = aes_encrypt(cfb, str("hello"));
    EXPECT_EQ(to_hex(five), "389b0ba0f6");  // first bytes of the keystream XOR "hello"
    for (int use_decrypt_key = 0; use_decrypt_key < 2; use_decrypt_key++) {
        // A new context for each pass, so that both start from the original iv and not from a
        // chain already advanced.
        aes_context d;
        aes_setup(d, 128, 1);
        if (use_decrypt_key)
            aes_set_decrypt_key(d, key, from_hex(iv_38a));
        else
            aes_set_encrypt_key(d, key, from_hex(iv_38a));
        EXPECT_EQ(text_of(aes_decrypt(d, five)), "hello");
    }

    // Empty input, and a context without a valid key size, give nothing.
    EXPECT_TRUE(str_is_empty(aes_encrypt(cfb, str())));
    aes_context bad;
    aes_setup(bad, 100, 0);
    // Zero rounds marks a context whose key size was refused. The calls that follow must cope with
    // it.
    EXPECT_EQ(bad.rounds, 0);
    // Setting a good 16-byte key afterwards must not make the context usable.
    aes_set_encrypt_key(bad, key, from_hex(iv_38a));
    EXPECT_TRUE(str_is_empty(aes_encrypt(bad, from_hex(plain_38a))));
    EXPECT_TRUE(str_is_empty(aes_encrypt_block(bad, key)));
}

}  // namespace crypto_aes
}  // namespace
