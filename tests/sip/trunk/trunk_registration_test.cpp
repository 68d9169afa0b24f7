// The trunks' REGISTER dialog: what the REGISTER carries, the refresh
// arithmetic, the answers to final responses with their TrunkStatus, the
// refresh of run-out registrations and NAT discovery's answer.
#include "sip/trunk/trunk_registration.h"

#include <gtest/gtest.h>

#include "base/callback.h"
#include "base/time_values.h"
#include "base/timer.h"
#include "net/ip_address.h"
#include "sip/sip_message.h"
#include "sip/stun.h"
#include "tests/sip/sent_packets.h"
#include "tests/sip/trunk/trunk_support.h"

namespace {
namespace sip_trunk_trunk_registration {

// The delay is granted x fraction / 256, rounded down, then raised to the minimum. 100 x 200 / 256
// = 78.1 gives 78; 120 x 128 / 256 = 60 stays 60 with a minimum of 10 but becomes 90 with a
// minimum of 90. A granted 0 also ends at the minimum, so a refresh is never due at once in these
// cases. The last case multiplies to 510000000000, which needs more than 32 bits before the
// division.
TEST(trunk_refresh, DelayIsFractionOfGrantedButNotBelowMinimum) {
    struct {
        int granted, fraction, minimum, delay;
    } cases[] = {
        {120, 128, 10, 60},  {3600, 128, 10, 1800},
        {10, 128, 10, 10},   {0, 128, 10, 10},
        {600, 256, 10, 600}, {100, 200, 10, 78},
        {120, 128, 90, 90},  {2000000000, 255, 10, 1992187500},
    };
    for (auto& c : cases)
        EXPECT_EQ(trunk_refresh_delay(c.granted, c.fraction, c.minimum), c.delay)
            << c.granted << " " << c.fraction << " " << c.minimum;
}

// The status decides first: from 300 on the text is the fixed retry message and the delay is
// ignored, as {300, 60} shows. Below 300 a delay of 0 is still an interval and prints "0 s"; only
// -1 stands for none.
TEST(trunk_refresh, MinorTexts) {
    struct {
        int status, delay;
        const char* minor;
    } cases[] = {
        {200, 60, "60 s"},
        {202, 0, "0 s"},
        {200, -1, "No refresh interval"},
        {299, 5, "5 s"},
        {300, 60, "Registration failed, retry after 60 seconds"},
        {401, -1, "Registration failed, retry after 60 seconds"},
        {408, -1, "Registration failed, retry after 60 seconds"},
        {503, -1, "Registration failed, retry after 60 seconds"},
    };
    for (auto& c : cases)
        EXPECT_EQ(text_of(trunk_status_minor(c.status, c.delay)), c.minor) << c.status;
}

// Builds a response as text and parses it, so that the tests go through the real header parsing.
// Call-ID, CSeq number and CSeq method are taken from the request, because the trunk code matches
// a response by them. The extra headers must each end in CRLF, since Content-Length follows them
// directly.
sip_message response_to(const sip_message& request, int status, const char* reason,
                        const std::string& extra) {
    std::string t = "SIP/2.0 " + std::to_string(status) + " " + reason +
                    "\r\nVia: SIP/2.0/UDP 127.0.0.1:5060;branch=z9hG4bK-1\r\n"
                    "From: <sip:a@b>;tag=1\r\nTo: <sip:a@b>;tag=2\r\nCall-ID: " +
                    text_of(request.call_id) + "\r\nCSeq: " + std::to_string(request.cseq) + " " +
                    text_of(request.cseq_method) + "\r\n" + extra + "Content-Length: 0\r\n\r\n";
    sip_message m{str(t.c_str())};
    // Parsed text has no sender, so source and transport are filled in by hand; a successful
    // registration records both in the trunk.
    adr_port_init(m.source, parse_ip_adr(str("192.0.2.1")), 5060);
    transport_set(m.transport, 1);
    return m;
}

// Order of preference: the expires parameter of the Contact with our line, then that of another
// Contact, then the Expires header. In the first case 120 wins over 30 and 900; in the second no
// Contact is ours, so 30 wins over 900; in the third our Contact has no parameter and the header's
// 900 counts. No value, a value of 0 and a value that is no number all give -1.
TEST(trunk_refresh, GrantedIntervalPrefersOurContact) {
    sip_message request;
    request.call_id = str("c");
    request.cseq = 1;
    request.cseq_method = str("REGISTER");
    struct {
        std::string headers;
        int granted;
    } cases[] = {
        {"Contact: <sip:x@192.0.2.9;line=other>;expires=30, "
         "<sip:x@192.0.2.8;line=abcd1234>;expires=120\r\n"
         "Expires: 900\r\n",
         120},
        {"Contact: <sip:x@192.0.2.9;line=other>;expires=30\r\nExpires: 900\r\n", 30},
        {"Contact: <sip:x@192.0.2.9;line=abcd1234>\r\nExpires: 900\r\n", 900},
        {"Expires: 45\r\n", 45},
        {"", -1},
        {"Contact: <sip:x@192.0.2.9;line=abcd1234>;expires=0\r\n", -1},
        {"Expires: soon\r\n", -1},
    };
    for (auto& c : cases) {
        sip_message r = response_to(request, 200, "OK", c.headers);
        EXPECT_EQ(trunk_granted_interval(r, str("abcd1234")), c.granted) << c.headers;
    }
}

// Each test sets up trunk 7 through the message dispatcher, takes the REGISTER from sent_packets,
// feeds a made-up response to handle_trunk_response and checks the posted bodies, the trunk's
// state and its timers.
struct trunk_registration_test : ::testing::Test {
    trunk_test_state state;
    numbered_packet_recorder recorder;

