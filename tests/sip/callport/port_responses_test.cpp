// A call port's responses: to its INVITE with and without SDP, reliably
// for 100rel peers, to its other requests; the answer of a call; the far
// end's capabilities; the forced hang-up; the ACK time-out; packet capture.
#include <gtest/gtest.h>

#include <set>

#include "net/black_white.h"
#include "sip/trunk/srvtrunk.h"
#include "tests/sip/callport/response_support.h"

namespace {
namespace sip_callport_port_responses {

using strings = std::vector<std::string>;

// A trunk of the server half for one test.
struct test_trunk {
    // Kept as an owned string because the destructor needs the name again to erase the trunk.
    std::string name;
    explicit test_trunk(const char* n, bool prack = true, const char* cid_update = "") : name(n) {
        srvtrunk& t = take_srvtrunk(str(n));
        t.prack = prack;
        t.cid_update = str(cid_update);
    }
    // Erasing in the destructor also covers a test that a failed ASSERT leaves early, so no trunk
    // stays behind for the next one.
    ~test_trunk() { erase_srvtrunk(str(name.c_str())); }
};

// Offers one codec, PCMU as payload type 0, and no direction line.
sdp answer_sdp() {
    return sdp(str("v=0\r\no=- 5 5 IN IP4 192.0.2.1\r\ns=-\r\nc=IN IP4 192.0.2.1\r\nt=0 0\r\n"
                   "m=audio 5000 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\n"));
}

// A response is reliable when three things hold: its code is provisional, the caller listed
// 100rel, and the port has either no trunk or a known one with PRACK on. Trunk 99 is never
// created, so its row shows that an unknown trunk counts as one without PRACK.
TEST(PortInviteResponse, HeadersOfEveryForm) {
    response_test_state state;
    test_trunk prack_on("11", true), prack_off("12", false);
    struct {
        const char* name;
        int code;
        bool with_sdp;
        const char* supported;  // the caller's Supported header, "" none
        const char* trunk;
        bool reliable;
    } cases[] = {
        {"183 with SDP to a 100rel peer", 183, true, "100rel", "", true},
        {"180 without SDP to a 100rel peer", 180, false, "timer, 100rel", "", true},
        {"183 to a peer without 100rel", 183, true, "timer", "", false},
        {"183 on a trunk with PRACK", 183, true, "100rel", "11", true},
        {"183 on a trunk without PRACK", 183, true, "100rel", "12", false},
        {"183 on an unknown trunk", 183, true, "100rel", "99", false},
        {"200 never reliable", 200, true, "100rel", "", false},
        {"486 without SDP", 486, false, "100rel", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string headers =
            *c.supported ? std::string("Supported: ") + c.supported + "\r\n" : std::string();
        int number = called_port(headers, c.trunk);
        call_port& port = get_call_port(number);
        // These five values have to reappear in the response: the identity and the picture as
        // headers, the time-out of 92 and the log domain 3 as fields of the message.
        port.pai = str("\"Desk\" <sip:100@pbx.example>");
        port.picture = str("http://pbx.example/p.png");
        port.invite_timeout = 92;
        port.log_domain = 3;
        sdp body = answer_sdp();
        if (c.with_sdp)
            send_invite_response(port, c.code, str("Reason"), &body, false);
        else
            send_invite_response(port, c.code, str("Reason"));
        std::vector<sip_message> sent = take_sent();
        ASSERT_EQ(sent.size(), 1u);
        sip_message& r = sent[0];
        EXPECT_EQ(r.status, c.code);
        EXPECT_EQ(port_text(sip_address_get_tag(r.to)), port_tag);
        ASSERT_EQ(r.contact.size(), 1u);
        EXPECT_EQ(port_text(sip_address_print(r.contact[0])), "<sip:100@192.0.2.1:5060>");
        // The whole list is compared, so the order counts too. Require and RSeq belong between
        // P-Asserted-Identity and Call-Info, which is why they are inserted before the last name
        // is added.
        strings names = {"Supported", "Allow-Events", "Allow", "Accept", "Server",
                         "P-Asserted-Identity"};
        if (c.reliable) names.insert(names.end(), {"Require", "RSeq"});
        names.push_back("Call-Info");
        EXPECT_EQ(header_names(r), names);
        EXPECT_EQ(header_of(r, "Supported"), "100rel, replaces, norefersub");
        EXPECT_EQ(header_of(r, "Allow"), "INVITE, ACK, CANCEL, BYE, REFER, PRACK, INFO, UPDATE");
        EXPECT_EQ(header_of(r, "Server"), std::string("Korvane/") + KORVANE_VERSION);
        // A response names the product in Server. User-Agent is the header for requests and must
        // stay out.
        EXPECT_EQ(header_of(r, "User-Agent"), "");
        EXPECT_EQ(header_of(r, "Call-Info"), "<http://pbx.example/p.png>;purpose=icon");
        // A content type without a body, or a body without one, would mislead the receiver, so
        // both depend on the same flag.
        EXPECT_EQ(r.sdps.size(), c.with_sdp ? 1u : 0u);
        EXPECT_EQ(port_text(r.content_type), c.with_sdp ? "application/sdp" : "");
        EXPECT_EQ(r.call_port_index, number);
        EXPECT_EQ(r.domain_id, 3u);
        EXPECT_EQ(r.transaction_timeout, 92);
        free_port(number);
    }
}

TEST(PortInviteResponse, FinalResponseGoesOncePerInvite) {
    response_test_state state;
    call_port& port = get_call_port(called_port());
    // A final response is held back when its code and CSeq repeat the last one sent. The second
    // 200 for CSeq 1 is dropped, the 200 for CSeq 2 goes out because the number is new, and the
    // 486 because the code is. The 180 may be repeated freely.
    struct {
        int code;
        uint32_t cseq;  // of received_invite
        bool sent;
    } steps[] = {
        {180, 1, true}, {180, 1, true}, {200, 1, true}, {200, 1, false},
        {200, 2, true},  // a re-INVITE of the dialog
        {486, 2, true},  // another final code
    };
    for (const auto& s : steps) {
        port.received_invite.cseq = s.cseq;
        send_invite_response(port, s.code, str("x"));
        EXPECT_EQ(take_sent().size(), s.sent ? 1u : 0u) << s.code << " " << s.cseq;
    }
    // With no INVITE held there is nothing to answer, so even a code not used before sends
    // nothing.
    sip_message_clear(port.received_invite);
    send_invite_response(port, 487, str("Request Terminated"));
    EXPECT_TRUE(take_sent().empty());
}

TEST(PortInviteResponse, RseqStartsAtRandomAndGrowsPerInvite) {
    response_test_state state;
    call_port& port = get_call_port(called_port("Supported: 100rel\r\n"));
    std::set<uint32_t> starts;
    // Each CSeq stands for a new INVITE and gets a new start value, from which every reliable
    // response counts up by one: a start of n gives n, n + 1 and n + 2 for the three codes.
    for (uint32_t cseq = 1; cseq <= 4; cseq++) {
        port.received_invite.cseq = cseq;
        std::vector<uint32_t> values;
        for (int code : {180, 183, 183}) {
            send_invite_response(port, code, str("x"));
            std::vector<sip_message> sent = take_sent();
            ASSERT_EQ(sent.size(), 1u);
            EXPECT_EQ(header_of(sent[0], "Require"), "100rel");
            values.push_back(uint32_t(std::stoul(header_of(sent[0], "RSeq"))));
        }
        // The first RSeq must lie between 1 and 2^31 - 1, which leaves room to count up without
        // wrapping past 32 bits.
        EXPECT_GE(values[0], 1u);
        EXPECT_LT(values[0], 0x80000000u);
        EXPECT_EQ(values[1], values[0] + 1);
        EXPECT_EQ(values[2], values[0] + 2);
        starts.insert(values[0]);
    }
    // Random starts may coincide now and then, so the test asks only that the four are not all
    // equal.
    EXPECT_GT(starts.size(), 1u);
}

TEST(PortInviteResponse, OutsideTextIsCheckedAndDefused) {
    response_test_state state;
    call_port& port = get_call_port(called_port());
    // The text "{x-pre-" must not reach the wire from a port's field. Only its opening brace is
    // replaced, by "[", and the rest of the address stays as it was.
    port.pai = str("<sip:{x-pre-adr}@pbx.example>");
    send_invite_response(port, 180, str("Ringing"));
    std::vector<sip_message> sent = take_sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(header_of(sent[0], "P-Asserted-Identity"), "<sip:[x-pre-adr}@pbx.example>");
    EXPECT_EQ(wire_text(sent[0]).find("{x-pre-"), std::string::npos);

    // A line break inside the value would start a header line of its own. The header is left out
    // whole rather than cut at the break, and the 180 still goes out without it.
    port.pai = str("<sip:100@pbx.example>\r\nX-Injected: 1");
    port.received_invite.cseq = 2;
    send_invite_response(port, 180, str("Ringing"));
    sent = take_sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(header_of(sent[0], "P-Asserted-Identity"), "");
    // The search covers the complete message as sent, so the text would also be found if it had
    // slipped in somewhere other than the identity header.
    EXPECT_EQ(wire_text(sent[0]).find("X-Injected"), std::string::npos);
    EXPECT_TRUE(logged("P-Asserted-Identity with a line break left out of 180"));
}

TEST(PortInviteResponse, ContactUserPart) {
    response_test_state state;
    struct {
        const char* username;
        const char* user;
    } cases[] = {
        {"", "100"},                   // the To user of the request
        {"agent7", "agent7"},          // the port's user name
        {"agent7@pbx.example", "100"}, // a user name with a domain: the To user again
        {"agent7@", "agent7@"},        // an at-sign with nothing after it counts as a name
    };
    for (const auto& c : cases) {
        call_port& port = get_call_port(called_port());
        port.username = str(c.username);
        // The response is built by hand and only the Contact is added to it, so the user part is
        // tested without sending anything.
        sip_message response(200, str("Ok"), port.received_invite);
        add_response_contact(port, response, port.received_invite);
        ASSERT_EQ(response.contact.size(), 1u);
        EXPECT_EQ(port_text(uri_user(sip_address_uri(response.contact[0]))), c.user)
            << c.username;
        free_port(port.number);
    }
}

TEST(PortUserAgent, ProductTokenOrSetting) {
    response_test_state state;
    struct {
        const char* app_ua;
        const char* expected;
    } cases[] = {
        {"", "Korvane"},
        {"Office PBX", "Office PBX"},
        {"Evil\r\nX-Injected: 1", "Korvane"},
    };
    // The setting replaces only the product name, and the version is appended in each case. A
    // setting with a line break is dropped as a whole, so the third row falls back to the default
    // instead of using the part before the break.
    for (const auto& c : cases) {
        setting_override ua("app_ua", c.app_ua);
        // The version is the one "--version" prints.
        EXPECT_EQ(port_text(get_user_agent()), std::string(c.expected) + "/" + KORVANE_VERSION);
    }
}

TEST(PortRequestResponse, AnswersOnlyTheHeldRequest) {
    response_test_state state;
    call_port& port = get_call_port(called_port());
    port.pai = str("<sip:100@pbx.example>");
    // Only this request, INFO with CSeq 5, can be answered. The CSeq and the method must both
    // match, so that a late answer to an older request cannot be sent for the one now held.
    port.received_request = caller_request("INFO", 5);
    port.received_request.authenticated = true;

    // Another CSeq or method: nothing.
    send_request_response(port, 200, str("Ok"), 4, str("INFO"), str(), str());
    send_request_response(port, 200, str("Ok"), 5, str("NOTIFY"), str(), str());
    EXPECT_TRUE(take_sent().empty());

    // A provisional answer keeps the request, the final one empties it.
    send_request_response(port, 183, str("Progress"), 5, str("INFO"), str(), str());
    EXPECT_EQ(take_sent().size(), 1u);
    send_request_response(port, 200, str("Ok"), 5, str("INFO"), str("Record"), str("on"));
    std::vector<sip_message> sent = take_sent();
    ASSERT_EQ(sent.size(), 1u);
    // The extra header given by the caller comes after the port's own headers.
    EXPECT_EQ(header_names(sent[0]), strings({"Server", "P-Asserted-Identity", "Record"}));
    EXPECT_EQ(header_of(sent[0], "Record"), "on");
    EXPECT_EQ(sent[0].contact.size(), 1u);
    EXPECT_TRUE(sip_message_is_empty(port.received_request));
    // This repeats the CSeq and method that worked before, but the final response has emptied the
    // held request, so a second one is not sent.
    send_request_response(port, 200, str("Ok"), 5, str("INFO"), str(), str());
    EXPECT_TRUE(take_sent().empty());
}

TEST(PortRequestResponse, ExtraHeaderFromOutsideIsChecked) {
    response_test_state state;
    call_port& port = get_call_port(called_port());
    // The name must be a proper header name, without blanks or line breaks, and the value must
    // stay on one line. A header that fails is left out, but the 200 itself still goes out.
    struct {
        const char* name;
        const char* value;
        bool kept;
    } cases[] = {
        {"X-Note", "plain", true},
        {"X-Note", "two\r\nX-Injected: 1", false},
        {"X Note", "blank in the name", false},
        {"X-Note:\r\nX-Injected", "1", false},
    };
    uint32_t cseq = 10;
    for (const auto& c : cases) {
        // The number is raised here and used again in the next call, so request and answer match
        // in each row: 11 in the first, 14 in the last.
        port.received_request = caller_request("INFO", int(++cseq));
        send_request_response(port, 200, str("Ok"), cseq, str("INFO"), str(c.name), str(c.value));
        std::vector<sip_message> sent = take_sent();
        ASSERT_EQ(sent.size(), 1u);
        std::string wire = wire_text(sent[0]);
        EXPECT_EQ(wire.find("X-Injected"), std::string::npos) << c.name;
        // The extra header is last when it is kept, so comparing the last name is enough to tell
        // whether it was.
        EXPECT_EQ(header_names(sent[0]).back() == c.name, c.kept) << c.name;
    }
}

TEST(PortAnswer, CodecsAnswerTheCallElse415) {
    response_test_state state;
    call_port& answered = get_call_port(called_port());
    answered.state_code = 200;
    // Payload type 0 is PCMU at 8000 Hz, the codec named in the RtpSendCodec event below.
    answered.preferred_codecs = {0};
    answer_call(answered);
    EXPECT_NE(answered.connect_time, 0);
    std::vector<sip_message> sent = take_sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].status, 200);
    EXPECT_EQ(sent[0].sdps.size(), 1u);
    EXPECT_EQ(take_events(), strings({"RtpSendCodec Call-ID=" + std::to_string(answered.number) +
                                      " Codec=PCMU/8000"}));

