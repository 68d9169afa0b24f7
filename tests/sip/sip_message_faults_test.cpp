// What the parser says of the torture messages of RFC 4475 and RFC 5118
// (tests/sip/rfc4475, tests/sip/rfc5118, line ends CRLF) and of hostile
// messages: the valid ones parse with the right fields and print back to a
// text that parses the same; every invalid one gets the fault a transport
// answers with 400 or 505.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "net/ip_address.h"
#include "names/char_classes.h"
#include "sip/sip_message.h"
#include "sip/sip_message_print.h"
#include "support/hex.h"
#include "support/paths.h"

namespace {
namespace sip_sip_message_faults {

std::string fixture(const std::string& name) {
    std::ifstream f(std::string(source_dir()) + "/tests/sip/" + name, std::ios::binary);
    EXPECT_TRUE(f.good()) << name;
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

transport_code udp() {
    transport_code t;
    t.code = 1;
    return t;
}

sip_message received(const std::string& text, int transport = 1) {
    sip_message m;
    transport_code t;
    t.code = transport;
    sip_message_parse_received(m, str(text.data(), int(text.size())), t);
    return m;
}

std::string print(sip_message& m) {
    adr_port to;
    to.ip = str("\xc0\x00\x02\x14", 4);
    to.port = 5060;
    return text_of(sip_message_print(m, to, udp(), 0));
}

std::string branch(const str& via) {
    return text_of(find_param_value(str_rest(via, 1, ';'), "branch", ';'));
}

// What must survive printing and parsing again.
void expect_same(sip_message& a, sip_message& b, const std::string& name) {
    EXPECT_EQ(a.request, b.request) << name;
    EXPECT_EQ(text_of(a.method), text_of(b.method)) << name;
    EXPECT_EQ(a.status, b.status) << name;
    EXPECT_TRUE(uri_equals(a.request_uri, b.request_uri)) << name;
    EXPECT_EQ(text_of(a.call_id), text_of(b.call_id)) << name;
    EXPECT_EQ(a.cseq, b.cseq) << name;
    EXPECT_EQ(text_of(a.cseq_method), text_of(b.cseq_method)) << name;
    EXPECT_EQ(text_of(sip_address_get_tag(a.from)), text_of(sip_address_get_tag(b.from))) << name;
    EXPECT_EQ(text_of(sip_address_get_tag(a.to)), text_of(sip_address_get_tag(b.to))) << name;
    ASSERT_EQ(a.via.size(), b.via.size()) << name;
    for (size_t i = 0; i < a.via.size(); i++)
        EXPECT_EQ(branch(a.via[i]), branch(b.via[i])) << name;
    ASSERT_EQ(a.bodies.size(), b.bodies.size()) << name;
    for (size_t i = 0; i < a.bodies.size(); i++)
        EXPECT_EQ(text_of(a.bodies[i]), text_of(b.bodies[i])) << name;
    ASSERT_EQ(a.sdps.size(), b.sdps.size()) << name;
    for (size_t i = 0; i < a.sdps.size(); i++)
        EXPECT_TRUE(sdp_equals(a.sdps[i], b.sdps[i])) << name;
}

TEST(sip_message_faults, valid_torture_messages_parse_and_print_back) {
    const char* valid[] = {
        "rfc4475/wsinv",
        "rfc4475/intmeth",
        "rfc4475/esc01",
        "rfc4475/escnull",
        "rfc4475/esc02",
        "rfc4475/lwsdisp",
        "rfc4475/longreq",
        "rfc4475/dblreq",
        "rfc4475/semiuri",
        "rfc4475/transports",
        "rfc4475/multibody01",
        "rfc4475/unreason",
        "rfc4475/noreason",
        "rfc5118/ipv6-good",
        "rfc5118/port-ambiguous",
        "rfc5118/port-unambiguous",
        "rfc5118/via-received-param-with-delim",
        "rfc5118/via-received-param-no-delim",
        "rfc5118/ipv6-in-sdp",
        "rfc5118/mult-ip-in-header",
        "rfc5118/mult-ip-in-sdp",
        "rfc5118/ipv4-mapped-ipv6",
        "rfc5118/ipv6-bug-abnf-3-colons",
        "rfc5118/ipv6-correct-abnf-2-colons",
    };
    for (const char* name : valid) {
        sip_message m = received(fixture(name));
        EXPECT_EQ(m.fault, sip_fault::none) << name << ": " << text_of(sip_fault_reason(m));
        EXPECT_EQ(sip_fault_status(m), 0) << name;
        std::string printed = print(m);
        std::string head = printed.substr(0, printed.find("\r\n\r\n"));
        for (size_t at = 0; at < head.size();) {
            size_t end = head.find("\r\n", at);
            if (end == std::string::npos) end = head.size();
            EXPECT_LT(first_control_byte(head.data() + at, int(end - at), true), 0) << name;
            at = end + 2;
        }
        sip_message again = received(printed);
        EXPECT_EQ(again.fault, sip_fault::none)
            << name << ": " << text_of(sip_fault_reason(again)) << "\n"
            << printed;
        expect_same(m, again, name);
    }
}

TEST(sip_message_faults, valid_torture_messages_read_right) {
    sip_message wsinv = received(fixture("rfc4475/wsinv"));
    EXPECT_EQ(text_of(sip_address_get_tag(wsinv.to)), "1918181833n");
    EXPECT_EQ(wsinv.max_forwards, 68);
    EXPECT_EQ(wsinv.cseq, 9u);
    ASSERT_EQ(wsinv.via.size(), 3u);
    EXPECT_EQ(branch(wsinv.via[1]), "z9hG4bK9ikj8");
    EXPECT_EQ(text_of(sip_address_get_param(wsinv.contact[0], "q")), "0.33");

    sip_message intmeth = received(fixture("rfc4475/intmeth"));
    EXPECT_EQ(text_of(intmeth.method), "!interesting-Method0123456789_*+`.%indeed'~");
    EXPECT_EQ(text_of(intmeth.call_id), "intmeth.word%ZK-!.*_+'@word`~)(><:\\/\"][?}{");
    EXPECT_EQ(intmeth.max_forwards, 255);
    EXPECT_EQ(text_of(sip_address_get_tag(intmeth.from)), "_token~1'+`*%!-.");
    // The quoted control bytes of the display name are never printed.
    EXPECT_EQ(print(intmeth).find('\x07'), std::string::npos);

    sip_message escnull = received(fixture("rfc4475/escnull"));
    EXPECT_EQ(text_of(uri_user(sip_address_uri(escnull.to))), std::string("null-\0-null", 11));
    EXPECT_NE(print(escnull).find("sip:%00@host5.example.com"), std::string::npos);

    sip_message esc01 = received(fixture("rfc4475/esc01"));
    EXPECT_EQ(text_of(uri_user(esc01.request_uri)), "sips:user@example.com");
    EXPECT_EQ(text_of(uri_host(esc01.request_uri)), "example.net");

    // A datagram's bytes after Content-Length are not read (RFC 3261 18.3).
    sip_message dblreq = received(fixture("rfc4475/dblreq"));
    EXPECT_EQ(text_of(dblreq.method), "REGISTER");
    EXPECT_TRUE(dblreq.bodies.empty() && dblreq.sdps.empty());

    sip_message semiuri = received(fixture("rfc4475/semiuri"));
    EXPECT_EQ(text_of(uri_user(semiuri.request_uri)), "user;par=u@example.net");
    EXPECT_EQ(uri_param_count(semiuri.request_uri), 0);

    sip_message longreq = received(fixture("rfc4475/longreq"));
    EXPECT_EQ(longreq.via.size(), 34u);
    EXPECT_EQ(text_of(uri_port(sip_address_uri(longreq.to))), "6000");

    // The binary part keeps its NUL bytes; the message keeps its type.
    sip_message mpart = received(fixture("rfc4475/multibody01"));
    ASSERT_EQ(mpart.bodies.size(), 2u);
    EXPECT_EQ(text_of(mpart.bodies[0]), "Hello");
    EXPECT_EQ(str_length(mpart.bodies[1]), 342);
    EXPECT_EQ(text_of(mpart.body_types[1]), "application/octet-stream");
    EXPECT_EQ(text_of(mpart.content_type), "multipart/mixed;boundary=7a9cbec02ceef655");

    sip_message noreason = received(fixture("rfc4475/noreason"));
    EXPECT_EQ(noreason.status, 100);
    EXPECT_EQ(text_of(noreason.reason), "");

    sip_message v6 = received(fixture("rfc5118/port-unambiguous"));
    EXPECT_EQ(text_of(uri_host_port(v6.request_uri)), "[2001:db8::10]:5070");
    sip_message ambiguous = received(fixture("rfc5118/port-ambiguous"));
    EXPECT_EQ(text_of(uri_host(ambiguous.request_uri)), "[2001:db8::10:5070]");
    EXPECT_EQ(text_of(uri_port(ambiguous.request_uri)), "");
    sip_message media = received(fixture("rfc5118/mult-ip-in-sdp"));
    ASSERT_EQ(media.sdps.size(), 1u);
    ASSERT_EQ(media.sdps[0].media.size(), 2u);
    EXPECT_EQ(text_of(sdp_media_connection_address(media.sdps[0], media.sdps[0].media[0])), "192.0.2.1");
    EXPECT_EQ(text_of(sdp_media_connection_address(media.sdps[0], media.sdps[0].media[1])),
              "2001:db8::1");
}

TEST(sip_message_faults, invalid_torture_messages_are_refused) {
    struct {
        const char* name;
        int status;
        const char* reason;
    } cases[] = {
        // RFC 4475 section 3.1.2, in its order.
        {"rfc4475/badinv01", 400, "Bad Via"},
        {"rfc4475/clerr", 400, "Bad Content-Length"},
        {"rfc4475/ncl", 400, "Bad Content-Length"},
        {"rfc4475/scalar02", 400, "Bad CSeq"},
        {"rfc4475/scalarlg", 400, "Bad CSeq"},
        {"rfc4475/quotbal", 400, "Bad To"},
        {"rfc4475/ltgtruri", 400, "Bad Request-URI"},
        {"rfc4475/lwsruri", 400, "Bad Request-URI"},
        {"rfc4475/lwsstart", 400, "Bad Request-Line"},
        {"rfc4475/trws", 400, "Bad Request-Line"},
        {"rfc4475/escruri", 400, "Bad Request-URI"},
        {"rfc4475/baddate", 400, "Bad Date"},
        {"rfc4475/regbadct", 400, "Bad Contact"},
        {"rfc4475/badaddr", 400, "Bad To"},
        {"rfc4475/baddn", 400, "Bad From"},
        {"rfc4475/badvers", 505, "Version Not Supported"},
        {"rfc4475/mismatch01", 400, "CSeq Method Mismatch"},
        {"rfc4475/mismatch02", 400, "CSeq Method Mismatch"},
        {"rfc4475/bigcode", 400, "Bad Status-Code"},
        // RFC 5118 4.2: an IPv6 address without brackets.
        {"rfc5118/ipv6-bad", 400, "Bad Request-URI"},
    };
    for (auto& c : cases) {
        sip_message m = received(fixture(c.name));
        EXPECT_EQ(sip_fault_status(m), c.status) << c.name;
        EXPECT_EQ(text_of(sip_fault_reason(m)), c.reason) << c.name;
    }
    // Values out of range are never wrapped into smaller ones.
    sip_message scalar = received(fixture("rfc4475/scalar02"));
    EXPECT_EQ(scalar.cseq, 0u);
    sip_message bigcode = received(fixture("rfc4475/bigcode"));
    EXPECT_EQ(bigcode.status, 0);
}

std::string request(const std::string& start, const std::string& headers,
                    const std::string& body = "") {
    return start +
           "\r\nVia: SIP/2.0/UDP 192.0.2.1;branch=z9hG4bK1\r\n"
           "From: <sip:a@example.com>;tag=1\r\nTo: <sip:b@example.com>\r\n"
           "Call-ID: c1\r\nCSeq: 1 OPTIONS\r\nMax-Forwards: 70\r\n" +
           headers + "\r\n" + body;
}

TEST(sip_message_faults, hostile_messages) {
    const std::string ok = "OPTIONS sip:b@example.com SIP/2.0";
    struct {
        const char* what;
        std::string text;
        const char* reason;  // empty: usable
    } cases[] = {
        {"plain", request(ok, ""), ""},
        {"missing Via",
         "OPTIONS sip:b@h SIP/2.0\r\nFrom: <sip:a@h>;tag=1\r\nTo: <sip:b@h>\r\n"
         "Call-ID: c\r\nCSeq: 1 OPTIONS\r\nMax-Forwards: 70\r\n\r\n",
         "Missing Via"},
        {"missing Max-Forwards",
         "OPTIONS sip:b@h SIP/2.0\r\nVia: SIP/2.0/UDP h\r\n"
         "From: <sip:a@h>;tag=1\r\nTo: <sip:b@h>\r\nCall-ID: c\r\n"
         "CSeq: 1 OPTIONS\r\n\r\n",
         "Missing Max-Forwards"},
        {"response without Max-Forwards",
         "SIP/2.0 200 OK\r\nVia: SIP/2.0/UDP h;branch=z9hG4bK1\r\nFrom: <sip:a@h>;tag=1\r\n"
         "To: <sip:b@h>;tag=2\r\nCall-ID: c\r\nCSeq: 1 OPTIONS\r\n\r\n",
         ""},
        {"status 99",
         "SIP/2.0 099 Low\r\nVia: SIP/2.0/UDP h\r\nFrom: <sip:a@h>\r\nTo: <sip:b@h>\r\n"
         "Call-ID: c\r\nCSeq: 1 OPTIONS\r\n\r\n",
         "Bad Status-Code"},
        {"two Call-IDs", request(ok, "i: c2\r\n"), "Conflicting Call-ID"},
        {"same Call-ID twice", request(ok, "Call-ID: c1\r\n"), ""},
        {"two To", request(ok, "t: <sip:x@example.com>\r\n"), "Conflicting To"},
        {"two Content-Length", request(ok, "Content-Length: 0\r\nl: 2\r\n", "ab"),
         "Conflicting Content-Length"},
        {"Max-Forwards 256",
         "OPTIONS sip:b@h SIP/2.0\r\nVia: SIP/2.0/UDP h\r\n"
         "From: <sip:a@h>;tag=1\r\nTo: <sip:b@h>\r\nCall-ID: c\r\n"
         "CSeq: 1 OPTIONS\r\nMax-Forwards: 256\r\n\r\n",
         "Bad Max-Forwards"},
        {"two Max-Forwards", request(ok, "Max-Forwards: 69\r\n"), "Conflicting Max-Forwards"},
        {"CSeq 2^31",
         "OPTIONS sip:b@h SIP/2.0\r\nVia: SIP/2.0/UDP h\r\nFrom: <sip:a@h>;tag=1\r\n"
         "To: <sip:b@h>\r\nCall-ID: c\r\nCSeq: 2147483648 OPTIONS\r\n"
         "Max-Forwards: 70\r\n\r\n",
         "Bad CSeq"},
        {"Expires 2^32", request(ok, "Expires: 4294967296\r\n"), "Bad Expires"},
        {"Expires 2^32-1", request(ok, "Expires: 4294967295\r\n"), ""},
        {"Via port", request(ok, "Via: SIP/2.0/UDP h:65536\r\n"), "Bad Via"},
        {"Contact port", request(ok, "Contact: <sip:a@h:70000>\r\n"), "Bad Contact"},
        {"Contact star", request(ok, "Contact: *\r\n"), ""},
        {"Contact unclosed bracket", request(ok, "Contact: <sip:a@h\r\n"), "Bad Contact"},
        {"Request-URI IPv6", request("OPTIONS sip:[2001:db8::zz] SIP/2.0", ""), "Bad Request-URI"},
        {"Request-URI escape", request("OPTIONS sip:%ZZ@h SIP/2.0", ""), "Bad Request-URI"},
        {"Request-URI scheme", request("OPTIONS h323:x@h SIP/2.0", ""), ""},
        {"line without colon", request(ok, "Garbage\r\n"), "Bad Header Line"},
        {"bare LF in a header", request(ok, "Subject: a\nVia: SIP/2.0/UDP evil\r\n"),
         "Bad Header Line"},
        {"bare CR in a header", request(ok, "Subject: a\rb\r\n"), "Bad Header Line"},
        {"NUL in a header", request(ok, std::string("Subject: a\0b\r\n", 14)), "Bad Header Line"},
        {"ESC in a quoted display name", request(ok, "Contact: \"a\x1b\" <sip:a@h>\r\n"),
         "Bad Header Line"},
        {"empty Via items", request(ok, "Via: SIP/2.0/UDP a,, SIP/2.0/UDP b\r\n"), ""},
        {"placeholder from a peer", request(ok, "Subject: {x-pre-adr}\r\n"),
         "Reserved Text In Header"},
        {"SDP port",
         request(ok, "Content-Type: application/sdp\r\nContent-Length: 38\r\n",
                 "v=0\r\nc=IN IP4 1.2.3.4\r\nm=audio 70000 RTP/AVP 0\r\n"),
         "Bad Session Description"},
        {"SDP payload type",
         request(ok, "Content-Type: application/sdp\r\n", "v=0\r\nm=audio 4000 RTP/AVP 128\r\n"),
         "Bad Session Description"},
        {"Content-Length not digits", request(ok, "Content-Length: +2\r\n", "ab"),
         "Bad Content-Length"},
    };
    for (auto& c : cases) {
        sip_message m = received(c.text);
        EXPECT_EQ(text_of(sip_fault_reason(m)), c.reason) << c.what;
        // Whatever was given, the printed header block holds no control
        // byte but HTAB, and no header of its own making.
        std::string printed = print(m);
        std::string head = printed.substr(0, printed.find("\r\n\r\n"));
        for (size_t at = 0; at < head.size();) {
            size_t end = head.find("\r\n", at);
            if (end == std::string::npos) end = head.size();
            EXPECT_LT(first_control_byte(head.data() + at, int(end - at), true), 0) << c.what;
            at = end + 2;
        }
        EXPECT_EQ(printed.find("\r\nVia: SIP/2.0/UDP evil"), std::string::npos) << c.what;
    }

    // Limits: more Via entries, headers or URI parameters than allowed.
    std::string vias;
    for (int i = 0; i <= max_via_entries; i++)
        vias += "Via: SIP/2.0/UDP h" + std::to_string(i) + "\r\n";
    EXPECT_EQ(text_of(sip_fault_reason(received(request(ok, vias)))), "Too Many Via");
    std::string lines;
    for (int i = 0; i <= max_header_lines; i++)
        lines += "X-" + std::to_string(i) + ": 1\r\n";
    EXPECT_EQ(text_of(sip_fault_reason(received(request(ok, lines)))), "Too Many Headers");
    std::string params = "OPTIONS sip:b@h";
    for (int i = 0; i <= max_uri_params; i++)
        params += ";p" + std::to_string(i);
    EXPECT_EQ(text_of(sip_fault_reason(received(request(params + " SIP/2.0", "")))), "Bad Request-URI");
}

TEST(sip_message_faults, content_length_by_transport) {
    const std::string ok = "OPTIONS sip:b@example.com SIP/2.0";
    // A datagram without Content-Length carries the rest; a stream message
    // without one has no body (the framing cut it).
    sip_message datagram = received(request(ok, "Content-Type: text/plain\r\n", "hello"));
    ASSERT_EQ(datagram.bodies.size(), 1u);
    EXPECT_EQ(text_of(datagram.bodies[0]), "hello");
    sip_message stream = received(request(ok, "Content-Type: text/plain\r\n", "hello"), 2);
    EXPECT_TRUE(stream.bodies.empty());
    // A smaller length cuts the body; a larger one is refused.
    sip_message cut = received(request(ok, "Content-Type: text/plain\r\nl: 2\r\n", "hello"));
    EXPECT_EQ(cut.fault, sip_fault::none);
    EXPECT_EQ(text_of(cut.bodies[0]), "he");
    sip_message longer = received(request(ok, "Content-Type: text/plain\r\nl: 9\r\n", "hello"));
    EXPECT_EQ(longer.fault, sip_fault::bad_content_length);
}

}  // namespace sip_sip_message_faults
}  // namespace
