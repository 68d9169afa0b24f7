// RSA against the openssl command: keys made by openssl sign, decrypt and
// verify with this code exactly as openssl does, in both directions.
#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "base/random.h"
#include "crypto/rsa.h"
#include "crypto/sha256.h"
#include "crypto_test_util.h"
#include "support/hex.h"

namespace {
namespace crypto_rsa_peer {

// The numbers of a key from "openssl rsa -text": name to big-endian bytes.
std::map<std::string, str> key_numbers(const std::string& pem_path) {
    std::map<std::string, str> numbers;
    std::istringstream text(run_command("openssl rsa -noout -text -in " + pem_path));
    std::string line, current;
    while (std::getline(text, line)) {
        if (line.empty()) continue;
        if (line[0] != ' ') {
            current = line.substr(0, line.find(':'));
            if (current == "publicExponent") {
                size_t open = line.find("(0x");
                std::string hex = line.substr(open + 3, line.find(')') - open - 3);
                if (hex.size() % 2) hex = "0" + hex;
                numbers[current] = from_hex(hex.c_str());
            }
            continue;
        }
        std::string hex;
        for (char c : line)
            if (isxdigit((unsigned char)c)) hex += c;
        str_append(numbers[current], from_hex(hex.c_str()));
    }
    return numbers;
}

class rsa_peer : public ::testing::TestWithParam<int> {
  protected:
    void SetUp() override {
        folder = make_temp_folder();
        pem = folder + "/key.pem";
        run_command("openssl genrsa -traditional -out " + pem + " " + std::to_string(GetParam()) +
                    " 2>/dev/null");
        auto n = key_numbers(pem);
        rsa_set_private_key(key, n["privateExponent"], n["publicExponent"], n["modulus"],
                            n["prime1"], n["prime2"]);
    }
    void TearDown() override { remove_folder(folder); }

    // Runs "openssl" with the arguments, in which {in} and {out} name the files.
    str openssl_bytes(std::string arguments, const str& input) {
        write_text(folder + "/in.bin", text_of(input));
        arguments.replace(arguments.find("{in}"), 4, folder + "/in.bin");
        arguments.replace(arguments.find("{out}"), 5, folder + "/out.bin");
        run_command("openssl " + arguments + " 2>/dev/null");
        str out = from_std(read_text(folder + "/out.bin"));
        remove((folder + "/out.bin").c_str());
        return out;
    }
    std::string folder, pem;
    rsa_key key;
};

TEST_P(rsa_peer, signatures_and_decryption_agree) {
    int k = GetParam() / 8;
    ASSERT_EQ(rsa_block_size(key), k);
    str e = to_bytes(key.public_exponent, 0), n = to_bytes(key.modulus, 0);
    for (int round = 0; round < 3; round++) {
        // Type-1 signatures of raw data (openssl takes at most 64 bytes) are
        // deterministic: byte for byte equal.
        str data = random_bytes(round == 0 ? 36 : int(random_range(1, 65)));
        str theirs = openssl_bytes("pkeyutl -sign -inkey " + pem + " -in {in} -out {out}", data);
        EXPECT_EQ(to_hex(rsa_sign(key, data)), to_hex(theirs));
        EXPECT_TRUE(rsa_verify(e, n, theirs, data));

        // openssl encrypts, this code decrypts.
        str secret = random_bytes(48);
        str encrypted =
            openssl_bytes("pkeyutl -encrypt -inkey " + pem + " -in {in} -out {out}", secret);
        EXPECT_EQ(to_hex(rsa_decrypt_secret(key, encrypted, 48, str())), to_hex(secret));
        str block = rsa_decrypt(key, encrypted);
        EXPECT_EQ(str_length(block), k - 1);
        EXPECT_EQ(to_hex(str_right(block, 48)), to_hex(secret));

        // This code encrypts a type-2 block, openssl decrypts it.
        str pad = random_bytes(k - 3 - 48);
        for (int i = 0; i < str_length(pad); i++)
            if (str_char_at(pad, i) == 0) str_set_char_at(pad, i, 1);
        str ours = rsa_public(key, str_bytes(0, 2) + pad + str_nul + secret);
        EXPECT_EQ(
            to_hex(openssl_bytes("pkeyutl -decrypt -inkey " + pem + " -in {in} -out {out}", ours)),
            to_hex(secret));

        // A SHA-256 signature opens to the DigestInfo encoding of the digest.
        str message = random_bytes(300);
        str signature = openssl_bytes("dgst -sha256 -sign " + pem + " -out {out} {in}", message);
        str opened = rsa_signature_block(e, n, signature);
        EXPECT_EQ(str_length(opened), k - 1);
        EXPECT_EQ(to_hex(str_right(opened, 51)),
                  "3031300d060960864801650304020105000420" + to_hex(sha256(message)));
    }
}

INSTANTIATE_TEST_SUITE_P(key_sizes, rsa_peer, ::testing::Values(2048, 4096));

}  // namespace crypto_rsa_peer
}  // namespace
