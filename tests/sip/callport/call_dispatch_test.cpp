// Request and response dispatch into call ports: a new INVITE gets a port
// of its own, a request of the dialog reaches its port and a BYE ends it,
// a request of no dialog gets 481, and a response to a port's own request
// reaches the port, which ends after a failed INVITE, a timed-out CANCEL or
// the final answer to its BYE.
#include <gtest/gtest.h>

#include <string>

#include "link/srv_registry.h"
#include "sip/callport/port_incoming.h"
#include "sip/callport/port_life.h"
#include "sip/callport/port_responses.h"
#include "sip/dispatch/request_dispatch.h"
#include "sip/dispatch/response_dispatch.h"
#include "sip/rtp_thread.h"
#include "sip/transaction/pending_packet.h"
#include "sip/trunk/trunk_identify.h"
#include "tests/link/element_record.h"
#include "tests/sip/callport/port_support.h"

namespace {
namespace sip_callport_call_dispatch {

// The ports with their real life cycle and the media side's recorders.
using dispatch_state = port_test_state;

// The port a travelled INVITE made; -1 when none.
int port_of_call(const char* call_id = "call-1@192.0.2.10") {
    return first_port_of_call_id(str(call_id));
}

TEST(CallDispatchTests, NewInviteGetsPortWithLocalTag) {
    dispatch_state state;
    sip_message invite = caller_request("INVITE", 1);
    travel_forward(invite);
    int number = port_of_call();
    ASSERT_GE(number, 0);
    call_port& port = get_call_port(number);
    EXPECT_TRUE(port.incoming);
    EXPECT_EQ(port_text(sip_address_get_tag(port.to)), caller_tag);
    str tag = sip_address_get_tag(port.from);
    EXPECT_FALSE(str_is_empty(tag));
    EXPECT_EQ(port_text(port.socket_key), port_text(invite.connection));
    // The source is the Via's sent-by: no NAT between.
    EXPECT_FALSE(port.behind_nat);
    std::vector<std::string> events = take_events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].rfind("GetDialogPolicy " + std::to_string(number), 0), 0u) << events[0];
    ASSERT_EQ(sent_packets.size(), 1u);
    EXPECT_EQ(sent_packets[0].status, 100);
    EXPECT_EQ(port_text(sip_address_get_tag(sent_packets[0].to)), port_text(tag));
}

TEST(CallDispatchTests, InviteFromBehindNatMarksPort) {
    dispatch_state state;
    sip_message invite = caller_request("INVITE", 1);
    adr_port_init(invite.source, parse_ip_adr(str("198.51.100.7")), 40000);
    travel_forward(invite);
    int number = port_of_call();
    ASSERT_GE(number, 0);
    EXPECT_TRUE(get_call_port(number).behind_nat);
}

// A MESSAGE outside a dialog is never a call port's, even under a call's
// Call-ID and tag: not from a registration or trunk, it is refused.
TEST(CallDispatchTests, MessageOutsideDialogPassesPorts) {
    dispatch_state state;
    sip_message invite = caller_request("INVITE", 1);
    travel_forward(invite);
    ASSERT_GE(port_of_call(), 0);
    take_events();
    sent_packets.clear();
    sip_message message = caller_request("MESSAGE", 2);
    travel_forward(message);
    EXPECT_TRUE(take_events().empty());
    EXPECT_EQ(take_responses(), std::vector<std::string>({"403 MESSAGE"}));
}

// An INVITE under the Call-ID of a call we sent ourselves comes back over
// the loopback: a port of its own, on the trunk "lo".
TEST(CallDispatchTests, LoopedInviteGetsPortOnTrunkLo) {
    dispatch_state state;
    int outgoing = allocate_call_port(str("loop-1@pbx"), str("pbx-9"));
    ASSERT_GE(outgoing, 0);
    get_call_port(outgoing).call_id = str("loop-1@pbx");
    sip_message invite = caller_request("INVITE", 1, "", "", "loop-1@pbx");
    travel_forward(invite);
    int number = find_port(str("loop-1@pbx"), str(), str(caller_tag));
    ASSERT_GE(number, 0);
    EXPECT_NE(number, outgoing);
    std::vector<std::string> events = take_events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_NE(events[0].find(" trunk=lo"), std::string::npos) << events[0];
}

