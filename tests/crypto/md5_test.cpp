// MD5: RFC 1321 test suite, streaming in pieces, NUL bytes, Digest response.
#include "crypto/md5.h"

#include <gtest/gtest.h>

#include "crypto_test_util.h"
#include "support/hex.h"

namespace {
namespace crypto_md5 {

const struct {
    const char* message;
    const char* digest;
} rfc1321[] = {
    {"", "d41d8cd98f00b204e9800998ecf8427e"},
    {"a", "0cc175b9c0f1b6a831c399e269772661"},
    {"abc", "900150983cd24fb0d6963f7d28e17f72"},
    {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
     "d174ab98d277d9f5a5611c2c9f419d9f"},
    {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "57edf4a22be3c955ac49da2e2107b67a"},
};

TEST(md5, rfc1321_suite_and_pieces) {
    for (auto& c : rfc1321) {
        EXPECT_EQ(text_of(md5_hex(str(c.message))), c.digest) << c.message;
        EXPECT_EQ(to_hex(md5(str(c.message))), c.digest) << c.message;
        // Fed in pieces of every size from 1 to 7 bytes.
        for (int piece = 1; piece < 8; piece++) {
            md5_context ctx;
            md5_init(ctx);
            str m(c.message);
            for (int pos = 0; pos < str_length(m); pos += piece)
                md5_update(ctx, str_substr(m, pos, piece));
            EXPECT_EQ(text_of(md5_final_hex(ctx)), c.digest) << c.message << " piece " << piece;
        }
    }
    // A NUL byte is data: "a\0b" differs from "a".
    EXPECT_EQ(text_of(md5_hex(str("a\0b", 3))), "70350f6027bce3713f6b76473084309b");
}

TEST(md5, digest_response) {
    str nonce("dcd98b7102dd2f0e8b11d0f600bfb0c093");
    str user("Mufasa"), realm("testrealm@host.com"), password("Circle Of Life");
    str method("GET"), uri("/dir/index.html");
    // The example of RFC 2617 section 3.5.
    EXPECT_EQ(text_of(digest_response(nonce, user, realm, password, method, uri, str("auth"),
                                     str("00000001"), str("0a4f113b"))),
              "6629fae49393a05397450978507c4ef1");
    // Without qop, nc and cnonce play no part.
    EXPECT_EQ(text_of(digest_response(nonce, user, realm, password, method, uri, str(),
                                     str("00000001"), str("0a4f113b"))),
              "670fd8c2df070c60b045671b8b24ff02");
    EXPECT_EQ(
        text_of(digest_response(nonce, user, realm, password, method, uri, str(), str(), str())),
        "670fd8c2df070c60b045671b8b24ff02");
}

}  // namespace crypto_md5
}  // namespace
