// The receive pipeline: Via rewriting, the filters, the stateless answers
// and what malformed input gets (an answer, or a silent drop; never more).
#include "sip/transport/sip_receive.h"

#include <gtest/gtest.h>

#include <string>

#include "net/black_white.h"
#include "sip/callport/call_port.h"
#include "sip/callport/port_life.h"
#include "sip/sip_message.h"
#include "sip/stun.h"
#include "sip/transport/sip_counters.h"
#include "support/hex.h"
#include "tests/link/posted_bodies.h"
#include "tests/sip/sent_packets.h"
#include "tests/sip/transport/server_settings.h"

namespace {
namespace sip_transport_sip_receive {

adr_port source_of(const char* ip, int port) {
    adr_port a;
    adr_port_init(a, parse_ip_adr(str(ip)), port);
    return a;
}

TEST(sip_receive, via_received_and_rport) {
    const struct {
        const char* via;
        const char* source;
        int port;
        bool no_rport;
        const char* result;
    } cases[] = {
        {"SIP/2.0/UDP 10.0.0.1:5060;branch=z9hG4bK-a;rport", "10.0.0.1", 5070, false,
         "SIP/2.0/UDP 10.0.0.1:5060;branch=z9hG4bK-a;rport=5070;received=10.0.0.1"},
        {"SIP/2.0/UDP 10.0.0.1:5060;rport;branch=z9hG4bK-a", "192.0.2.7", 1024, false,
         "SIP/2.0/UDP 10.0.0.1:5060;rport=1024;branch=z9hG4bK-a;received=192.0.2.7"},
        {"SIP/2.0/UDP 10.0.0.1:5060;branch=z9hG4bK-a", "10.0.0.1", 5060, false,
         "SIP/2.0/UDP 10.0.0.1:5060;branch=z9hG4bK-a"},
        {"SIP/2.0/UDP 10.0.0.1:5060;branch=z9hG4bK-a", "192.0.2.7", 5060, false,
         "SIP/2.0/UDP 10.0.0.1:5060;branch=z9hG4bK-a;received=192.0.2.7"},
        {"SIP/2.0/UDP host.example:5060;rport=7000;branch=b", "192.0.2.7", 9, false,
         "SIP/2.0/UDP host.example:5060;rport=9;branch=b;received=192.0.2.7"},
        {"SIP/2.0/UDP 10.0.0.1:5060;received=198.51.100.1;branch=b", "10.0.0.1", 5060, false,
         "SIP/2.0/UDP 10.0.0.1:5060;branch=b;received=10.0.0.1"},
        {"SIP/2.0/UDP 10.0.0.1:5060;RECEIVED=198.51.100.1;rport=7000;branch=b", "192.0.2.7", 4000,
         false, "SIP/2.0/UDP 10.0.0.1:5060;rport=4000;branch=b;received=192.0.2.7"},
        {"SIP/2.0/UDP 10.0.0.1:5060;received=2001:db8::9;branch=b", "10.0.0.1", 5060, false,
         "SIP/2.0/UDP 10.0.0.1:5060;branch=b;received=10.0.0.1"},
        {"SIP/2.0/UDP 10.0.0.1:5060;rport=7000;branch=b", "10.0.0.1", 5070, true,
         "SIP/2.0/UDP 10.0.0.1:5060;rport;branch=b"},
        {"SIP/2.0/UDP 10.0.0.1:5060;branch=b;received", "10.0.0.1", 5060, false,
         "SIP/2.0/UDP 10.0.0.1:5060;branch=b;received=10.0.0.1"},
        {"SIP/2.0/UDP 10.0.0.1:5060;branch=b;rport", "10.0.0.1", 5070, true,
         "SIP/2.0/UDP 10.0.0.1:5060;branch=b;rport"},
        {"SIP/2.0/UDP 10.0.0.1;branch=b;rport;received=10.9.9.9", "10.0.0.1", 5070, false,
         "SIP/2.0/UDP 10.0.0.1;branch=b;rport=5070;received=10.0.0.1"},
        {"SIP/2.0/TCP [2001:db8::1]:5060;branch=b;rport", "2001:db8::2", 40000, false,
         "SIP/2.0/TCP [2001:db8::1]:5060;branch=b;rport=40000;received=2001:db8::2"},
        {"SIP/2.0/UDP [2001:db8::1]:5060;branch=b", "2001:db8::1", 5060, false,
         "SIP/2.0/UDP [2001:db8::1]:5060;branch=b"},
        {"SIP/2.0/UDP 10.0.0.1:5060 ; RPORT ; branch=b", "10.0.0.1", 6000, false,
         "SIP/2.0/UDP 10.0.0.1:5060 ;rport=6000; branch=b;received=10.0.0.1"},
    };
    for (const auto& c : cases) {
        sip_message m;
        m.request = true;
        m.via.push_back(str(c.via));
        add_received_and_rport(m, source_of(c.source, c.port), c.no_rport);
        EXPECT_EQ(text_of(m.via.front()), c.result) << c.via;
    }
}

TEST(sip_receive, user_agent_filter) {
    const str list("friendly-scanner sipcli");
    const struct {
        const char* agent;
        bool blocked;
    } cases[] = {{"friendly-scanner", true}, {"Friendly-Scanner 1.0", true},
                 {"my SIPCLI/v1.63", true},  {"Yealink SIP-T46S", false},
                 {"friendly", false},        {"", false}};
    for (const auto& c : cases)
        EXPECT_EQ(user_agent_blocked(str(c.agent), list), c.blocked) << c.agent;
    EXPECT_FALSE(user_agent_blocked(str("friendly-scanner"), str("  ")));
}

TEST(sip_receive, stun_binding_answers) {
    // RFC 3489 form: 16-byte transaction id, MAPPED-ADDRESS only.
    std::string request("\x00\x01\x00\x00", 4);
    request += "0123456789abcdef";
    str answer = stun_binding_answer(str(request.data(), int(request.size())),
                                     source_of("192.0.2.1", 32853));
    stun_message old_form(answer, false);
    EXPECT_EQ(old_form.type, 0x0101);
    EXPECT_EQ(text_of(old_form.transaction_id), "0123456789abcdef");
    str ip;
    int port = 0;
    stun_extract_address(stun_get_attribute(old_form, 0x0001), ip, port);
    EXPECT_EQ(text_of(print_ip_adr(ip, false)), "192.0.2.1");
    EXPECT_EQ(port, 32853);
    EXPECT_TRUE(str_is_empty(stun_get_attribute(old_form, 0x0020)));

    // RFC 5389 vector (RFC 5769 §2.2): 192.0.2.1:32853 XORs to 0xA147 and
    // 0xE112A643 under the cookie.
    std::string cookie_request("\x00\x01\x00\x00\x21\x12\xa4\x42", 8);
    cookie_request += std::string("\xb7\xe7\xa7\x01\xbc\x34\xd6\x86\xfa\x87\xdf\xae", 12);
    answer = stun_binding_answer(str(cookie_request.data(), int(cookie_request.size())),
                                 source_of("192.0.2.1", 32853));
    stun_message new_form(answer, true);
    EXPECT_EQ(new_form.type, 0x0101);
    EXPECT_EQ(text_of(stun_get_attribute(new_form, 0x0020)),
              std::string("\x00\x01\xa1\x47\xe1\x12\xa6\x43", 8));

    const char* unusable[] = {"", "\x00\x01\x00", "\x01\x01"};
    for (const char* u : unusable)
        EXPECT_TRUE(str_is_empty(stun_binding_answer(str(u), source_of("192.0.2.1", 1))));
    std::string wrong_length("\x00\x01\x00\x08", 4);
    wrong_length += "0123456789abcdef";
    EXPECT_TRUE(str_is_empty(stun_binding_answer(str(wrong_length.data(), int(wrong_length.size())),
                                                 source_of("192.0.2.1", 1))));
}

std::string request_text(const std::string& start_line, const std::string& headers) {
    return start_line + "\r\n" + headers + "\r\n";
}

const std::string standard_headers =
    "Via: SIP/2.0/UDP 192.0.2.9:5060;branch=z9hG4bK-1;rport\r\n"
    "From: <sip:a@example.com>;tag=f1\r\n"
    "To: <sip:b@example.com>\r\n"
    "Call-ID: c1@192.0.2.9\r\n"
    "Max-Forwards: 70\r\n";

struct answer_case {
    const char* name;
    std::string message;
    int status;  // 0: no answer
    const char* reason;
};

TEST(sip_receive, stateless_answers_and_malformed_input) {
    sent_packet_recorder recorder;
    const answer_case cases[] = {
        {"options", request_text("OPTIONS sip:pbx SIP/2.0", standard_headers + "CSeq: 1 OPTIONS\r\n"),
         200, "Ok"},
        {"ping", request_text("PING sip:pbx SIP/2.0", standard_headers + "CSeq: 1 PING\r\n"), 200,
         "Ok"},
        {"bye", request_text("BYE sip:pbx SIP/2.0", standard_headers + "CSeq: 2 BYE\r\n"), 481,
         "Call/Transaction Does Not Exist"},
        {"cancel", request_text("CANCEL sip:pbx SIP/2.0", standard_headers + "CSeq: 1 CANCEL\r\n"),
         481, "Call/Transaction Does Not Exist"},
        {"ack", request_text("ACK sip:pbx SIP/2.0", standard_headers + "CSeq: 1 ACK\r\n"), 0, ""},
        {"publish", request_text("PUBLISH sip:pbx SIP/2.0", standard_headers + "CSeq: 1 PUBLISH\r\n"),
         501, "Not Implemented"},
        {"message", request_text("MESSAGE sip:pbx SIP/2.0", standard_headers + "CSeq: 1 MESSAGE\r\n"),
         403, "Forbidden"},
        // A new call takes a call port, which holds it for the control half's
        // policy; after it, requests of that Call-ID and tag belong to it.
        {"new invite", request_text("INVITE sip:pbx SIP/2.0", standard_headers + "CSeq: 1 INVITE\r\n"),
         100, "Trying"},
        {"no call-id",
         request_text("OPTIONS sip:pbx SIP/2.0",
                      "Via: SIP/2.0/UDP 192.0.2.9;branch=b\r\nFrom: <sip:a@h>;tag=1\r\nTo: "
                      "<sip:b@h>\r\nCSeq: 1 OPTIONS\r\nMax-Forwards: 70\r\n"),
         400, "Missing Call-ID"},
        {"no from", request_text("OPTIONS sip:pbx SIP/2.0",
                                 "Via: SIP/2.0/UDP 192.0.2.9;branch=b\r\nTo: <sip:b@h>\r\nCall-ID: "
                                 "x\r\nCSeq: 1 OPTIONS\r\nMax-Forwards: 70\r\n"),
         400, "Missing From"},
        {"cseq method", request_text("OPTIONS sip:pbx SIP/2.0", standard_headers + "CSeq: 1 INVITE\r\n"),
         400, "CSeq Method Mismatch"},
        {"version", request_text("OPTIONS sip:pbx SIP/3.0", standard_headers + "CSeq: 1 OPTIONS\r\n"),
         505, "Version Not Supported"},
        {"no via", request_text("OPTIONS sip:pbx SIP/2.0",
                                "From: <sip:a@h>;tag=1\r\nTo: <sip:b@h>\r\nCall-ID: x\r\nCSeq: 1 "
                                "OPTIONS\r\n"),
         0, ""},
        {"response", request_text("SIP/2.0 200 OK", standard_headers + "CSeq: 1 OPTIONS\r\n"), 0, ""},
        {"bad status", request_text("SIP/2.0 99 Odd", standard_headers + "CSeq: 1 OPTIONS\r\n"), 0,
         ""},
        {"garbage", std::string("\x7f\xff garbage \x01\r\n\r\n", 16), 0, ""},
        {"empty lines", "\r\n\r\n", 0, ""},
    };
    for (const answer_case& c : cases) {
        sent_packets.clear();
        handle_sip_packet(str("udp:0.0.0.0:5060"), str(c.message.data(), int(c.message.size())),
                          source_of("192.0.2.9", 5062), str("udp"), false);
        if (c.status == 0) {
            EXPECT_TRUE(sent_packets.empty()) << c.name;
            continue;
        }
        ASSERT_EQ(sent_packets.size(), 1u) << c.name;
        sip_message& answer = sent_packets.front();
        EXPECT_EQ(answer.status, c.status) << c.name;
        EXPECT_EQ(text_of(answer.reason), c.reason) << c.name;
        EXPECT_EQ(text_of(answer.connection), "udp:0.0.0.0:5060") << c.name;
        EXPECT_FALSE(str_is_empty(sip_address_get_tag(answer.to))) << c.name;
        if (c.message.find(";rport\r\n") != std::string::npos) {
            EXPECT_NE(text_of(answer.via.front()).find("rport=5062;received=192.0.2.9"),
                      std::string::npos)
                << c.name;
        }
    }
    for (int n = 0; n < call_port_count; n++)
        if (!is_port_free(get_call_port(n))) erase_call_port(n);
    drain();
}

TEST(sip_receive, options_answer_carries_capabilities_and_a_stable_tag) {
    sent_packet_recorder recorder;
    std::string options =
        request_text("OPTIONS sip:pbx SIP/2.0", standard_headers + "CSeq: 7 OPTIONS\r\n");
    for (int i = 0; i < 2; i++)
        handle_sip_packet(str("udp:0.0.0.0:5060"), str(options.data(), int(options.size())),
                          source_of("192.0.2.9", 5060), str("udp"), false);
    ASSERT_EQ(sent_packets.size(), 2u);
    EXPECT_EQ(text_of(sip_message_get_header(sent_packets[0], "Allow")),
              "INVITE, ACK, CANCEL, BYE, REFER, PRACK, INFO, UPDATE");
    EXPECT_EQ(text_of(sip_message_get_header(sent_packets[0], "Supported")),
              "100rel, replaces, norefersub");
    EXPECT_EQ(text_of(sip_message_get_header(sent_packets[0], "Accept")), "application/sdp");
    EXPECT_FALSE(str_is_empty(sip_message_get_header(sent_packets[0], "Server")));
    EXPECT_EQ(text_of(sip_address_get_tag(sent_packets[0].to)),
              text_of(sip_address_get_tag(sent_packets[1].to)))
        << "a retransmission gets the same To tag";
}

TEST(sip_receive, filters_drop_silently_and_count_the_rest) {
    sent_packet_recorder recorder;
    server_settings settings;
    settings.set("blacklist_user_agent", "friendly-scanner sipcli");
    std::string options =
        request_text("OPTIONS sip:pbx SIP/2.0", standard_headers + "CSeq: 1 OPTIONS\r\n");
    std::string scanner = request_text(
        "OPTIONS sip:pbx SIP/2.0", standard_headers + "CSeq: 1 OPTIONS\r\nUser-Agent: friendly-scanner\r\n");
    adr_port black = source_of("198.51.100.66", 5099);
    bw_add_source(black, 0, false, 1);
    uint64_t before = sip_packets_received.load();
    handle_sip_packet(str("udp:0.0.0.0:5060"), str(options.data(), int(options.size())), black,
                      str("udp"), false);
    handle_sip_packet(str("udp:0.0.0.0:5060"), str(scanner.data(), int(scanner.size())),
                      source_of("192.0.2.9", 5060), str("udp"), false);
    EXPECT_TRUE(sent_packets.empty());
    EXPECT_EQ(sip_packets_received.load(), before);
    // The list kind is UDP's: the same source over TCP passes.
    handle_sip_packet(str("198.51.100.66:5099"), str(options.data(), int(options.size())), black,
                      str("tcp"), false);
    EXPECT_EQ(sent_packets.size(), 1u);
    EXPECT_EQ(sip_packets_received.load(), before + 1);
    bw_sub_source(black, 0);
}

}  // namespace sip_transport_sip_receive
}  // namespace