// The caller's BYE of an answered call, or its ACK of a failure, reaches
// the port and ends it; later requests of the dialog get 481.
TEST(CallDispatchTests, LastRequestOfDialogEndsPort) {
    const struct {
        int state;
        const char* reason;
        const char* method;
        int cseq;
        std::vector<std::string> events;  // of the port
    } rows[] = {
        {200, "Ok", "BYE", 2, {"DialogHangup bye"}},
        {486, "Busy Here", "ACK", 1, {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.method);
        dispatch_state state;
        sip_message invite = caller_request("INVITE", 1);
        travel_forward(invite);
        int number = port_of_call();
        ASSERT_GE(number, 0);
        get_call_port(number).trunk_name = str("7");
        admit_by_trunk(number);
        set_state(number, row.state, row.reason);
        take_events();
        sent_packets.clear();
        drain();

        sip_message last = caller_request(row.method, row.cseq);
        travel_forward(last);
        // The port's own report, then request dispatch ends the port.
        std::vector<std::string> expected = row.events;
        expected.insert(expected.end(), {"DialogHangup reject", "erase " + std::to_string(number)});
        EXPECT_EQ(take_events(), expected);
        EXPECT_TRUE(is_port_free(get_call_port(number)));
        EXPECT_EQ(port_of_call(), -1);

        sent_packets.clear();
        sip_message again = caller_request("BYE", 3);
        travel_forward(again);
        EXPECT_EQ(take_responses(), std::vector<std::string>({"481 BYE"}));
    }
}

// SetDialogPolicy asking the caller for alice's password "secret".
void ask_for_password(int number) {
    dispatch_message("<sns:SetDialogPolicy><CallID>" + std::to_string(number) +
                     "</CallID><Found>true</Found><Realm>pbx.example</Realm>"
                     "<Username>alice</Username><Password>secret</Password>"
                     "</sns:SetDialogPolicy>");
}

// The caller's first INVITE, challenged by the policy: its port (-1 when
// it got none), and the one response sent then in challenge.
int challenged_call(sip_message& challenge) {
    sip_message invite = caller_request("INVITE", 1);
    travel_forward(invite);
    int number = port_of_call();
    if (number < 0) return -1;
    sent_packets.clear();
    ask_for_password(number);
    if (sent_packets.size() == 1) challenge = sent_packets.front();
    return number;
}

// The port of a challenged INVITE ends with the ACK of the 401, or when
// the 401's repetition ends without one; the caller's retried INVITE gets
// a port of its own that still knows the nonce it was challenged with.
TEST(CallDispatchTests, ChallengedCallEndsWithItsChallenge) {
    const struct {
        const char* end;  // "ACK", or "timeout" of the 401's repetition
        const char* password;
        const char* answer;  // to the retried INVITE
    } rows[] = {
        {"ACK", "secret", "100 INVITE"},
        {"ACK", "wrong", "401 INVITE"},
        {"timeout", "secret", "401 INVITE"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.end) + " " + row.password);
        dispatch_state state;
        sip_message challenge;
        int number = challenged_call(challenge);
        ASSERT_GE(number, 0);
        ASSERT_EQ(challenge.status, 401);
        EXPECT_EQ(challenge.call_port_index, number);
        take_events();
        std::string end = "erase " + std::to_string(number);
        if (std::string(row.end) == "ACK") {
            sip_message ack = caller_request("ACK", 1);
            travel_forward(ack);
            EXPECT_EQ(take_events(), std::vector<std::string>({end}));
        } else {
            pending_packet_timeout(challenge);
            EXPECT_EQ(take_events(), std::vector<std::string>({"DialogHangup timeout", end}));
        }
        EXPECT_TRUE(is_port_free(get_call_port(number)));
        EXPECT_EQ(port_of_call(), -1);

        sent_packets.clear();
        sip_message retried = answered_invite(2, challenge, row.password);
        travel_forward(retried);
        int again = port_of_call();
        ASSERT_GE(again, 0);
        ask_for_password(again);
        std::vector<std::string> responses = take_responses();
        ASSERT_FALSE(responses.empty());
        EXPECT_EQ(responses.back(), row.answer);
        bool admitted = std::string(row.answer) == "100 INVITE";
        EXPECT_EQ(get_call_port(again).state_wait_queue.size(), admitted ? 1u : 0u);
        // A nonce serves one answer, also when it moved to the new port.
        EXPECT_TRUE(get_call_port(again).issued_nonces.nonces.size() == (admitted ? 0u : 1u));
    }
}

