// Messages of the server half as the control half reads them: escaped
// values, optional children left out, the certificate's line breaks.
#include "link/server_messages.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/link/posted_bodies.h"

namespace {
namespace link_server_messages {

TEST(server_messages, black_list_adr) {
    drain();
    srv_post_black_list_adr(str("[2001:db8::1]:5060"), true, str("1"), str("Too many <failures>"));
    EXPECT_EQ(body_of_next(),
              "<sns:BlackListAdr><Adr>[2001:db8::1]:5060</Adr><State>true</State>"
              "<Reason>1</Reason><Body>Too many &lt;failures&gt;</Body></sns:BlackListAdr>");
    srv_post_black_list_adr(str("10.0.0.1:0"), false, str(), str());
    EXPECT_EQ(body_of_next(),
              "<sns:BlackListAdr><Adr>10.0.0.1:0</Adr><State>false</State></sns:BlackListAdr>");
}

TEST(server_messages, rejected_certificate) {
    drain();
    std::string der(100, '\xAB');
    srv_post_report_rejected_certificate(str("a&b"), str("rc"), str(der.data(), int(der.size())));
    std::string body = body_of_next();
    EXPECT_EQ(body.rfind("<sns:ReportRejectedCertificate><Subject>a&amp;b</Subject><Type>rc</Type>"
                         "<Certificate>---BEGIN CERTIFICATE---\r\n",
                         0),
              0u)
        << body;
    // 100 bytes are 136 Base64 characters: one line of 72, one of 64.
    size_t first = body.find("CERTIFICATE---\r\n") + 16;
    size_t line_end = body.find("\r\n", first);
    EXPECT_EQ(line_end - first, 72u);
    size_t second_end = body.find("\r\n", line_end + 2);
    EXPECT_EQ(second_end - line_end - 2, 64u);
    EXPECT_NE(body.find("\r\n---END CERTIFICATE---\r\n</Certificate>"), std::string::npos);
}

}  // namespace link_server_messages
}  // namespace
