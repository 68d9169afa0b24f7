// "$6$" hashes agree with openssl passwd -6 over a table of salts and passwords.
#include <gtest/gtest.h>

#include "crypto/sha512_crypt.h"
#include "crypto_test_util.h"
#include "support/hex.h"

namespace {
namespace crypto_sha512_crypt_peer {

// Puts each password and salt through sha512_crypt and through the openssl command, and compares
// the two strings. Both values reach the command by way of a shell, so quote makes each a single
// literal word: it wraps the text in single quotes, and an inner quote closes them, adds an
// escaped quote and opens them again.
std::string quote(const std::string& s) {
    std::string out = "'";
    for (char c : s) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

TEST(sha512_crypt_peer, agrees_with_openssl_passwd) {
    const struct {
        const char* salt;
        const char* password;
    } cases[] = {
        {"a", "x"},
        {"0123456789abcdef", "correct horse battery staple"},
        {"./ABCxyz", "p\xc3\xa4ssw\xc3\xb6rd"},
        {"saltsaltsaltsaltEXTRA", "cut to sixteen"},
        {"rounds=2000$Xy12", "with a round count"},
        {"q9", "LLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLL"},
        {"Zz", "a password that is longer than sixty-four bytes, crossing the block of B"},
    };
    for (auto& c : cases) {
        std::string ours = text_of(sha512_crypt(str(c.password), str(c.salt)));
        // Unquoted, the $Xy12 in one of the salts would be expanded by the shell as a variable.
        std::string theirs = run_command("openssl passwd -6 -salt " + quote(c.salt) + " " +
                                         quote(c.password) + " 2>/dev/null");
        // The command ends its line with a newline, which is not part of the hash.
        while (!theirs.empty() && (theirs.back() == '\n' || theirs.back() == '\r'))
            theirs.pop_back();
        EXPECT_EQ(ours, theirs) << c.salt;
    }
}

}  // namespace crypto_sha512_crypt_peer
}  // namespace
