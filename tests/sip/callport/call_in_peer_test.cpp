// Calls from sipp into korvane-sipd's call ports that do not simply ring and
// end: an answer never acknowledged, a caller that gives up while the call
// rings, Digest answers with the right and a wrong password, and a call the
// system places to itself through the loopback proxy and answers.
#include <gtest/gtest.h>

#include <string>

#include "tests/sip/callport/call_peers.h"

namespace {
namespace sip_callport_call_in_peer {

// The last transmission of an unacknowledged 200 leaves 64 T1 (32 s) after
// the first; the wait allows for a loaded machine.
const int ack_wait_ms = 90000;

TEST(call_in_peer, answer_never_acknowledged_ends_the_call_on_timeout) {
    call_harness c("callport_answered.rules");
    ASSERT_EQ(c.h.wait_for("READY"), "READY");
    EXPECT_EQ(sipp("invite_no_ack.xml", c.port, 1), 0) << c.h.seen;
    EXPECT_FALSE(control_line(c.h, "GetDialogState").empty()) << c.h.seen;
    EXPECT_FALSE(c.h.wait_for_text("Did not receive ACK, disconnecting call", ack_wait_ms).empty())
        << c.h.seen;
    std::string hangup = control_line(c.h, "DialogHangup");
    EXPECT_NE(hangup.find("<Reason>timeout</Reason>"), std::string::npos) << c.h.seen;
    EXPECT_FALSE(control_line(c.h, "DialogEND").empty()) << c.h.seen;
}

TEST(call_in_peer, cancel_while_ringing_gets_487_and_ends_the_call) {
    call_harness c("callport_ringing.rules");
    ASSERT_EQ(c.h.wait_for("READY"), "READY");
    // The scenario waits for the 180, then for the 200 to its CANCEL and
    // the 487 to its INVITE.
    EXPECT_EQ(sipp("invite_cancel.xml", c.port, 1), 0) << c.h.seen;
    std::string hangup = control_line(c.h, "DialogHangup");
    EXPECT_NE(hangup.find("<Reason>cancel</Reason>"), std::string::npos) << c.h.seen;
    EXPECT_FALSE(control_line(c.h, "DialogEND").empty()) << c.h.seen;
}

struct digest_case {
    const char* name;
    const char* scenario;  // answers the challenge with this case's password
    bool call_goes_on;     // the control half is asked for the dialog's state
};

const digest_case digest_cases[] = {
    // The scenario ends at the 100 to the INVITE with credentials.
    {"right_password", "invite_auth_held.xml", true},
    // A wrong answer is challenged afresh; the scenario ends at that 401.
    {"wrong_password", "invite_auth_wrong.xml", false},
};

TEST(call_in_peer, digest_answer_decides_whether_the_call_goes_on) {
    for (const digest_case& d : digest_cases) {
        SCOPED_TRACE(d.name);
        call_harness c("callport.rules");
        ASSERT_EQ(c.h.wait_for("READY"), "READY");
        EXPECT_EQ(sipp(d.scenario, c.port, 1), 0) << c.h.seen;
        EXPECT_FALSE(control_line(c.h, "GetDialogPolicy").empty()) << c.h.seen;
        if (d.call_goes_on) {
            EXPECT_FALSE(control_line(c.h, "GetDialogState").empty()) << c.h.seen;
            continue;
        }
        // Whatever the INVITE made the server half post was posted before
        // the 401 went out; "quit" prints it all before the harness exits.
        c.h.send("quit");
        c.h.wait_for("end of output");
        EXPECT_EQ(c.h.seen.find("CTRL <sns:GetDialogState>"), std::string::npos) << c.h.seen;
    }
}

TEST(call_in_peer, loopback_call_comes_back_from_trunk_lo) {
    call_harness c("callport_answered.rules");
    ASSERT_EQ(c.h.wait_for("READY"), "READY");
    c.h.send(
        "<sns:StartDialog><CallID>loopback-call@test.local</CallID>"
        "<URI>sip:200@127.0.0.1</URI>"
        "<From>&quot;Alice&quot; &lt;sip:100@test.local&gt;</From>"
        "<To>&lt;sip:200@test.local&gt;</To>"
        "<OutboundProxy>sip:loopback</OutboundProxy></sns:StartDialog>");
    std::string update = control_line(c.h, "UpdateCID");
    ASSERT_NE(update.find("<Old>loopback-call@test.local</Old><New>0</New>"), std::string::npos)
        << c.h.seen;
    // The INVITE reaches the first UDP socket, whose dispatcher knows the
    // Call-ID as one of ours: a second port takes it as coming from "lo".
    std::string policy = control_line(c.h, "GetDialogPolicy");
    EXPECT_NE(policy.find("<Call-ID>1</Call-ID>"), std::string::npos) << c.h.seen;
    EXPECT_NE(policy.find("<Transport>udp:127.0.0.1:" + std::to_string(c.port) + "</Transport>"),
              std::string::npos)
        << policy;
    EXPECT_NE(policy.find("<Trunk>lo</Trunk>"), std::string::npos) << policy;
    std::string state = control_line(c.h, "GetDialogState");
    EXPECT_NE(state.find("<SIP-ID>loopback-call@test.local</SIP-ID>"), std::string::npos)
        << c.h.seen;
    // Both legs share the Call-ID: the second one's answer reaches the first.
    std::string answer = control_line(c.h, "DialogResponse");
    EXPECT_NE(answer.find("<Call-ID>0</Call-ID>"), std::string::npos) << c.h.seen;
    EXPECT_NE(answer.find("<Code>200</Code><Method>INVITE</Method>"), std::string::npos)
        << c.h.seen;
}

}  // namespace sip_callport_call_in_peer
}  // namespace
