// Digests, HMACs and the TLS P_hash expansions agree with the openssl command
// on random inputs whose lengths cross the padding boundaries.
#include <gtest/gtest.h>

#include "base/random.h"
#include "crypto/hmac.h"
#include "crypto/md4.h"
#include "crypto/md5.h"
#include "crypto/sha1.h"
#include "crypto/sha256.h"
#include "crypto/sha512.h"
#include "crypto_test_util.h"
#include "support/hex.h"

namespace {
namespace crypto_digest_peer {

// Compares the digests, HMACs and P_hash expansions with the openssl command on random data that
// is new in each run. Digest and HMAC input goes through a file in a scratch folder made for each
// test, while secrets, seeds and HMAC keys go on the command line. The printed hex is brought into
// the form of to_hex before the comparison. Error output is dropped, so an openssl that is missing
// or lacks an algorithm shows up as an empty expected value.
class digest_peer : public ::testing::Test {
  protected:
    void SetUp() override { folder = make_temp_folder(); }
    void TearDown() override { remove_folder(folder); }

    // The first word of the output of an openssl command over a file holding data.
    std::string openssl(const std::string& arguments, const str& data) {
        std::string path = folder + "/input";
        write_text(path, text_of(data));
        std::string out = run_command("openssl " + arguments + " " + path + " 2>/dev/null");
        // With -r the digest comes first and the file name after a space, so the cut leaves the
        // hex alone.
        return out.substr(0, out.find_first_of(" \n"));
    }
    std::string openssl_hmac(const std::string& digest, const std::string& key_option,
                             const str& data) {
        std::string path = folder + "/input";
        write_text(path, text_of(data));
        std::string out = run_command("openssl mac -digest " + digest + " -macopt " + key_option +
                                      " -in " + path + " HMAC 2>/dev/null");
        std::string hex;
        // Keeps only the hex digits, in lower case, so line ends and letter case do not matter.
        // The cast is needed because isxdigit is undefined for negative char values.
        for (char ch : out)
            if (isxdigit((unsigned char)ch)) hex += char(tolower(ch));
        return hex;
    }
    std::string folder;
};

// Gives SHA-1 the exact signature that the function pointers in the table ask for.
str sha1_str(const str& m) {
    return sha1(m);
}

TEST_F(digest_peer, digests_on_random_inputs) {
    // The MD4 row names the default provider as well, because openssl no longer loads it by itself
    // once another provider is named.
    struct {
        const char* name;
        str (*fn)(const str&);
    } algorithms[] = {
        {"-md5", md5},       {"-md4 -provider legacy -provider default", md4},
        {"-sha1", sha1_str}, {"-sha256", sha256},
        {"-sha512", sha512},
    };
    // MD5, MD4, SHA-1 and SHA-256 pad with one byte and an 8-byte length in 64-byte blocks, so 55
    // bytes still fit one block and 56 need a second. SHA-512 has 128-byte blocks and a 16-byte
    // length, which puts the same step between 111 and 112.
    for (int length : {0, 1, 55, 56, 63, 64, 65, 111, 112, 119, 120, 127, 128, 129, 1000, 4099}) {
        str data = random_bytes(length);
        for (auto& a : algorithms) {
            EXPECT_EQ(to_hex(a.fn(data)), openssl(std::string("dgst -r ") + a.name, data))
                << a.name << " length " << length;
        }
    }
}

TEST_F(digest_peer, hmac_and_p_hash_on_random_inputs) {
    // Both digests have 64-byte blocks: a key of 64 bytes is used as it is, one of 65 is hashed
    // first.
    for (int key_length : {0, 7, 20, 64, 65, 200}) {
        str key = random_bytes(key_length);
        str data = random_bytes(int(random_range(0, 300)));
        std::string key_option = key_length ? "hexkey:" + to_hex(key) : std::string("key:");
        for (const char* digest : {"SHA1", "MD5"}) {
            std::string out = openssl_hmac(std::string(digest), key_option, data);
            str mac = std::string(digest) == "SHA1" ? hmac_sha1(key, data) : hmac_md5(key, data);
            EXPECT_EQ(to_hex(mac), out) << digest << " key " << key_length;
        }
    }
    // P_hash over one digest is what openssl's TLS1-PRF gives for that digest;
    // the TLS 1.0 PRF itself is P_MD5 over the first half of the secret XOR
    // P_SHA-1 over the second.
    for (int length : {1, 20, 21, 48, 104}) {
        str secret = random_bytes(48);
        str seed = random_bytes(64);
        std::string kdf = "kdf -keylen " + std::to_string(length) +
                          " -kdfopt hexsecret:" + to_hex(secret) +
                          " -kdfopt hexseed:" + to_hex(seed) + " -kdfopt digest:";
        auto run_kdf = [&](const char* digest) {
            std::string out = run_command("openssl " + kdf + digest + " TLS1-PRF 2>/dev/null");
            std::string hex;
            for (char ch : out)
                if (isxdigit((unsigned char)ch)) hex += char(tolower(ch));
            return hex;
        };
        EXPECT_EQ(to_hex(str_left(p_sha1(secret, seed, length), length)), run_kdf("SHA1"))
            << length;
        EXPECT_EQ(to_hex(str_left(p_md5(secret, seed, length), length)), run_kdf("MD5")) << length;
        // The 48-byte secret splits into two halves of 24 bytes; with an odd length the halves
        // would have to share the middle byte.
        str prf = str_xor(str_left(p_md5(str_left(secret, 24), seed, length), length),
                          str_left(p_sha1(str_from(secret, 24), seed, length), length));
        EXPECT_EQ(to_hex(prf), run_kdf("MD5-SHA1")) << length;
    }
}

}  // namespace crypto_digest_peer
}  // namespace