// Callers that never answer their challenge leave no port behind: more of
// them than there are ports, and a call after them still gets one.
TEST(CallDispatchTests, UnansweredChallengesLeaveThePortsFree) {
    dispatch_state state;
    for (int n = 0; n < call_port_count + 20; n++) {
        std::string call_id = "flood-" + std::to_string(n) + "@192.0.2.10";
        sip_message invite = caller_request("INVITE", 1, "", "", call_id);
        travel_forward(invite);
        int number = port_of_call(call_id.c_str());
        ASSERT_GE(number, 0) << n;
        ask_for_password(number);
        sip_message ack = caller_request("ACK", 1, "", "", call_id);
        travel_forward(ack);
        ASSERT_EQ(port_of_call(call_id.c_str()), -1) << n;
    }
    sent_packets.clear();
    sip_message invite = caller_request("INVITE", 1);
    travel_forward(invite);
    EXPECT_GE(port_of_call(), 0);
    for (const sip_message& m : sent_packets)
        EXPECT_NE(m.status, 501);
}

// An admitted call's ACK of an earlier challenge leaves it alone.
TEST(CallDispatchTests, AckOfAnEarlierChallengeLeavesAnAdmittedCall) {
    dispatch_state state;
    sip_message challenge;
    int number = challenged_call(challenge);
    ASSERT_GE(number, 0);
    ASSERT_EQ(challenge.status, 401);
    // The caller retries before acknowledging: the same port takes it.
    sip_message retried = answered_invite(2, challenge, "secret");
    travel_forward(retried);
    EXPECT_EQ(port_of_call(), number);
    EXPECT_TRUE(get_call_port(number).state_requested);
    sip_message ack = caller_request("ACK", 1);
    travel_forward(ack);
    EXPECT_FALSE(is_port_free(get_call_port(number)));
    EXPECT_EQ(port_of_call(), number);
}

// Until the control half gives the dialog its state, a port holds sixteen
// requests at most: one more gets 503 with Retry-After, the held ones stay.
TEST(CallDispatchTests, RequestsWaitingForTheStateAreBounded) {
    dispatch_state state;
    sip_message invite = caller_request("INVITE", 1);
    travel_forward(invite);
    int number = port_of_call();
    ASSERT_GE(number, 0);
    get_call_port(number).trunk_name = str("7");
    admit_by_trunk(number);
    size_t held = get_call_port(number).state_wait_queue.size();
    uint64_t refused = limit_refusals(call_port_state_queue_full);
    sent_packets.clear();
    for (int cseq = 2; cseq < 30; cseq++) {
        sip_message info = caller_request("INFO", cseq);
        travel_forward(info);
    }
    EXPECT_EQ(get_call_port(number).state_wait_queue.size(), 16u);
    size_t over = 28 - (16 - held);
    EXPECT_EQ(limit_refusals(call_port_state_queue_full), refused + over);
    size_t unavailable = 0;
    for (sip_message& m : sent_packets)
        if (!m.request && m.status == 503) {
            unavailable++;
            EXPECT_EQ(port_text(sip_message_get_header(m, "Retry-After")), "1");
        }
    EXPECT_EQ(unavailable, over);
}

TEST(CallDispatchTests, NoFreePortGets501) {
    dispatch_state state;
    for (int n = 0; n < call_port_count; n++) {
        str call_id(("held-" + std::to_string(n)).c_str());
        int number = allocate_call_port(call_id, str());
        ASSERT_GE(number, 0);
        setup_call_port(get_call_port(number), call_id);
    }
    sip_message invite = caller_request("INVITE", 1);
    travel_forward(invite);
    ASSERT_EQ(sent_packets.size(), 1u);
    EXPECT_EQ(sent_packets[0].status, 501);
    EXPECT_EQ(port_text(sent_packets[0].reason), "Temporarily Unavailable");
    EXPECT_EQ(port_of_call(), -1);
}

