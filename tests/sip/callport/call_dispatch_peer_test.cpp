// Calls from sipp into korvane-sipd's call ports: a call challenged by its
// dialog policy and then held while the control half decides on its state,
// the same call answered and ended with a BYE, or turned down as busy, a
// call the dialog policy refuses, and the call past the last free port.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/free_ports.h"
#include "support/paths.h"
#include "support/shell.h"
#include "tests/sip/sipd_process.h"

namespace {

std::vector<std::string> arguments(const char* rules_file, int port, bool quiet) {
    std::vector<std::string> out = {
        "--rules", std::string(source_dir()) + "/tests/sip/rules/" + rules_file,
        "--set",   "ip_sip_udp_port=" + std::to_string(port),
        "--set",   "ip_sip_tcp_port=" + std::to_string(port),
        "--set",   "codec_preference=0 8"};
    if (quiet) {
        out.push_back("--quiet");
    } else {
        out.push_back("--log");
        out.push_back("5");
    }
    return out;
}

// korvane-sipd on a free UDP port with the rules file, its log lines among
// its output; quiet for many calls, whose lines nobody reads while they
// run: no log and no CTRL lines.
struct call_harness {
    int port = free_loopback_port();
    harness h;
    explicit call_harness(const char* rules_file, bool quiet = false)
        : h(arguments(rules_file, port, quiet), !quiet) {}
};

// sipp's exit status for `calls` calls of the scenario, all at once; a
// scenario's pause lasts `pause_ms`.
int sipp(const char* scenario, int port, int calls, int pause_ms = 0) {
    std::string command = "timeout 120 sipp -sf " + std::string(source_dir()) + "/tests/sip/sipp/" +
                          scenario + " -t u1 -s 100 -m " + std::to_string(calls) + " -l " +
                          std::to_string(calls) +
                          " -r 200 -rp 1000 -d " + std::to_string(pause_ms) +
                          " -nostdin -recv_timeout 10000 -i 127.0.0.1 -p " +
                          std::to_string(free_loopback_port()) +
                          " 127.0.0.1:" + std::to_string(port) + " >/dev/null 2>&1; echo $?";
    return atoi(run_command(command).c_str());
}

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
}

// The next control-bound line of the element; empty when it never comes.
std::string control_line(harness& h, const char* element) {
    return h.wait_for(std::string("CTRL <sns:") + element + ">");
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

TEST(call_dispatch_peer, call_past_the_last_port_gets_501) {
    call_harness c("callport.rules", true);
    ASSERT_EQ(c.h.wait_for("READY"), "READY");
    EXPECT_EQ(sipp("invite_held.xml", c.port, 512), 0);
    EXPECT_EQ(sipp("invite_501.xml", c.port, 1), 0);
}

}  // namespace