    // No codec of the system's list is offered.
    call_port_hooks.default_codec_preference = [](std::vector<int>& out) { out.clear(); };
    call_port& empty = get_call_port(called_port());
    empty.state_code = 200;
    // Both sources have to be empty for this case: the hook above clears the system's list, and
    // this clears the port's own.
    empty.preferred_codecs.clear();
    answer_call(empty);
    EXPECT_EQ(empty.connect_time, 0);
    // The port asked for 200, but with no codec to offer the answer becomes a 415. It carries no
    // SDP, and the call does not count as connected.
    EXPECT_EQ(empty.state_code, 415);
    sent = take_sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].status, 415);
    EXPECT_EQ(port_text(sent[0].reason), "Unsupported Media Type");
    EXPECT_TRUE(sent[0].sdps.empty());
    EXPECT_TRUE(logged("Port " + std::to_string(empty.number) +
                       ": Available codec list is empty when trying to connect"));
    EXPECT_EQ(take_events(), strings({"rtcp bye Disconnect Call", "rtp timeout 8"}));
}

// Items are compared whole and without regard to case, so "100relx" does not count as 100rel, and
// parameters after a semicolon are ignored. The short names k and u stand for Supported and
// Allow-Events. An empty support_update leaves UPDATE allowed, while "false" turns it off although
// the peer lists it.
TEST(PortCapabilities, FlagsFromSupportedAllowEventsAllowAndRequire) {
    response_test_state state;
    struct {
        const char* headers;
        bool request;
        const char* support_update;
        const char* flags;  // callerid, 100rel, from-change, telephone-event, update
    } cases[] = {
        {"Supported: callerid, 100rel\r\n", true, "true", "11000"},
        {"k:  FROM-CHANGE ,100REL\r\n", true, "true", "01100"},
        {"Supported: 100relx, timer\r\n", true, "true", "00000"},
        {"Require:  100Rel \r\n", true, "true", "01000"},
        {"Require: 100rel\r\n", false, "true", "00000"},  // a response's Require is no offer
        {"Allow-Events: talk, Telephone-Event;x=1\r\n", true, "true", "00010"},
        {"u: telephone-event\r\n", true, "true", "00010"},
        {"Allow: INVITE, update;q=1\r\n", true, "true", "00001"},
        {"Allow: INVITE, UPDATE\r\n", true, "false", "00000"},
        {"Allow: INVITE, UPDATE\r\n", true, "", "00001"},
    };
    for (const auto& c : cases) {
        setting_override update("support_update", c.support_update);
        call_port port;
        sip_message m = caller_request("INVITE", 1, c.headers);
        // The response is built from the request, and the headers under test are then copied over
        // by hand, so both kinds of message present the same text to the function.
        if (!c.request) {
            sip_message response(183, str("Progress"), m);
            for (header_pair& h : m.headers)
                response.headers.push_back(h);
            m = response;
        }
        read_peer_capabilities(port, m);
        std::string flags;
        // The order must follow the columns of the table: "01100" means 100rel and from-change.
        for (char f : {port.supports_callerid, port.supports_100rel, port.supports_from_change,
                       port.allows_telephone_event, port.supports_update})
            flags += f ? '1' : '0';
        EXPECT_EQ(flags, c.flags) << c.headers;
    }
}