    srvtrunk& setup(const std::string& children) {
        dispatch_body("<SetupTrunk><Name>7</Name><Type>register</Type>" + children +
                      "</SetupTrunk>");
        // Reading the posted bodies also empties them, so what a test reads later comes from its
        // own responses and not from the setup.
        posted_bodies();
        return *find_srvtrunk(str("7"));
    }

    // Half a second is added before the division cuts off the fraction. A timer armed for 60 s has
    // perhaps 59.99 s left when it is checked; that becomes 60.49 and gives 60, where plain
    // division would give 59.
    static int seconds_until(const timeout& t) {
        return int((t.due.load() - get_time_ns() + time_ns_from_ms(500)) / time_ns_from_seconds(1));
    }
};

// The registrar is an address with a port, so no name server is needed and the REGISTER is
// recorded by the time the dispatch returns. With the default fraction of 128, the 120 s of
// Expires lead to a refresh after 60 s.
const char trunk7[] =
    "<DisplayName>Main &quot;Line&quot;</DisplayName><Account>trunkuser</Account>"
    "<Registrar>127.0.0.1:5080</Registrar><Password>secret</Password><Expires>120</Expires>";

TEST_F(trunk_registration_test, RegisterCarriesAccountLineAndCredentials) {
    srvtrunk& t = setup(std::string(trunk7) +
                        "<UUID>urn:uuid:00000000-0000-1000-8000-000000000007</UUID>"
                        "<UseUUID>false</UseUUID><ProxyRequire>x-carrier</ProxyRequire>"
                        "<OutboundProxy>sip:192.0.2.5</OutboundProxy>");
    ASSERT_EQ(sent_packets.size(), 1u);
    // Kept as a copy to compare its CSeq with that of the second REGISTER at the end.
    sip_message r = sent_packets[0];
    EXPECT_EQ(text_of(r.method), "REGISTER");
    // The Request-URI names the registrar alone, without a user; the account appears in To and
    // From.
    EXPECT_EQ(text_of(uri_print(r.request_uri)), "sip:127.0.0.1:5080");
    // The account has no host, so the registrar's host and port complete the address of record.
    // The XML entities are decoded first, and the quotes are then escaped again with backslashes
    // for the SIP display name.
    EXPECT_EQ(text_of(sip_address_print(r.to)),
              "\"Main \\\"Line\\\"\" <sip:trunkuser@127.0.0.1:5080>");
    EXPECT_EQ(text_of(sip_address_get_tag(r.from)), text_of(t.from_tag));
    // The To tag is the registrar's to give, so the request leaves without one.
    EXPECT_TRUE(str_is_empty(sip_address_get_tag(r.to)));
    // Eight characters and the four of "@pbx".
    EXPECT_EQ(text_of(r.call_id).size(), 12u);
    EXPECT_EQ(text_of(r.call_id).substr(8), "@pbx");
    ASSERT_EQ(r.contact.size(), 1u);
    // As long as no mapped address is known, address, port and transport stay placeholders in the
    // Contact. The line parameter depends on the trunk's name and is how its own binding is found
    // again in the registrar's answer. UseUUID is an inverted flag: false puts the instance in.
    EXPECT_EQ(text_of(sip_address_print(r.contact[0])),
              "<sip:trunkuser@{x-pre-adr}:{x-pre-port};transport={x-pre-trans};line=8f14e45f>"
              ";+sip.instance=\"<urn:uuid:00000000-0000-1000-8000-000000000007>\"");
    EXPECT_EQ(text_of(r.expires), "120");
    EXPECT_EQ(text_of(sip_message_get_header(r, "Proxy-Require")), "x-carrier");
    // There is no Username child, so the account also serves as the user for the digest.
    EXPECT_EQ(text_of(r.auth_user), "trunkuser");
    EXPECT_EQ(text_of(r.auth_password), "secret");
    EXPECT_EQ(text_of(r.trunk_name), "7");
    EXPECT_EQ(text_of(r.outbound_proxy), "sip:192.0.2.5");
    // The trunk stays in this state until a final response to the REGISTER is handled.
    EXPECT_EQ(t.state, trunk_registering);

    // An account that names its host is the address of record whole; the
    // instance flag off leaves the instance out.
    setup(
        "<Account>pilot@carrier.example</Account><Registrar>192.0.2.1</Registrar>"
        "<UUID>urn:uuid:1</UUID><UseUUID>true</UseUUID>");
    sip_message second = sent_packets.back();
    EXPECT_EQ(text_of(uri_print(sip_address_uri(second.to))), "sip:pilot@carrier.example");
    // Only the user part of the account goes into the Contact. The line is unchanged because the
    // trunk is still named 7.
    EXPECT_EQ(text_of(sip_address_print(second.contact[0])),
              "<sip:pilot@{x-pre-adr}:{x-pre-port};transport={x-pre-trans};line=8f14e45f>");
    // The same trunk was rewritten, so its REGISTER numbering goes on instead of starting again.
    EXPECT_GT(second.cseq, r.cseq);
}

TEST_F(trunk_registration_test, SuccessReportsRefreshAndSchedulesIt) {
    srvtrunk& t = setup(trunk7);
    sip_message ok =
        response_to(sent_packets.back(), 200, "OK",
                    "Contact: <sip:trunkuser@127.0.0.1:5060;line=8f14e45f>;expires=120\r\n");
    // Granted 120 s at fraction 128 give 120 x 128 / 256 = 60 s, both in the Minor text and on the
    // timer.
    EXPECT_TRUE(handle_trunk_response(ok));
    std::vector<std::string> bodies = posted_bodies();
    ASSERT_EQ(bodies.size(), 1u);
    EXPECT_EQ(bodies[0],
              "<sns:TrunkStatus><Trunk>7</Trunk><Message>200 OK</Message>"
              "<Minor>60 s</Minor></sns:TrunkStatus>");
    EXPECT_EQ(t.state, trunk_registered);
    EXPECT_TRUE(t.registered_once);
    EXPECT_EQ(t.registered_transport.code, 1);
    // This is the address the response came from, not the configured registrar 127.0.0.1.
    EXPECT_EQ(text_of(print_ip_adr(t.registered_from.ip, false)), "192.0.2.1");
    ASSERT_TRUE(timeout_is_armed(t.timer));
    EXPECT_EQ(seconds_until(t.timer), 60);

    // A success without an interval refreshes by the asked expiry.
    sip_message bare = response_to(sent_packets.back(), 200, "OK", "");
    EXPECT_TRUE(handle_trunk_response(bare));
    bodies = posted_bodies();
    ASSERT_EQ(bodies.size(), 1u);
    EXPECT_NE(bodies[0].find("<Minor>No refresh interval</Minor>"), std::string::npos);
    // The report and the timer part ways here: the Minor text has no interval to show, while the
    // timer takes the 120 s of the trunk's Expires and again arrives at 60.
    EXPECT_EQ(seconds_until(t.timer), 60);
}

// Each final failure, whether the registrar or the transaction layer produced it, must post one
// status, set the failed state and arm the retry.
TEST_F(trunk_registration_test, FailuresReportAndRetryAfterAMinute) {
    srvtrunk& t = setup(trunk7);
    struct {
        int status;
        const char* reason;
        bool internal;
        const char* message;
    } cases[] = {
        {401, "Unauthorized", false, "401 Unauthorized"},
        {403, "Forbidden <by policy>", false, "403 Forbidden &lt;by policy&gt;"},
        {408, "Request Timeout", true, "408 Request Timeout"},
        // The transaction layer's answer when the TLS handshake fails.
        {503, "Service Unavailable", true, "503 Service Unavailable"},
    };
    for (auto& c : cases) {
        // The timer is emptied before each case, so that finding it armed afterwards proves this
        // very response armed it.
        clear(t.timer);
        sip_message request = sent_packets.back();
        // A local failure is built from the request without any parsing and marked as
        // local_response; the others arrive as text like a registrar's answer.
        sip_message failure = c.internal ? sip_message(c.status, str(c.reason), request)
                                         : response_to(request, c.status, c.reason, "");
        failure.local_response = c.internal;
        EXPECT_TRUE(handle_trunk_response(failure)) << c.status;
        std::vector<std::string> bodies = posted_bodies();
        ASSERT_EQ(bodies.size(), 1u) << c.status;
        // The reason phrase is escaped for XML, so "<by policy>" cannot break the body.
        EXPECT_EQ(bodies[0], std::string("<sns:TrunkStatus><Trunk>7</Trunk><Message>") + c.message +
                                 "</Message><Minor>Registration failed, retry after 60 seconds"
                                 "</Minor></sns:TrunkStatus>");
        EXPECT_EQ(t.state, trunk_failed);
        ASSERT_TRUE(timeout_is_armed(t.timer));
        EXPECT_EQ(seconds_until(t.timer), trunk_retry_seconds) << c.status;
    }
    // The retry registers again.
    size_t sent = sent_packets.size();
    // The callback is copied before the timer is cleared and then called by hand, which runs the
    // retry without waiting a minute.
    callback_argument retry = t.timer.call;
    clear(t.timer);
    call_callback(retry);
    ASSERT_EQ(sent_packets.size(), sent + 1);
    EXPECT_EQ(text_of(sent_packets.back().method), "REGISTER");
    EXPECT_EQ(t.state, trunk_registering);
}

// The first 423 asks for 600 where 120 was sent, so a new REGISTER with 600 and a higher CSeq goes
// out at once, without the retry timer. The second asks for no more than was just sent and counts
// as a plain failure.
TEST_F(trunk_registration_test, IntervalTooBriefAsksAgainWithMinExpires) {
    setup(trunk7);
    ASSERT_EQ(sent_packets.size(), 1u);
    sip_message brief =
        response_to(sent_packets.back(), 423, "Interval Too Brief", "Min-Expires: 600\r\n");
    EXPECT_TRUE(handle_trunk_response(brief));
    ASSERT_EQ(sent_packets.size(), 2u);
    EXPECT_EQ(text_of(sent_packets[1].expires), "600");
    EXPECT_GT(sent_packets[1].cseq, sent_packets[0].cseq);
    // The 423 is still reported, although the trunk has already asked again.
    EXPECT_EQ(posted_bodies().size(), 1u);
    // A registrar that insists on the same minimum gets no endless loop.
    sip_message again =
        response_to(sent_packets.back(), 423, "Interval Too Brief", "Min-Expires: 600\r\n");
    EXPECT_TRUE(handle_trunk_response(again));
    EXPECT_EQ(sent_packets.size(), 2u);
    EXPECT_EQ(find_srvtrunk(str("7"))->state, trunk_failed);
}

// The return value tells whether the response belongs to a trunk, not whether it changed anything.
// A provisional response, an answer to OPTIONS and an answer with an older CSeq are taken and
// dropped; a foreign Call-ID gives false, so the caller can look elsewhere.
TEST_F(trunk_registration_test, OtherResponsesAreNotRegistrationResults) {
    srvtrunk& t = setup(trunk7);
    sip_message request = sent_packets.back();
    sip_message trying = response_to(request, 100, "Trying", "");
    EXPECT_TRUE(handle_trunk_response(trying));
    sip_message keepalive = request;
    keepalive.cseq_method = str("OPTIONS");
    sip_message answer = response_to(keepalive, 404, "Not Found", "");
    EXPECT_TRUE(handle_trunk_response(answer));
    sip_message stale = response_to(request, 200, "OK", "Expires: 60\r\n");
    // One below the latest REGISTER, as a late answer to an earlier one would have it.
    stale.cseq = request.cseq - 1;
    EXPECT_TRUE(handle_trunk_response(stale));
    sip_message foreign = response_to(request, 200, "OK", "");
    foreign.call_id = str("someone-else");
    EXPECT_FALSE(handle_trunk_response(foreign));
    EXPECT_TRUE(posted_bodies().empty());
    EXPECT_EQ(t.state, trunk_registering);
}

TEST_F(trunk_registration_test, RefreshRegistersRunOutTrunksOnly) {
    srvtrunk& t = setup(trunk7);
    sip_message ok = response_to(sent_packets.back(), 200, "OK", "Expires: 120\r\n");
    handle_trunk_response(ok);
    size_t sent = sent_packets.size();
    dispatch_body("<RefreshTrunkRegistration/>");
    EXPECT_EQ(sent_packets.size(), sent);
    // The expiry is moved just into the past instead of waiting for it; nothing else differs from
    // the first refresh, which sent nothing.
    t.expiry = get_time_ns() - 1;
    dispatch_body("<RefreshTrunkRegistration/>");
    EXPECT_EQ(sent_packets.size(), sent + 1);
    // A disabled trunk is left alone.
    handle_trunk_response(ok);
    t.expiry = get_time_ns() - 1;
    t.disabled = true;
    refresh_trunk_registration();
    EXPECT_EQ(sent_packets.size(), sent + 1);
}

TEST_F(trunk_registration_test, KeepaliveRunsAtItsInterval) {
    srvtrunk& t = setup(std::string(trunk7) + "<Keepalive>5</Keepalive>");
    // The keep-alive starts with the setup and does not wait for the registrar to answer the
    // REGISTER.
    ASSERT_TRUE(timeout_is_armed(t.keepalive_timer));
    EXPECT_EQ(seconds_until(t.keepalive_timer), 5);
    // Its turn sends the OPTIONS and arms the next one.
    size_t sent = sent_packets.size();
    callback_argument turn = t.keepalive_timer.call;
    // Cleared before the call, so that an armed timer afterwards can only come from the turn
    // itself.
    clear(t.keepalive_timer);
    call_callback(turn);
    ASSERT_EQ(sent_packets.size(), sent + 1);
    ASSERT_TRUE(timeout_is_armed(t.keepalive_timer));
    EXPECT_EQ(seconds_until(t.keepalive_timer), 5);
    sip_message options = sent_packets.back();
    EXPECT_EQ(text_of(options.method), "OPTIONS");
    EXPECT_EQ(text_of(uri_print(options.request_uri)), "sip:127.0.0.1:5080");
    EXPECT_EQ(text_of(options.trunk_name), "7");
    // Unlike the REGISTER, the keep-alive carries no credentials.
    EXPECT_TRUE(str_is_empty(options.auth_user));
    // Any answer, even a refusal, is no registration result.
    sip_message refused = response_to(options, 403, "Forbidden", "");
    EXPECT_TRUE(handle_trunk_response(refused));
    EXPECT_TRUE(posted_bodies().empty());
    setup(std::string(trunk7) + "<Keepalive>0</Keepalive>");
    // Setting up the same name rewrites the trunk in place, so t is still valid and an interval of
    // 0 has stopped its running timer.
    EXPECT_FALSE(timeout_is_armed(t.keepalive_timer));
}

TEST_F(trunk_registration_test, StunAnswerGivesTheContactAddress) {
    srvtrunk& t = setup(std::string("<Account>nat</Account><Registrar>192.0.2.1</Registrar>"));
    // Registrar address and transaction ID are set by hand, as if NAT discovery had already asked
    // and were waiting for this answer.
    adr_port_init(t.registrar_address, parse_ip_adr(str("192.0.2.1")), 5060);
    t.stun_transaction = str("0123456789abcdef");
    stun_message answer(0x0101, t.stun_transaction, false);
    stun_set_attribute(answer, 0x0001,
                       stun_address_value(1, parse_ip_adr(str("203.0.113.7")), 40000));
    str bytes = stun_message_encode(answer);
    adr_port elsewhere;
    adr_port_init(elsewhere, parse_ip_adr(str("198.51.100.1")), 5060);
    size_t sent = sent_packets.size();
    // The right transaction ID from the wrong address is refused. It must not use up the
    // transaction either, since the same bytes are accepted from the registrar below.
    EXPECT_FALSE(trunk_stun_response(bytes, elsewhere));
    EXPECT_EQ(sent_packets.size(), sent);
    EXPECT_TRUE(trunk_stun_response(bytes, t.registrar_address));
    ASSERT_EQ(sent_packets.size(), sent + 1);
    // The accepted answer registers again, now with the mapped address, port and transport in
    // place of the placeholders.
    EXPECT_EQ(text_of(sip_address_print(sent_packets.back().contact[0])),
              "<sip:nat@203.0.113.7:40000;transport=udp;line=8f14e45f>");
    EXPECT_EQ(text_of(print_ip_adr(t.mapped_address.ip, false)), "203.0.113.7");
    EXPECT_FALSE(trunk_stun_response(bytes, t.registrar_address));  // answered once
}

}  // namespace sip_trunk_trunk_registration
}  // namespace
