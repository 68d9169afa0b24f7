// The body of a mailed call record, read back by Python's e-mail parser:
// no defects, the parts base64 and their texts as given, no transfer
// encoding on the multipart itself.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "interfaces/record_mail_send.h"
#include "support/shell.h"
#include "tests/interfaces/mail_fixture.h"

namespace {
namespace interfaces_record_mail_send {

TEST(RecordMailSend, MultipartReadsBackWithoutDefects) {
    scratch_dir dir;
    std::vector<record_mail_part> parts = {
        {str("text/plain;charset=\"us-ascii\""),
         str("From: <sip:201@example.com>\r\nTo: 0123\r\n") + str_repeat('x', 100) + str("\r\n")},
        {str("text/plain"), str("LocalMetrics:\r\nQualityEst:MOSCQ=4.1\r\n")}};
    str body = record_mail_body(str("b-test"), parts);
    std::ofstream("mail.eml", std::ios::binary)
        << "Content-Type: multipart/mixed;boundary=\"b-test\"\r\nSubject: CDR for call with "
           "0123\r\n\r\n"
        << text_of(body);
    EXPECT_EQ(run_command("/usr/bin/python3 -c 'import email, email.policy\n"
                          "m = email.message_from_binary_file(open(\"mail.eml\", \"rb\"), "
                          "policy=email.policy.default)\n"
                          "parts = list(m.iter_parts())\n"
                          "print(len(m.defects), len(parts), "
                          "[p[\"Content-Transfer-Encoding\"] for p in parts], "
                          "parts[0].get_content().count(100 * \"x\"), parts[1].get_content().split()[1], "
                          "m[\"Content-Transfer-Encoding\"])'"),
              "0 2 ['base64', 'base64'] 1 QualityEst:MOSCQ=4.1 None");
    // Base64 lines of 72 characters.
    size_t line = text_of(body).find("\r\n\r\n", text_of(body).find("base64"));
    ASSERT_NE(line, std::string::npos);
    EXPECT_EQ(text_of(body).find("\r\n", line + 4) - (line + 4), 72u);
}

}  // namespace interfaces_record_mail_send
}  // namespace
