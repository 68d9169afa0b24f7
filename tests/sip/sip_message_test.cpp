#include "sip/sip_message.h"
#include "support/hex.h"

#include <gtest/gtest.h>

#include <string>

namespace {
namespace sip_sip_message {

const char invite[] =
    "INVITE sip:bob@example.com SIP/2.0\r\n"
    "Via: SIP/2.0/UDP 192.0.2.1;branch=z9hG4bK1\r\n"
    "From: Alice <sip:alice@example.org>;tag=a1\r\n"
    "To: <sip:bob@example.com>\r\n"
    "Call-ID: c1\r\n"
    "CSeq: 7 INVITE\r\n"
    "Contact: \"A\" <sip:alice@192.0.2.1;transport=tcp>;expires=60\r\n"
    "Supported: replaces, ,100rel,\r\n"
    "Authorization: Digest a=1, b=2\r\n"
    "Content-Length: 0\r\n\r\n";

TEST(sip_message, constructors) {
    sip_message empty;
    EXPECT_EQ(empty.max_forwards, 70);
    EXPECT_EQ(empty.call_port_index, -1);
    EXPECT_TRUE(sip_message_is_empty(empty));

    sip_message request{str(invite)};
    request.call_port_index = 5;
    request.connection = str("udp1");
    sip_message response(180, str("Ringing"), request);
    EXPECT_EQ(response.max_forwards, 0);
    EXPECT_EQ(response.call_port_index, 5);
    EXPECT_EQ(text_of(response.connection), "udp1");
    EXPECT_EQ(text_of(response.method), "SIP/2.0");
    EXPECT_EQ(response.via.size(), 1u);
    EXPECT_EQ(response.cseq, 7u);

    sip_message bye(str("BYE"), sip_address(str("<sip:a@h>")), sip_address(str("<sip:b@h>")),
                    str("c2"), str(""));
    EXPECT_TRUE(bye.request);
    EXPECT_EQ(text_of(bye.cseq_method), "BYE");
    EXPECT_EQ(bye.cseq, 0u);

    sip_message_clear(response);
    EXPECT_FALSE(response.request);
    EXPECT_EQ(response.call_port_index, 5);
    EXPECT_TRUE(sip_message_is_empty(response));

    struct {
        const char* text;
        int code;
        const char* back;
    } transports[] = {{"TLS", 3, "tls"}, {"udp", 1, "udp"}, {"Tcp", 2, "tcp"}, {"sctp", 0, ""}};
    for (auto& c : transports) {
        transport_code t = transport_from_text(str(c.text));
        EXPECT_EQ(t.code, c.code);
        EXPECT_EQ(text_of(transport_to_text(t)), c.back);
    }
}

TEST(sip_message, header_access) {
    sip_message m{str(invite)};
    for (const char* typed : {"From", "Via", "Contact"})
        EXPECT_EQ(text_of(sip_message_get_header(m, typed)), "") << typed;

    std::vector<str> supported = sip_message_header_values(m, "supported");
    ASSERT_EQ(supported.size(), 3u);
    EXPECT_EQ(text_of(supported[0]), "replaces");
    EXPECT_EQ(text_of(supported[1]), " ");  // pieces are not trimmed
    EXPECT_EQ(text_of(supported[2]), "100rel");
    sip_message_add_header(m, str("X-C"), str(",,,"));
    EXPECT_TRUE(sip_message_header_values(m, "X-C").empty());

    std::vector<str> contact = sip_message_header_values(m, "m");
    ASSERT_EQ(contact.size(), 1u);
    EXPECT_EQ(text_of(contact[0]), "sip:alice@192.0.2.1;transport=tcp");
    EXPECT_EQ(text_of(sip_message_header_values(m, "Authorization")[0]), "Digest a=1, b=2");
    EXPECT_EQ(text_of(sip_message_header_value(m, "CSeq")), "7 INVITE");
    EXPECT_EQ(text_of(sip_message_header_value(m, "f")), "Alice <sip:alice@example.org>;tag=a1");
    EXPECT_EQ(text_of(sip_message_header_value(m, "Max-Forwards")), "70");

    sip_message_add_header(m, str("subject"), str("one"));
    sip_message_add_header(m, str("s"), str("two"));
    sip_message_set_header(m, str("Subject"), "s", str("three"));
    std::vector<header_pair> pairs = sip_message_get_header_pairs(m, "Subject", "s");
    ASSERT_EQ(pairs.size(), 1u);
    EXPECT_EQ(text_of(pairs[0].value), "three");
    sip_message_set_header_values(m, str("Allow"), "", {str("INVITE"), str("BYE")});
    EXPECT_EQ(sip_message_get_header_list(m, "allow", "", false, ',').size(), 2u);
    sip_message_remove_header(m, "Allow", "");
    EXPECT_TRUE(sip_message_get_header_list(m, "Allow", "", false, ',').empty());
}

TEST(sip_message, same_transaction) {
    const char response[] =
        "SIP/2.0 200 Ok\r\nVia: SIP/2.0/UDP h;branch=z9hG4bK1;rport\r\nFrom: <sip:a@h>;tag=1\r\n"
        "To: <sip:b@h>;tag=2\r\nCall-ID: c\r\nCSeq: 1 INVITE\r\n\r\n";
    sip_message a{str(response)}, b{str(response)};
    EXPECT_TRUE(sip_message_same_transaction(a, b));
    b.via[0] = str("SIP/2.0/UDP h;branch=z9hG4bK2;rport");
    EXPECT_FALSE(sip_message_same_transaction(a, b));
    sip_message c{str("SIP/2.0 200 Ok\r\nCall-ID: c\r\n\r\n")},
        d{str("SIP/2.0 200 Ok\r\nCall-ID: c\r\n\r\n")};
    EXPECT_FALSE(sip_message_same_transaction(c, d));

    sip_message r1{str(invite)}, r2{str(invite)};
    EXPECT_TRUE(sip_message_same_transaction(r1, r2));
    EXPECT_FALSE(sip_message_same_transaction(r1, a));
    sip_address_set_tag(r2.to, str("x"));
    EXPECT_FALSE(sip_message_same_transaction(r1, r2));
}

}  // namespace sip_sip_message
}  // namespace