// With the RTP thread busier than performance_limit (50) a new call gets
// 503 and the administrator a mail.
TEST(CallDispatchTests, NewCallOverCpuLimitGets503) {
    dispatch_state state;
    auto set_limit = [](const str& value) {
        soap_setting(
            element_record(str_format("<Name>performance_limit</Name><Value>%m</Value>", value)));
    };
    str before = srv_read_registry(srv_setting_index("performance_limit"));
    set_limit(str("50"));
    // A long idle pass closes whatever window of the meter an earlier test
    // left open; the busy pass then is the whole of the next one.
    performance_statistics(0, 0, time_ns_from_ms(2000));
    performance_statistics(0, time_ns_from_ms(40), time_ns_from_ms(50));
    sip_message invite = caller_request("INVITE", 1);
    travel_forward(invite);
    // Back to an idle meter and the old limit for whatever runs next.
    performance_statistics(0, 0, time_ns_from_ms(2000));
    set_limit(before);
    ASSERT_EQ(sent_packets.size(), 1u);
    EXPECT_EQ(sent_packets[0].status, 503);
    EXPECT_EQ(port_of_call(), -1);
    std::string mail = body_of_next();
    EXPECT_NE(mail.find("CPU meter shows 80, which is over the threshold of 50"), std::string::npos)
        << mail;
}

TEST(CallDispatchTests, ResponsesReachPortAndEndIt) {
    struct case_row {
        const char* method;
        int status;
        bool internal;
        bool connected;
        bool ends;
        const char* reason;  // of the DialogHangup
    };
    const case_row rows[] = {
        {"INVITE", 486, false, false, true, "busy"},   {"INVITE", 486, false, true, false, ""},
        {"INVITE", 299, false, false, false, ""},      {"INVITE", 180, false, false, false, ""},
        {"CANCEL", 408, true, false, true, "timeout"}, {"CANCEL", 408, false, false, false, ""},
        {"BYE", 200, false, true, true, "busy"},       {"BYE", 481, true, true, true, "busy"},
        {"BYE", 180, false, true, false, ""},
    };
    for (const case_row& row : rows) {
        SCOPED_TRACE(std::string(row.method) + " " + std::to_string(row.status));
        dispatch_state state;
        // The report goes with the hang-up, after the disconnect delay of a
        // BYE was measured.
        call_port_hooks.build_vq_session_report = [](call_port& port) {
            note(port.sdd >= 20 ? "delay" : "report");
            return str();
        };
        int number = allocate_call_port(str("out-1@pbx"), str("pbx-1"));
        ASSERT_GE(number, 0);
        call_port& port = get_call_port(number);
        port.call_id = str("out-1@pbx");
        port.disconnect_cause = str("busy");
        port.vq_bye_time = time_ns_now() - time_ns_from_ms(20);
        if (row.connected) port.connect_time = time_ns_now();
        drain();

        sip_message request = caller_request(row.method, 5, "", "", "out-1@pbx");
        sip_message response(row.status, str("Reason"), request);
        response.call_port_index = number;
        travel_backward(response, row.internal);

        // The port took the response: every answer to its INVITE goes to
        // the control half.
        std::vector<std::string> events = take_events();
        if (std::string(row.method) == "INVITE") {
            ASSERT_FALSE(events.empty());
            EXPECT_EQ(events[0].rfind("DialogResponse " + std::to_string(row.status) + " ", 0), 0u)
                << events[0];
        }
        EXPECT_EQ(is_port_free(port), row.ends);
        std::vector<std::string> ending;
        for (const std::string& line : events)
            if (line.rfind("DialogResponse", 0) != 0) ending.push_back(line);
        if (row.ends) {
            const char* report = std::string(row.method) == "BYE" ? "delay" : "report";
            EXPECT_EQ(ending,
                      std::vector<std::string>({report, std::string("DialogHangup ") + row.reason,
                                                "erase " + std::to_string(number)}));
        } else {
            EXPECT_TRUE(ending.empty()) << ending.front();
        }
    }
}

TEST(CallDispatchTests, ResponseOfAnotherCallLeavesPortAlone) {
    dispatch_state state;
    int number = allocate_call_port(str("new-call@pbx"), str("pbx-2"));
    ASSERT_GE(number, 0);
    get_call_port(number).call_id = str("new-call@pbx");
    drain();
    sip_message request = caller_request("INVITE", 5, "", "", "old-call@pbx");
    sip_message response(486, str("Busy Here"), request);
    response.call_port_index = number;
    travel_backward(response, false);
    EXPECT_TRUE(take_events().empty());
    EXPECT_FALSE(is_port_free(get_call_port(number)));
}

}  // namespace sip_callport_call_dispatch
}  // namespace
