// The certificate folder: which files are read, which issuers are kept, and
// the DER reader's handling of cut-off input.
#include "crypto/certificate_folder.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "certificate_builder.h"
#include "crypto/rsa_keygen.h"
#include "crypto_test_util.h"
#include "support/hex.h"

namespace {
namespace crypto_certificate_folder {

// Fills a temporary certs folder with files that each differ in one respect, loads it, and checks
// which issuers arrive in the certificate_issuers map. The second test feeds der_read short
// buffers, where each call takes one element off the front and reports its tag.
TEST(certificate_folder, reads_issuers_of_cer_files) {
    rsa_key key;
    ASSERT_TRUE(rsa_generate_key(key, 1024));
    // One key serves as subject and signer, because these cases vary the issuer name, its string
    // type and the version.
    auto make = [&](const char* issuer, int tag, bool version3) {
        str name = der_name({{"\x55\x04\x0a", 19, "Org"}, {cn(), tag, issuer}});
        return build_certificate(cert_fields(der_name({{cn(), 19, "leaf"}}), name, version3), key,
                                 key);
    };
    std::string folder = make_temp_folder();
    ASSERT_EQ(mkdir((folder + "/certs").c_str(), 0700), 0);
    auto put = [&](const char* file, const str& data) {
        write_text(folder + "/certs/" + file, text_of(data));
    };
    put("one.cer", pem_block("CERTIFICATE", make("Issuer One", 19, true)));
    put("TWO.CER", str("text before\n") + pem_block("certificate", make("Issuer Two", 19, true)));
    put("three.pem", pem_block("CERTIFICATE", make("Issuer Three", 19, true)));
    put("four.cer", make("Issuer Four", 19, true));                                  // DER
    put("five.cer", pem_block("CERTIFICATE", make("Issuer Five", 19, false)));       // version 1
    put("six.cer", pem_block("CERTIFICATE", make("Issuer Six", 12, true)));          // UTF8String
    // The length byte 84 announces four more length bytes, 00 00 01 00, so 256 bytes of content
    // should follow, but the data ends there.
    put("seven.cer", pem_block("CERTIFICATE", str("\x30\x84\x00\x00\x01\x00", 6)));  // cut off

    char cwd[4096];
    ASSERT_TRUE(getcwd(cwd, sizeof cwd));
    // The loader takes no path, so the test has to make the folder's parent the current directory.
    // It goes back before the folder is removed.
    ASSERT_EQ(chdir(folder.c_str()), 0);
    load_certificate_folder();
    ASSERT_EQ(chdir(cwd), 0);
    remove_folder(folder);

    // Just the first two files count. The other extension, the bare DER, version 1, the UTF8String
    // issuer and the cut-off data each keep a file out.
    EXPECT_EQ(certificate_issuers.size(), 2u);
    ASSERT_TRUE(certificate_issuers.count(str("Issuer One")));
    EXPECT_TRUE(certificate_issuers.count(str("Issuer Two")));
    str expected = der_name({{"\x55\x04\x0a", 19, "Org"}, {cn(), 19, "Issuer One"}});
    // The key is the common name alone, while the value is the whole encoded Name, with the
    // organization in it.
    EXPECT_EQ(to_hex(certificate_issuers[str("Issuer One")]), to_hex(expected));
}

TEST(certificate_folder, der_read_edges) {
    int tag = 0;
    str buffer = str("\x04\x02\x61\x62\x30\x00", 6);
    EXPECT_EQ(text_of(der_read(buffer, tag)), "ab");
    EXPECT_EQ(tag, 4);
    // An empty SEQUENCE returns the same empty string as a failed read, so the tag is checked too.
    EXPECT_TRUE(str_is_empty(der_read(buffer, tag)));
    EXPECT_EQ(tag, 0x30);
    EXPECT_TRUE(str_is_empty(buffer));
    str cut = str("\x04\x05\x61", 3);  // content shorter than its length
    EXPECT_TRUE(str_is_empty(der_read(cut, tag)));
    // Broken input empties the buffer, so a loop that reads until nothing is left will end.
    EXPECT_TRUE(str_is_empty(cut));
    str tiny = str("\x04", 1);
    EXPECT_TRUE(str_is_empty(der_read(tiny, tag)));
    EXPECT_TRUE(str_is_empty(tiny));
}

}  // namespace crypto_certificate_folder
}  // namespace
