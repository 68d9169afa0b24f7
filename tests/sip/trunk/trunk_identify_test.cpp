/*
 * Checks how an incoming SIP request is tied to a trunk, and what happens to a MESSAGE once it is.
 * The fixture fills global tables with two trunks and one call of our own, and request() builds a
 * parsed message with a chosen source address. Tests hand that message to identify_trunk or
 * authenticate_trunk_request, or send it through travel_forward. Answers are then read from
 * sent_packets and posts from the control queue. Since that state is shared by the whole test
 * program, the fixture undoes its part after each test.
 */
#include "sip/trunk/trunk_identify.h"

#include <gtest/gtest.h>

#include <string>

#include "link/control_queue.h"
#include "names/uri.h"
#include "net/ip_address.h"
#include "sip/callport/call_port.h"
#include "sip/callport/port_life.h"
#include "sip/dispatch/request_dispatch.h"
#include "sip/sip_message.h"
#include "sip/transaction/cseq_store.h"
#include "sip/trunk/srvtrunk.h"
#include "support/hex.h"
#include "tests/sip/sent_packets.h"

namespace {
namespace sip_trunk_trunk_identify {

struct identify_fixture : ::testing::Test {
    identify_fixture() {
        srvtrunk& a = take_srvtrunk(str("3"));
        a.line_id = trunk_line_id(str("3"));
        // The index leads from the line ID back to the trunk's name, so both it and the trunk's
        // own field are filled here.
        index_set(trunk_line_ids, a.line_id, a.name);
        a.trusted_addresses.insert(parse_ip_adr(str("192.0.2.10")));
        srvtrunk& b = take_srvtrunk(str("7"));
        b.line_id = trunk_line_id(str("7"));
        index_set(trunk_line_ids, b.line_id, b.name);
        b.trusted_addresses.insert(parse_ip_adr(str("192.0.2.20")));
        // Trunk 7 alone gets credentials, which is why the MESSAGE tests send from 192.0.2.20.
        b.username = str("gw");
        b.password = str("pw");
        // A call of ours under this Call-ID: an INVITE with it comes back.
        // Set up as every new port is, so that nothing of the record's last
        // call (an incoming one) is left.
        loop = allocate_call_port(str("loop@pbx"), str("pbx-tag"));
        setup_call_port(get_call_port(loop), str("loop@pbx"));
    }
    // Call-ID and tag must be the ones the port was allocated with, or its entries stay behind for
    // the next test.
    ~identify_fixture() override {
        clear_srvtrunks();
        unlist_call_port(str("loop@pbx"), loop);
        get_call_port(loop) = call_port();
        cseq_delete(str("loop@pbx"), str("pbx-tag"));
        // The CSeq entry's reports to the control half, and whatever a test
        // posted, are not the next test's.
        str posted;
        while (take_control_message(posted)) {
        }
    }
    int loop = -1;
};

sip_message request(const char* method, const std::string& request_uri, const char* call_id,
                    const char* source) {
    std::string t = std::string(method) + " " + request_uri +
                    " SIP/2.0\r\nVia: SIP/2.0/UDP 192.0.2.99;branch=z9hG4bK1\r\n"
                    "From: <sip:a@example.com>;tag=1\r\nTo: <sip:41@pbx.example.com>\r\n"
                    "Call-ID: " +
                    call_id + "\r\nCSeq: 1 " + method + "\r\nContent-Length: 0\r\n\r\n";
    sip_message m{str(t.c_str())};
    adr_port_init(m.source, parse_ip_adr(str(source)), 5060);
    return m;
}

TEST_F(identify_fixture, FirstRuleThatHoldsWins) {
    // Becomes ";line=8f14e45f", the ID the fixture indexed for trunk 7.
    std::string line7 = ";line=" + text_of(trunk_line_id(str("7")));
    struct {
        const char* method;
        std::string uri;
        const char* call_id;
        const char* source;
        const char* expected;
    } cases[] = {
        // A loopback INVITE wins over a line ID and a trusted source.
        {"INVITE", "sip:41@pbx" + line7, "loop@pbx", "192.0.2.10", "lo"},
        // Only an INVITE is a loopback call.
        {"MESSAGE", "sip:41@pbx" + line7, "loop@pbx", "192.0.2.10", "7"},
        // The line ID wins over the source address.
        {"INVITE", "sip:41@pbx" + line7, "c1", "192.0.2.10", "7"},
        // An unknown line ID falls through to the source.
        {"INVITE", "sip:41@pbx;line=00000000", "c1", "192.0.2.10", "3"},
        {"INVITE", "sip:41@pbx", "c1", "192.0.2.20", "7"},
        {"INVITE", "sip:41@pbx", "c1", "198.51.100.1", ""},
        // An IPv6 source never matches a trunk's IPv4 address by its bytes.
        {"INVITE", "sip:41@pbx", "c1", "c000:20a::", ""},
    };
    for (auto& c : cases) {
        sip_message m = request(c.method, c.uri, c.call_id, c.source);
        EXPECT_EQ(text_of(identify_trunk(m)), c.expected)
            << c.method << " " << c.uri << " " << c.source;
    }
}

TEST_F(identify_fixture, MessageFromTrunkIsChallengedWithItsCredentials) {
    sent_packet_recorder recorder;
    sip_message from_trunk = request("MESSAGE", "sip:41@pbx.example.com", "m1", "192.0.2.20");
    EXPECT_TRUE(authenticate_trunk_request(from_trunk));
    ASSERT_EQ(sent_packets.size(), 1u);
    EXPECT_EQ(sent_packets.back().status, 401);
    sip_message stranger = request("MESSAGE", "sip:41@pbx.example.com", "m2", "198.51.100.1");
    // False means no trunk was found and nothing was sent, so the count below stays at 1.
    EXPECT_FALSE(authenticate_trunk_request(stranger));
    EXPECT_EQ(sent_packets.size(), 1u);
}

TEST_F(identify_fixture, AddressesTheTransportReachedAreTrusted) {
    sip_message m = request("INVITE", "sip:41@pbx", "c2", "203.0.113.5");
    EXPECT_EQ(text_of(identify_trunk(m)), "");
    adr_port reached;
    // Port 5080 differs from the request's 5060, so the match at the end shows that only the
    // address counts.
    adr_port_init(reached, parse_ip_adr(str("203.0.113.5")), 5080);
    add_trunk_trusted_address(str("3"), reached);
    // A name without a trunk must be harmless: the address still leads to trunk 3 afterwards.
    add_trunk_trusted_address(str("unknown"), reached);
    EXPECT_EQ(text_of(identify_trunk(m)), "3");
}

TEST_F(identify_fixture, MessageFromTrunkReachesTheControlHalfOnceChecked) {
    sent_packet_recorder recorder;
    str drained;
    // Empties the queue first, so that the checks below see only what these requests post.
    while (take_control_message(drained)) {
    }
    sip_message first = request("MESSAGE", "sip:41@pbx.example.com", "m3", "192.0.2.20");
    travel_forward(first);
    ASSERT_EQ(sent_packets.size(), 1u);
    EXPECT_EQ(sent_packets.back().status, 401);
    // The challenged MESSAGE must not be posted before its sender has proved the password.
    EXPECT_FALSE(take_control_message(drained));
    sip_message checked = request("MESSAGE", "sip:41@pbx.example.com", "m3", "192.0.2.20");
    // Set by hand in place of a Digest answer, so the same request now gets 200 and is posted.
    checked.authenticated = true;
    travel_forward(checked);
    ASSERT_EQ(sent_packets.size(), 2u);
    EXPECT_EQ(sent_packets.back().status, 200);
    ASSERT_TRUE(take_control_message(drained));
    EXPECT_NE(text_of(drained).find("<sns:Message>"), std::string::npos);
    sip_message stranger = request("MESSAGE", "sip:41@pbx.example.com", "m4", "198.51.100.1");
    travel_forward(stranger);
    // Without a trunk there are no credentials to challenge with, so the answer is 403 and not
    // 401.
    EXPECT_EQ(sent_packets.back().status, 403);
}

TEST(trunk_line_id_test, FirstEightHexDigitsOfMd5) {
    // md5("7") = 8f14e45fceea167a5a36dedd4bea2543
    EXPECT_EQ(text_of(trunk_line_id(str("7"))), "8f14e45f");
    EXPECT_EQ(text_of(trunk_line_id(str(""))), "d41d8cd9");
}

}  // namespace sip_trunk_trunk_identify
}  // namespace
