// "$6$" hashing: the published SHA-crypt vectors, the setting forms, round
// counts out of range, and the hash-and-check pair.
#include "crypto/sha512_crypt.h"

#include <gtest/gtest.h>

#include "crypto_test_util.h"
#include "support/hex.h"

namespace {
namespace crypto_sha512_crypt {

// Checks sha512_crypt against fixed results, then against itself over several ways to write one
// setting, and last the pair that makes and checks stored hashes. A setting holds an optional
// round count and a salt. The result starts with the same parts, so it can serve as a setting in
// turn, which is how a password is compared with a stored hash.
TEST(sha512_crypt, published_vectors) {
    const struct {
        const char* setting;
        const char* password;
        const char* hash;
    } cases[] = {
        {"$6$saltstring", "Hello world!",
         "$6$saltstring$svn8UoSVapNtMuq1ukKS4tPQd8iKwSMHWjl/"
         "O817G3uBnIFNjnQJuesI68u4OTLiBFdcbYEdFCoEOfaS35inz1"},
        {"$6$rounds=10000$saltstringsaltstring", "Hello world!",
         "$6$rounds=10000$saltstringsaltst$OW1/O6BYHV6BcXZu8QVeXbDWra3Oeqh0sbHbbMCVNSnCM/"
         "UrjmM0Dp8vOuZeHBy/YTBmSK6H9qs/y3RnOaw5v."},
        {"$6$rounds=5000$toolongsaltstring", "This is just a test",
         "$6$rounds=5000$toolongsaltstrin$"
         "lQ8jolhgVRVhY4b5pZKaysCLi0QBxGoNeKQzQ3glMhwllF7oGDZxUhx1yxdYcz/e1JSbq3y6JMxxl8audkUEm0"},
        {"$6$rounds=1400$anotherlongsaltstring",
         "a very much longer text to encrypt.  This one even stretches over morethan one line.",
         "$6$rounds=1400$anotherlongsalts$POfYwTEok97VWcjxIiSOjiykti.o/"
         "pQs.wPvMxQ6Fm7I6IoYN3CmLs66x9t0oSwbtEW7o7UmJEiDwGqd8p4ur1"},
        {"$6$rounds=77777$short", "we have a short salt string but not a short password",
         "$6$rounds=77777$short$WuQyW2YR.hBNpjjRhpYD/"
         "ifIw05xdfeEyQoMxIXbkvr0gge1a1x3yRULJ5CCaUeOxFmtlcGZelFl5CxtgfiAc0"},
        {"$6$rounds=123456$asaltof16chars..", "a short string",
         "$6$rounds=123456$asaltof16chars..$BtCwjqMJGx5hrJhZywWvt0RLE8uZ4oPwcelCjmw2kSYu."
         "Ec6ycULevoBK25fs2xXgMNrCzIMVcgEJAstJeonj1"},
    };
    for (auto& c : cases) {
        // Only 16 salt characters count: saltstringsaltstring comes back as saltstringsaltst. A
        // count named in the setting is printed, even the default 5000.
        EXPECT_EQ(text_of(sha512_crypt(str(c.password), str(c.setting))), c.hash) << c.setting;
        // A whole earlier result as the setting reproduces it.
        EXPECT_EQ(text_of(sha512_crypt(str(c.password), str(c.hash))), c.hash) << c.setting;
    }
}

TEST(sha512_crypt, setting_forms_and_rounds) {
    std::string plain = text_of(sha512_crypt(str("pw"), str("$6$saltsalt")));
    EXPECT_EQ(text_of(sha512_crypt(str("pw"), str("saltsalt"))), plain);  // bare salt
    // The 64 digest bytes make 86 characters: 21 groups of 3 bytes give 84, and the last byte
    // gives 2.
    EXPECT_EQ(plain.size(), 3 + 8 + 1 + 86u);
    // Counts outside 1000..999999999 are ignored and not printed.
    for (const char* setting :
         {"$6$rounds=999$saltsalt", "$6$rounds=1000000000$saltsalt", "$6$rounds=abc$saltsalt"}) {
        // Equality with plain also shows that the salt is read from behind the ignored count, so
        // rounds=abc is not taken for the salt itself.
        EXPECT_EQ(text_of(sha512_crypt(str("pw"), str(setting))), plain) << setting;
    }
    // Empty password and empty salt still give a result.
    std::string empty = text_of(sha512_crypt(str(), str("$6$")));
    EXPECT_EQ(empty.substr(0, 4), "$6$$");
    EXPECT_EQ(empty.size(), 4 + 86u);
    // The low six bits are written first: 63 is the last character of the alphabet, z, then 0 is
    // the first, a dot. The count 2 stops it there.
    EXPECT_EQ(text_of(crypt_encode_24bit(0, 0, 63, 2)), "z.");
}

TEST(sha512_crypt, make_and_check) {
    str a = make_password_hash(str("secret"));
    str b = make_password_hash(str("secret"));
    EXPECT_NE(text_of(a), text_of(b));  // fresh salts
    EXPECT_EQ(text_of(str_left(a, 3)), "$6$");
    EXPECT_EQ(str_length(a), 3 + 16 + 1 + 86);
    EXPECT_TRUE(check_password_hash(str("secret"), a));
    EXPECT_FALSE(check_password_hash(str("Secret"), a));
    EXPECT_FALSE(check_password_hash(str("secret"), str("secret")));  // not a $6$ hash
    // 40 characters keep the prefix, the whole salt and its $, and 20 of the 86 digest characters.
    // A matching beginning must not pass as a match.
    EXPECT_FALSE(check_password_hash(str("secret"), str_left(a, 40)));
}

}  // namespace crypto_sha512_crypt
}  // namespace
