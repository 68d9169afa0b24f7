#include "sip/sip_message_print.h"

#include <gtest/gtest.h>

#include <string>

#include "sip/address_placeholders.h"
#include "sip/sip_message.h"
#include "sip/sip_transport.h"
#include "support/hex.h"

namespace {
namespace sip_sip_message_print {

str short_header;
str read_setting(int index) {
    return index == setting_short_header ? short_header : str();
}

adr_port loopback() {
    adr_port a;
    a.ip = str("\x7f\x00\x00\x01", 4);
    a.port = 5060;
    return a;
}

transport_code transport(int code) {
    transport_code t;
    t.code = code;
    return t;
}

const char sdp_body[] =
    "v=0\r\no=- 1 1 IN IP4 {x-pre-adr}\r\ns=-\r\nc=IN IP4 {x-pre-adr}\r\nt=0 0\r\n"
    "m=audio 4000 RTP/SAVP 0\r\na=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:abcd\r\n";

sip_message invite() {
    sip_message m(str("INVITE"), sip_address(str("\"Al\" <sip:a@h>;tag=1")),
                  sip_address(str("<sip:b@h>")), str("c1"), str());
    uri_set(m.request_uri, str("sip:b@{x-pre-adr}"));
    m.cseq = 2;
    m.via.push_back(str("SIP/2.0/UDP {x-pre-adr}:{x-pre-port};branch=z9hG4bK-1"));
    m.route.emplace_back(str("<sip:p@h;lr>"));
    m.contact.emplace_back(str("<sip:a@{x-pre-adr}:{x-pre-port}>"));
    sip_message_add_header(m, str("Supported"), str("100rel"));
    m.expires = str("60");
    m.content_type = str("application/sdp");
    m.sdps.emplace_back(str(sdp_body));
    return m;
}

TEST(sip_message_print, header_order_and_expansion) {
    sip_setting_reader = read_setting;
    short_header = str("false");
    sip_message m = invite();
    std::string out = text_of(sip_message_print(m, loopback(), transport(1), 0));
    std::string body_start = "\r\n\r\n";
    size_t split = out.find(body_start);
    ASSERT_NE(split, std::string::npos);
    std::string head = out.substr(0, split + 2), body = out.substr(split + 4);
    EXPECT_EQ(head,
              "INVITE sip:b@127.0.0.1 SIP/2.0\r\n"
              "Via: SIP/2.0/UDP 127.0.0.1:5060;branch=z9hG4bK-1\r\n"
              "Route: <sip:p@h;lr>\r\n"
              "From: \"Al\" <sip:a@h>;tag=1\r\n"
              "To: <sip:b@h>\r\n"
              "Call-ID: c1\r\n"
              "CSeq: 2 INVITE\r\n"
              "Max-Forwards: 70\r\n"
              "Contact: <sip:a@127.0.0.1:5060>\r\n"
              "Supported: 100rel\r\n"
              "Expires: 60\r\n"
              "Content-Type: application/sdp\r\n"
              "Content-Length: " +
                  std::to_string(body.size()) + "\r\n");
    // Over UDP the SRTP key stays out and the profile falls back.
    EXPECT_EQ(body.find("crypto"), std::string::npos);
    EXPECT_NE(body.find("m=audio 4000 RTP/AVP 0"), std::string::npos);
    EXPECT_NE(body.find("c=IN IP4 "), std::string::npos);

    // The key travels only over TLS, also in a response.
    std::string tls = text_of(sip_message_print(m, loopback(), transport(3), 0));
    EXPECT_NE(tls.find("a=crypto:1"), std::string::npos);
    sip_message response(200, str("Ok"), m);
    response.sdps = m.sdps;
    std::string udp_response = text_of(sip_message_print(response, loopback(), transport(1), 0));
    EXPECT_EQ(udp_response.find("crypto"), std::string::npos);
    EXPECT_EQ(udp_response.find("Max-Forwards"), std::string::npos);
    sip_setting_reader = nullptr;
}

TEST(sip_message_print, compact_names_and_lengths) {
    sip_setting_reader = read_setting;
    short_header = str("TRUE");
    sip_message m = invite();
    m.record_route.emplace_back(str("<sip:rr@h;lr>"));
    m.path.emplace_back(str("<sip:pa@h;lr>"));
    std::string out = text_of(sip_message_print(m, loopback(), transport(1), 0));
    for (const char* line : {"\r\nv: ", "\r\nf: ", "\r\nt: ", "\r\ni: ", "\r\nm: ", "\r\nc: ",
                             "\r\nl: ", "\r\nRoute: ", "\r\nRecord-Route: ", "\r\nPath: ",
                             "\r\nCSeq: ", "\r\nMax-Forwards: ", "\r\nExpires: "})
        EXPECT_NE(out.find(line), std::string::npos) << line;
    short_header = str();

    sip_message empty(str("OPTIONS"), sip_address(str("<sip:a@h>")), sip_address(str("<sip:b@h>")),
                      str("c"), str());
    empty.max_forwards = 0;
    std::string bare = text_of(sip_message_print(empty, loopback(), transport(1), 0));
    EXPECT_NE(bare.find("Max-Forwards: 0\r\n"), std::string::npos);
    EXPECT_EQ(bare.find("Content-Type"), std::string::npos);
    EXPECT_EQ(bare.substr(bare.size() - 21), "Content-Length: 0\r\n\r\n");

    // Two Via values read from one line go out on two lines; a longer
    // expanded address changes the length.
    sip_message parsed{
        str("SIP/2.0 200 Ok\r\nVia: SIP/2.0/UDP a;branch=1, SIP/2.0/UDP b;branch=2\r\n"
            "Content-Type: text/plain\r\nContent-Length: 0\r\n\r\n")};
    parsed.bodies.push_back(str("x"));
    std::string two = text_of(sip_message_print(parsed, loopback(), transport(1), 0));
    EXPECT_NE(two.find("Via: SIP/2.0/UDP a;branch=1\r\nVia: SIP/2.0/UDP b;branch=2\r\n"),
              std::string::npos);
    EXPECT_NE(two.find("Content-Length: 1\r\n\r\nx"), std::string::npos);
    sip_setting_reader = nullptr;
}

TEST(sip_message_print, values_never_break_their_line) {
    // A user part read with %0D%0A and copied into a new URI text.
    uri from_outside{str("sip:1234%0D%0AVia%20evil@h")};
    str user = uri_user(from_outside);
    sip_message m(str("INVITE"), sip_address(str("<sip:a@h>")), sip_address(str("<sip:b@h>")),
                  str("c"), str());
    uri_set(m.request_uri, str("sip:") + user + str("@gw"));
    sip_message_add_header(m, str("X-Note"), str("one\r\nInjected: yes"));
    sip_message_add_header(m, str("X-Bare"), str("a\nb\rc"));
    m.contact.emplace_back(str("<sip:") + user + str("@gw>"));
    std::string out = text_of(sip_message_print(m, loopback(), transport(1), 0));
    EXPECT_EQ(out.find("\r\nVia evil"), std::string::npos);
    EXPECT_EQ(out.find("\r\nInjected"), std::string::npos);
    EXPECT_EQ(out.substr(0, out.find("\r\n")), "INVITE sip:1234Via evil@gw SIP/2.0");
    EXPECT_NE(out.find("X-Note: oneInjected: yes\r\n"), std::string::npos);
    EXPECT_NE(out.find("X-Bare: abc\r\n"), std::string::npos);
}

TEST(sip_message_print, no_control_bytes_in_the_header) {
    // NUL, ESC and BS are dropped like CR and LF; HTAB stays.
    sip_message request(str("OPTIONS"), sip_address(str("<sip:a@h>")),
                        sip_address(str("<sip:b@h>")), str("c"), str());
    sip_message m(200, str("OK\x1b[2J"), request);
    m.via.push_back(str("SIP/2.0/UDP h;branch=z9hG4bK1"));
    sip_message_add_header(m, str("X-Note"), str(std::string("a\0b\bc\td", 7).c_str(), 7));
    sip_address shown{str("<sip:u@h>")};
    sip_address_set_display(shown, str("A\rX-Evil: 1"));
    m.contact.push_back(shown);
    std::string out = text_of(sip_message_print(m, loopback(), transport(1), 0));
    EXPECT_EQ(out.substr(0, out.find("\r\n")), "SIP/2.0 200 OK[2J");
    EXPECT_NE(out.find(std::string("X-Note: abc\td\r\n")), std::string::npos);
    EXPECT_EQ(out.find("\r\nX-Evil"), std::string::npos);
    std::string head = out.substr(0, out.find("\r\n\r\n") + 2);
    for (char c : head)
        EXPECT_TRUE((unsigned char)c >= 0x20 || c == '\r' || c == '\n' || c == '\t') << int(c);
}

TEST(sip_message_print, multipart_parts_with_their_boundaries) {
    sip_message m(str("INVITE"), sip_address(str("<sip:a@h>;tag=1")), sip_address(str("<sip:b@h>")),
                  str("c"), str());
    m.content_type = str("multipart/mixed;boundary=xyz");
    m.sdps.emplace_back(
        str("v=0\r\no=- 1 1 IN IP4 h\r\ns=-\r\nc=IN IP4 h\r\nt=0 0\r\n"
            "m=audio 4000 RTP/AVP 0\r\n"));
    m.bodies.push_back(str("<presence/>"));
    m.body_types.push_back(str("application/pidf+xml"));
    std::string out = text_of(sip_message_print(m, loopback(), transport(1), 0));
    std::string body = out.substr(out.find("\r\n\r\n") + 4);
    EXPECT_EQ(body.find("--xyz\r\nContent-Type: application/sdp\r\n\r\nv=0\r\no=- 1 1"), 0u);
    EXPECT_NE(body.find("m=audio 4000 RTP/AVP 0\r\n\r\n--xyz\r\n"
                        "Content-Type: application/pidf+xml\r\n\r\n<presence/>\r\n--xyz--\r\n"),
              std::string::npos);
    EXPECT_NE(out.find("Content-Type: multipart/mixed;boundary=xyz\r\n"), std::string::npos);
    sip_message again{str(out.c_str())};
    ASSERT_EQ(again.sdps.size(), 1u);
    ASSERT_EQ(again.bodies.size(), 1u);
    EXPECT_EQ(text_of(again.bodies[0]), "<presence/>");
    EXPECT_TRUE(sdp_equals(again.sdps[0], m.sdps[0]));
}

TEST(sip_message_print, round_trip_of_torture_message) {
    const char wire[] =
        "INVITE sip:vivekg@chair-dnrc.example.com;unknownparam SIP/2.0\r\n"
        "TO :\r\n sip:vivekg@chair-dnrc.example.com ;   tag    = 1918181833n\r\n"
        "from   : \"J Rosenberg \\\\\\\"\"       <sip:jdrosen@example.com>\r\n  ;\r\n  tag = "
        "98asjd8\r\n"
        "Call-ID: wsinv.ndaksdj@192.0.2.1\r\ncseq: 0009\r\n  INVITE\r\n"
        "Via: SIP/2.0/UDP 192.0.2.2;branch=390skdjuw\r\nContent-Length: 0\r\n\r\n";
    sip_message m{str(wire)};
    std::string out = text_of(sip_message_print(m, loopback(), transport(1), 0));
    sip_message again{str(out.c_str())};
    EXPECT_EQ(text_of(sip_address_get_tag(again.to)), "1918181833n");
    EXPECT_EQ(text_of(sip_address_get_tag(again.from)), "98asjd8");
    EXPECT_EQ(text_of(sip_address_display(again.from)), "J Rosenberg \\\"");
    EXPECT_EQ(text_of(again.cseq_method), "INVITE");
    EXPECT_EQ(again.cseq, 9u);
    EXPECT_TRUE(uri_has_param(again.request_uri, "unknownparam"));
}

}  // namespace sip_sip_message_print
}  // namespace
