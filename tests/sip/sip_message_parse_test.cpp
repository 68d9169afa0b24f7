#include "sip/sip_message_parse.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "names/char_classes.h"
#include "sip/sip_message.h"
#include "support/hex.h"
#include "support/paths.h"

namespace {
namespace sip_sip_message_parse {

std::string fixture(const char* name) {
    std::ifstream f(std::string(source_dir()) + "/tests/fuzz/sip_message_corpus/" + name,
                    std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

sip_message parse(const std::string& text) {
    return sip_message(str(text.data(), int(text.size())));
}

TEST(sip_message_parse, torture_messages) {
    sip_message m = parse(fixture("wsinv"));
    EXPECT_TRUE(m.request);
    EXPECT_EQ(text_of(m.method), "INVITE");
    EXPECT_EQ(text_of(uri_user(m.request_uri)), "vivekg");
    EXPECT_TRUE(uri_has_param(m.request_uri, "unknownparam"));
    EXPECT_EQ(text_of(sip_address_get_tag(m.to)), "1918181833n");
    EXPECT_EQ(text_of(sip_address_get_tag(m.from)), "98asjd8");
    EXPECT_EQ(text_of(sip_address_display(m.from)), "J Rosenberg \\\"");
    EXPECT_EQ(m.max_forwards, 68);
    EXPECT_EQ(text_of(m.call_id), "wsinv.ndaksdj@192.0.2.1");
    EXPECT_EQ(m.cseq, 9u);
    EXPECT_EQ(text_of(m.cseq_method), "INVITE");
    ASSERT_EQ(m.via.size(), 3u);
    EXPECT_EQ(text_of(m.via[0]), "SIP  /   2.0 /UDP 192.0.2.2;branch=390skdjuw");  // folded
    EXPECT_EQ(text_of(find_param_value(str_rest(m.via[2], 1, ';'), "branch", ';')), "z9hG4bK30239");
    EXPECT_EQ(text_of(sip_message_get_header(m, "s")), "");
    EXPECT_EQ(text_of(sip_message_get_header(m, "NewFangledHeader")),
              "newfangled value continued newfangled value");
    EXPECT_EQ(text_of(sip_message_get_header(m, "UnknownHeaderWithUnusualValue")), ";;,,;;,;");
    ASSERT_EQ(m.route.size(), 1u);
    EXPECT_TRUE(uri_has_param(sip_address_uri(m.route[0]), "unknown-no-value"));
    ASSERT_EQ(m.contact.size(), 1u);
    EXPECT_EQ(text_of(sip_address_display(m.contact[0])), "Quoted string \"\"");
    EXPECT_EQ(text_of(sip_address_get_param(m.contact[0], "newparam")), "newvalue");
    EXPECT_EQ(text_of(sip_address_get_param(m.contact[0], "q")), "0.33");
    ASSERT_EQ(m.sdps.size(), 1u);
    EXPECT_EQ(m.sdps[0].media.size(), 2u);

    sip_message esc = parse(fixture("esc01"));
    EXPECT_EQ(text_of(uri_user(esc.request_uri)), "sips:user@example.com");
    EXPECT_EQ(text_of(uri_user(sip_address_uri(esc.to))), "user");
    EXPECT_EQ(text_of(uri_user(sip_address_uri(esc.from))), "I have spaces");
    EXPECT_EQ(text_of(esc.call_id), "esc01.239409asdfakjkn23onasd0-3234");
    ASSERT_EQ(esc.contact.size(), 1u);
    EXPECT_EQ(text_of(uri_get_param(sip_address_uri(esc.contact[0]), "name")), "value%41");
    EXPECT_TRUE(uri_has_param(sip_address_uri(esc.contact[0]), "lr"));
    EXPECT_EQ(esc.sdps.size(), 1u);  // compact "C" content type

    sip_message esc2 = parse(fixture("esc02"));
    EXPECT_EQ(text_of(esc2.method), "RE%47IST%45R");
    EXPECT_EQ(esc2.contact.size(), 2u);  // "C%6Fntact" is another header
    EXPECT_EQ(text_of(sip_message_get_header(esc2, "C%6Fntact")), "<sip:alias2@host2.example.com>");
    EXPECT_EQ(text_of(sip_address_display(esc2.to)), "%Z%45");

    sip_message reason = parse(fixture("unreason"));
    EXPECT_FALSE(reason.request);
    EXPECT_EQ(reason.status, 200);
    EXPECT_EQ(text_of(reason.reason).substr(0, 12), "= 2**3 * 5**");

    // RFC 5118: a bracketed reference keeps its colons; an unbracketed one
    // reads as host and port, which the transport refuses.
    sip_message port = parse(fixture("ipv6-port"));
    EXPECT_EQ(text_of(uri_host_port(port.request_uri)), "[2001:db8::10]:5070");
    EXPECT_EQ(text_of(find_param_value(str_rest(port.via[0], 1, ';'), "received", ';')),
              "[2001:db8::9:255]");
    EXPECT_EQ(text_of(uri_port(sip_address_uri(port.contact[0]))), "6050");
    sip_message bare = parse(fixture("ipv6-nobrackets"));
    EXPECT_EQ(text_of(uri_host(bare.request_uri)), "2001");
    sip_message media = parse(fixture("ipv6-sdp"));
    ASSERT_EQ(media.sdps.size(), 1u);
    EXPECT_EQ(text_of(media.sdps[0].connection_address), "2001:db8::9:1");
    sip_message v6 = parse(fixture("ipv6-bug"));
    EXPECT_EQ(text_of(uri_host(v6.request_uri)), "[2001:db8::10]");
    EXPECT_EQ(text_of(uri_port(sip_address_uri(v6.contact[0]))), "");
}

TEST(sip_message_parse, hostile_lengths_and_numbers) {
    // Content-Length beyond the message takes what is there; a negative one
    // gives no body; numbers that overflow never crash.
    sip_message clerr = parse(fixture("clerr"));
    ASSERT_EQ(clerr.sdps.size(), 1u);
    EXPECT_EQ(text_of(clerr.sdps[0].connection_address), "192.0.2.155");
    sip_message ncl = parse(fixture("ncl"));
    EXPECT_TRUE(ncl.sdps.empty());
    EXPECT_TRUE(ncl.bodies.empty());
    sip_message scalar = parse(fixture("scalar02"));
    EXPECT_EQ(text_of(scalar.cseq_method), "REGISTER");
    EXPECT_EQ(scalar.max_forwards, 300);

    sip_message ltgt = parse(fixture("ltgtruri"));
    EXPECT_EQ(text_of(uri_host(ltgt.request_uri)), "example.com>");  // the transport rejects it

    const char* broken[] = {
        "",          "\r\n",           "INVITE",      "SIP/2.0",
        ":\r\n\r\n", "A B C\r\nx\r\n", "SIP/2.0 abc", "INVITE sip:a SIP/2.0\r\nl: 5\r\n\r\nab"};
    for (const char* text : broken) {
        sip_message m = parse(text);
        EXPECT_TRUE(m.via.empty()) << text;
    }
}

TEST(sip_message_parse, line_ends_folding_and_compact_forms) {
    sip_message crlf = parse(fixture("lwsdisp"));
    sip_message lf = parse(fixture("barelf"));
    EXPECT_EQ(text_of(crlf.call_id), text_of(lf.call_id));
    EXPECT_EQ(text_of(sip_address_display(lf.from)), "caller");
    EXPECT_EQ(crlf.via.size(), lf.via.size());

    sip_message m = parse(
        "INVITE sip:b@h SIP/2.0\r\nv: SIP/2.0/UDP a;branch=z9hG4bK1\r\nf: <sip:a@h>;tag=1\r\n"
        "t: <sip:b@h>\r\ni: c1\r\nm: \"a, b\" <sip:a@h>, <sip:x@h;p=1,2>\r\nc: text/plain\r\n"
        "k: 100rel\r\ns: hi\r\n  more\r\nl: 3\r\nl: 2\r\n\r\nabc");
    EXPECT_EQ(m.via.size(), 1u);
    EXPECT_EQ(text_of(sip_address_get_tag(m.from)), "1");
    EXPECT_EQ(text_of(m.call_id), "c1");
    EXPECT_EQ(m.contact.size(), 2u);
    EXPECT_EQ(text_of(sip_message_get_header(m, "k")), "100rel");
    EXPECT_EQ(text_of(sip_message_get_header(m, "s")), "hi more");
    ASSERT_EQ(m.bodies.size(), 1u);
    EXPECT_EQ(text_of(m.bodies[0]), "ab");  // the last Content-Length wins

    // Several continuation lines, a folded typed header, and a continuation
    // with no header before it, which starts one.
    sip_message folds = parse(
        "OPTIONS sip:a SIP/2.0\r\n  X-First: 1\r\nSubject: a\r\n b\r\n\t c\r\n"
        "Call-ID:\r\n  id1\r\n\r\n");
    EXPECT_EQ(text_of(sip_message_get_header(folds, "X-First")), "1");
    EXPECT_EQ(text_of(sip_message_get_header(folds, "Subject")), "a b c");
    EXPECT_EQ(text_of(folds.call_id), "id1");

    sip_message no_length = parse("OPTIONS sip:a SIP/2.0\r\nVia: x\r\n\r\nbody");
    EXPECT_TRUE(no_length.bodies.empty());

    sip_message lower = parse("sip/2.0 200 OK\r\n\r\n");
    EXPECT_TRUE(lower.request);
    sip_message spaced = parse("SIP/2.0   486    Busy Here   \r\n\r\n");
    EXPECT_EQ(spaced.status, 486);
    EXPECT_EQ(text_of(spaced.reason), "Busy Here");
}

TEST(sip_message_parse, lists_and_multipart) {
    std::vector<str> via;
    // Empty items are skipped without losing their neighbours.
    add_via_values(via, str("SIP/2.0/UDP a;x=\"1,2\" , SIP/2.0/TCP b,,SIP/2.0/UDP c"));
    ASSERT_EQ(via.size(), 3u);
    EXPECT_EQ(text_of(via[0]), "SIP/2.0/UDP a;x=\"1,2\"");
    EXPECT_EQ(text_of(via[2]), "SIP/2.0/UDP c");

    std::vector<sip_address> list;
    parse_address_list(list, str("<sip:a@h>, \"x\\\",y\" <sip:b@h>, <sip:c@h;p=1,2>"));
    EXPECT_EQ(list.size(), 3u);
    list.clear();
    parse_address_list(list, str("<sip:a@h>, <sip:b@h"));  // open bracket swallows the last item
    EXPECT_EQ(list.size(), 1u);

    sip_message m = parse(fixture("multipart"));
    ASSERT_EQ(m.sdps.size(), 1u);
    EXPECT_EQ(text_of(m.sdps[0].media[0].port), "4000");
    ASSERT_EQ(m.bodies.size(), 1u);
    // The line end before a delimiter belongs to the delimiter; the
    // message keeps its own Content-Type and each part its type.
    EXPECT_EQ(text_of(m.bodies[0]), "<presence/>");
    EXPECT_EQ(text_of(m.body_types[0]), "application/pidf+xml");
    EXPECT_EQ(text_of(m.content_type), "multipart/mixed;boundary=unique-boundary-1");

    sip_message lower = parse(
        "MESSAGE sip:a SIP/2.0\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\nl: 200\r\n\r\n"
        "--b\r\ncontent-type: text/plain\r\n\r\nhello\r\n--b\r\nno header block\r\n--b--\r\n");
    ASSERT_EQ(lower.bodies.size(), 2u);
    EXPECT_EQ(text_of(lower.bodies[0]), "hello");
    EXPECT_EQ(text_of(lower.body_types[0]), "text/plain");  // header names without case
    EXPECT_EQ(text_of(lower.bodies[1]), "no header block");
}

}  // namespace sip_sip_message_parse
}  // namespace
