// A browser through korvane-sipd: its REGISTER handed over by the control
// half's Invite writer is answered to the control half, and a call to that
// registration reaches the control half as a SipRequest, with nothing put
// on the wire.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/free_ports.h"
#include "support/paths.h"
#include "tests/sip/sipd_process.h"

namespace {
namespace sip_callport_port_webrtc_peer {

std::vector<std::string> arguments(int port) {
    return {"--rules", std::string(source_dir()) + "/tests/sip/rules/wrtc.rules",
            "--set",   "ip_sip_udp_port=" + std::to_string(port),
            "--set",   "codec_preference=0 8",
            "--log",   "5"};
}

TEST(port_webrtc_peer, browser_registration_is_answered_and_called_over_the_link) {
    harness h(arguments(free_loopback_port()), true);
    ASSERT_EQ(h.wait_for("READY"), "READY");
    h.send("invite " + std::string(source_dir()) + "/tests/sip/wrtc/browser_register.txt");
    std::string answer = h.wait_for("CTRL <sns:SipResponse>");
    ASSERT_FALSE(answer.empty()) << h.seen;
    EXPECT_NE(answer.find("<sns:SipResponse>SIP/2.0 200 "), std::string::npos) << answer;
    EXPECT_NE(answer.find("Call-ID: 1-alice"), std::string::npos) << answer;
    // The browser's Via goes back as it came.
    EXPECT_NE(answer.find("Via: SIP/2.0/WSS df7jal23ls0d.invalid;branch=z9hG4bK-wrtc4711a"),
              std::string::npos)
        << answer;

    h.send(
        "<sns:StartDialog><CallID>w1@pbx</CallID>"
        "<URI>&lt;sip:alice@df7jal23ls0d.invalid;transport=ws;line=ab12cd34;wrtc=true&gt;</URI>"
        "<From>&quot;Bob&quot; &lt;sip:bob@test.local&gt;</From>"
        "<To>&lt;sip:alice@test.local&gt;</To><Registration>1-alice</Registration>"
        "</sns:StartDialog>");
    std::string invite = h.wait_for("CTRL <sns:SipRequest>");
    ASSERT_FALSE(invite.empty()) << h.seen;
    EXPECT_EQ(invite.find("CTRL <sns:SipRequest>INVITE sip:alice@df7jal23ls0d.invalid"), 0u)
        << invite;
    EXPECT_NE(invite.find(";line=ab12cd34"), std::string::npos) << invite;
    EXPECT_NE(invite.find("Call-ID: w1@pbx"), std::string::npos) << invite;
    EXPECT_NE(invite.find("Content-Type: application/sdp"), std::string::npos) << invite;
    // Handed over, not sent.
    EXPECT_EQ(h.counter("sip_packets_sent"), 0) << h.seen;
}

}  // namespace sip_callport_port_webrtc_peer
}  // namespace