TEST(PortCapabilities, UserAgentKeptAndFlagsNeverCleared) {
    response_test_state state;
    call_port port;
    sip_message invite = caller_request("INVITE", 1, "Supported: 100rel\r\nUser-Agent: Phone/1\r\n");
    // This message names neither 100rel nor a user agent. What a later message leaves out must not
    // erase what the peer said earlier.
    sip_message info = caller_request("INFO", 2);
    read_peer_capabilities(port, invite);
    read_peer_capabilities(port, info);
    EXPECT_EQ(port.supports_100rel, 1);
    EXPECT_EQ(port_text(port.user_agent), "Phone/1");
}

// A port in each state forced_cleanup distinguishes.
struct cleanup_case {
    const char* name;
    bool incoming, connected, invite_pending;
    int state_code;
    // Events expected ahead of the two that end each row, which the loop appends itself.
    strings events;
    int response;  // the final response sent, 0 none
    bool cancel;
    const char* log;
};

// An incoming call not yet connected gets a final response: the port's own code if that is final,
// as with 486, or 480 if it is still provisional, as with 180. A connected call gets a BYE. An
// outgoing one gets a CANCEL if its INVITE is pending, and otherwise only a log line.
TEST(PortForcedCleanup, HangsUpAsTheStateAllows) {
    response_test_state state;
    cleanup_case cases[] = {
        {"answered call", true, true, false, 200, {}, 0, false, ""},
        {"incoming call refused", true, false, false, 486, {}, 486, false, ""},
        {"incoming call still ringing", true, false, false, 180, {}, 480, false, ""},
        {"outgoing call ringing", false, false, true, 180, {}, 0, true, ""},
        {"outgoing call without INVITE",
         false,
         false,
         false,
         100,
         {},
         0,
         false,
         "Could not cancel the call"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row starts as a called port, and the fields below then turn it into the state the
        // row describes.
        int number = called_port();
        call_port& port = get_call_port(number);
        port.incoming = c.incoming;
        port.connect_time = c.connected ? time_ns_now() : 0;
        port.tag_sent = c.connected;  // our 200 told the caller our tag
        port.invite_pending = c.invite_pending;
        // An outgoing call's CANCEL takes the route of the empty tag.
        if (!c.incoming) port.route_sets[str()] = port.route_sets[str(caller_tag)];
        port.state_code = c.state_code;
        port.state_reason = str("Busy Here");
        // The direction and the sending flag are moved away from their resting values, so that the
        // checks at the end can tell that the clean-up has reset them.
        sdp_set_audio_direction(port.local_sdp, str("sendonly"));
        port.send_active = 1;
        // The log is emptied for each row. Otherwise a line from an earlier row could satisfy a
        // check of this one.
        restart_log_capture();
        forced_cleanup(port, str("media"));
        strings events = c.events;
        events.insert(events.end(), {"rtcp bye Disconnect Call", "rtp timeout 8"});
        EXPECT_EQ(take_events(), events);
        std::vector<sip_message> sent = take_sent();
        // These start values stand for "not sent", so a row that expects no response, CANCEL or
        // BYE fails if one turns up.
        int response = 0;
        bool cancel = false;
        std::string bye_to;
        for (sip_message& m : sent) {
            if (!m.request) response = m.status;
            if (m.request && str_equals_cstr(m.method, "CANCEL")) cancel = true;
            if (m.request && str_equals_cstr(m.method, "BYE"))
                bye_to = port_text(sip_address_get_tag(m.to));
        }
        EXPECT_EQ(response, c.response);
        EXPECT_EQ(cancel, c.cancel);
        // An answered call ends with a BYE to the far end's tag.
        EXPECT_EQ(bye_to, c.connected ? caller_tag : "");
        if (*c.log) {
            EXPECT_TRUE(logged(c.log));
        }
        EXPECT_TRUE(logged("Port " + std::to_string(number) + ": Send hangup with reason media"));
        EXPECT_EQ(port_text(port.disconnect_cause), "media");
        EXPECT_EQ(port_text(port.sdr), "OR");
        EXPECT_EQ(port.send_active, 0);
        EXPECT_EQ(port.rtp_timeout_report, 0);
        EXPECT_EQ(port_text(sdp_get_audio_direction(port.local_sdp)), "sendrecv");
        free_port(number);
    }
}

TEST(PortForcedCleanup, SecondCallArmsTheTimerThirdOnlyLogs) {
    response_test_state state;
    int number = called_port();
    call_port& port = get_call_port(number);
    port.state_code = 486;
    // The first call refuses the INVITE with the 486, and its events and packets are removed so
    // that the checks below see the second call alone.
    forced_cleanup(port, str("bye"));
    take_events();
    take_sent();

    forced_cleanup(port, str("timeout"));
    EXPECT_TRUE(timeout_is_armed(port.rtp_timer));
    // The timer is set to 30 seconds. Asking for more than 28 leaves room for the time that passes
    // before the check.
    EXPECT_GT(timeout_remaining_seconds(port.rtp_timer), 28);
    // The cause "timeout" passed in is replaced by this word, the same one the third call's log
    // line gives as the port's state.
    EXPECT_EQ(port_text(port.disconnect_cause), "forced_cleanup");
    EXPECT_TRUE(logged("Port " + std::to_string(number) +
                       ": 30 seconds callback set for force cleanup"));
    EXPECT_TRUE(take_sent().empty());

    // The capture restarts so that the line checked next can only come from the third call.
    restart_log_capture();
    forced_cleanup(port, str("timeout"));
    EXPECT_TRUE(logged("Port " + std::to_string(number) +
                       ": Port was already in state forced_cleanup"));
    EXPECT_TRUE(take_sent().empty());
    EXPECT_EQ(take_events(), strings());
}

TEST(PortUnacknowledged, DropsOnlyAPortInUse) {
    response_test_state state;
    int number = called_port();
    // Port numbers run from 0 to call_port_count - 1, so these two lie just outside either end and
    // must be ignored.
    for (int bad : {-1, int(call_port_count)}) {
        drop_unacknowledged_call(bad);
        EXPECT_EQ(take_events(), strings());
    }
    // The neighbour of the used port serves as the free one, and the remainder wraps it back to 0
    // if the used port is the last.
    int free_number = (number + 1) % call_port_count;
    ASSERT_TRUE(is_port_free(get_call_port(free_number)));
    drop_unacknowledged_call(free_number);
    EXPECT_EQ(take_events(), strings());

    // Through the transaction layer's time-out of our final response.
    sip_message response(200, str("Ok"), get_call_port(number).received_invite);
    // The index is how a time-out finds its call: the transaction layer has only the packet that
    // was never acknowledged.
    response.call_port_index = number;
    pending_packet_timeout(response);
    // The port's end stops its capture.
    EXPECT_EQ(take_events(),
              strings({"DialogHangup timeout", "stop capture", "erase " + std::to_string(number)}));
    EXPECT_TRUE(is_port_free(get_call_port(number)));
}

TEST(PortVoiceQuality, DisconnectDelayFromTheBye) {
    response_test_state state;
    call_port port;
    // The value -1 means not measured. Without the time of a BYE there is nothing to measure from,
    // so it must stay.
    port.sdd = -1;
    measure_disconnect_delay(port);
    EXPECT_EQ(port.sdd, -1);
    // Placing the BYE 250 ms in the past gives a lower bound without waiting. The upper bound is
    // wide so that a slow machine does not fail the test.
    port.vq_bye_time = time_ns_now() - time_ns_from_ms(250);
    measure_disconnect_delay(port);
    EXPECT_GE(port.sdd, 250);
    EXPECT_LT(port.sdd, 60000);
}

TEST(PortCapture, StartsStopsAndRefusesEscapingNames) {
    response_test_state state;
    call_port& port = get_call_port(called_port());
    // The port's number in hexadecimal is part of each file name, so captures of different ports
    // given the same name go to different files.
    std::string suffix = "-" + std::string(port_text(str_hex(port.number, 4))) + ".pcap";
    // The steps share one port and depend on their order: the fourth starts a capture, the fifth
    // must not replace it, and the last can stop it only because it still runs. Names that are
    // absolute or climb with ".." would leave the working directory and start nothing.
    struct {
        const char* name;
        strings events;
    } steps[] = {
        {"", {}},                                       // nothing runs: nothing to stop
        {"../etc/passwd", {}},                          // refused
        {"/tmp/x", {}},                                 // refused
        {"pcap/call", {"capture pcap/call" + suffix}},  // starts
        {"pcap/other", {}},                             // a running capture stays
        {"", {"stop capture"}},
    };
    for (const auto& s : steps) {
        set_capture_file(port, str(s.name));
        EXPECT_EQ(take_events(), s.events) << s.name;
    }
    EXPECT_TRUE(logged("Capture file ../etc/passwd refused"));
}

}  // namespace sip_callport_port_responses
}  // namespace
