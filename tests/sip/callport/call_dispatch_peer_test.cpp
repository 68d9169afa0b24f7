// Calls from sipp into korvane-sipd's call ports: a call challenged by its
// dialog policy and then held while the control half decides on its state,
// the same call answered and ended with a BYE, or turned down as busy, a
// call the dialog policy refuses, the call past the last free port, and
// many callers with a wrong password, who hold no port once challenged.
#include <gtest/gtest.h>

#include <string>

#include "tests/sip/callport/call_peers.h"

namespace {
namespace sip_callport_call_dispatch_peer {

TEST(call_dispatch_peer, new_call_asks_policy_then_state_after_digest) {
    call_harness c("callport.rules");
    ASSERT_EQ(c.h.wait_for("READY"), "READY");
    EXPECT_EQ(sipp("invite_auth_held.xml", c.port, 1), 0) << c.h.seen;
    std::string policy = c.h.wait_for("CTRL <sns:GetDialogPolicy>");
    ASSERT_FALSE(policy.empty()) << c.h.seen;
    EXPECT_NE(policy.find("<To>&quot;sut&quot; &lt;sip:100@127.0.0.1:"), std::string::npos)
        << policy;
    EXPECT_NE(policy.find("<Transport>udp:127.0.0.1:"), std::string::npos) << policy;
    std::string state = c.h.wait_for("CTRL <sns:GetDialogState>");
    ASSERT_FALSE(state.empty()) << c.h.seen;
    EXPECT_NE(state.find("<SIP-ID>"), std::string::npos) << state;
    // The dialog's tags: sipp's (its call number) and the one the port gave.
    EXPECT_NE(state.find("<FromTag>1</FromTag>"), std::string::npos) << state;
    size_t to_tag = state.find("<ToTag>");
    ASSERT_NE(to_tag, std::string::npos) << state;
    EXPECT_NE(state.compare(to_tag, 15, "<ToTag></ToTag>"), 0) << state;
}

TEST(call_dispatch_peer, answered_call_gets_sdp_and_ends_with_bye) {
    call_harness c("callport_answered.rules");
    ASSERT_EQ(c.h.wait_for("READY"), "READY");
    EXPECT_EQ(sipp("invite_auth_call.xml", c.port, 1, 2000), 0) << c.h.seen;
    EXPECT_FALSE(control_line(c.h, "GetDialogPolicy").empty()) << c.h.seen;
    EXPECT_FALSE(control_line(c.h, "GetDialogState").empty()) << c.h.seen;
    std::string hangup = control_line(c.h, "DialogHangup");
    EXPECT_NE(hangup.find("<Reason>bye</Reason>"), std::string::npos) << c.h.seen;
    hangup = control_line(c.h, "DialogHangup");
    EXPECT_NE(hangup.find("<Reason>reject</Reason>"), std::string::npos) << c.h.seen;
    EXPECT_FALSE(control_line(c.h, "DialogEND").empty()) << c.h.seen;
}

TEST(call_dispatch_peer, busy_state_gets_486_and_reject_after_the_ack) {
    call_harness c("callport_busy.rules");
    ASSERT_EQ(c.h.wait_for("READY"), "READY");
    EXPECT_EQ(sipp("invite_auth_486.xml", c.port, 1), 0) << c.h.seen;
    std::string hangup = control_line(c.h, "DialogHangup");
    EXPECT_NE(hangup.find("<Reason>reject</Reason>"), std::string::npos) << c.h.seen;
}

TEST(call_dispatch_peer, refused_policy_ends_the_call) {
    call_harness c("callport_refused.rules");
    ASSERT_EQ(c.h.wait_for("READY"), "READY");
    EXPECT_EQ(sipp("invite_403.xml", c.port, 1), 0) << c.h.seen;
    EXPECT_FALSE(c.h.wait_for("CTRL <sns:DialogEND>").empty()) << c.h.seen;
}

// One address holds a quarter of the ports with its calls at most: its next
// call gets 503, another address's call a port. Four addresses take every
// port, and the call past the last one gets 501.
TEST(call_dispatch_peer, call_past_the_last_port_gets_501) {
    call_harness c("callport.rules", true);
    ASSERT_EQ(c.h.wait_for("READY"), "READY");
    EXPECT_EQ(sipp("invite_held.xml", c.port, 128, 0, "127.0.0.2"), 0);
    EXPECT_EQ(sipp("invite_503.xml", c.port, 1, 0, "127.0.0.2"), 0);
    for (const char* source : {"127.0.0.3", "127.0.0.4", "127.0.0.5"})
        EXPECT_EQ(sipp("invite_held.xml", c.port, 128, 0, source), 0) << source;
    EXPECT_EQ(sipp("invite_501.xml", c.port, 1, 0, "127.0.0.6"), 0);
}

// Callers that answer their challenge with a wrong password, more of them
// than there are ports: each acknowledged 401 frees its port, so none is
// turned away with 501, and a caller with the right password still gets in.
TEST(call_dispatch_peer, wrong_passwords_leave_the_ports_free) {
    call_harness c("callport.rules", true);
    ASSERT_EQ(c.h.wait_for("READY"), "READY");
    EXPECT_EQ(sipp("invite_auth_wrong.xml", c.port, 600), 0);
    EXPECT_EQ(sipp("invite_auth_held.xml", c.port, 1), 0);
}

}  // namespace sip_callport_call_dispatch_peer
}  // namespace
