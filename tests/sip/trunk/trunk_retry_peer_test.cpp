// A trunk whose password kamailio refuses: korvane-sipd reports the failure
// and registers again a minute later, as tshark sees it on the wire.
#include <gtest/gtest.h>

#include <string>

#include "tests/sip/trunk/trunk_peers.h"

namespace {
namespace sip_trunk_trunk_retry_peer {

using namespace trunk_peers;

struct trunk_retry_peer : ::testing::Test, kamailio_carrier {
    void SetUp() override { ASSERT_TRUE(ready()); }
};

TEST_F(trunk_retry_peer, wrong_password_fails_and_registers_again_a_minute_later) {
    sipd.setup("<Name>8</Name><Account>other</Account><Registrar>" + kamailio.address() +
               "</Registrar><Password>wrong</Password>");
    EXPECT_EQ(sipd.status("8"),
              "CTRL <sns:TrunkStatus><Trunk>8</Trunk><Message>401 Unauthorized</Message>"
              "<Minor>Registration failed, retry after 60 seconds</Minor></sns:TrunkStatus>")
        << sipd.h.seen;

    // The challenge, then the refusal of its answer.
    packet refusal;
    for (int i = 0; i < 2; i++)
        refusal = watch.wait([](const packet& p) { return p.status == "401"; }, 5000);
    ASSERT_EQ(refusal.status, "401");
    packet again = watch.wait([](const packet& p) { return p.request("REGISTER"); }, 70000);
    ASSERT_EQ(again.method, "REGISTER") << "no REGISTER within 70 s";
    EXPECT_NEAR(again.time - refusal.time, 60.0, 2.0);
    EXPECT_NE(sipd.status("8").find("<Minor>Registration failed, retry after 60 seconds</Minor>"),
              std::string::npos);
    EXPECT_EQ(kamailio.kamcmd("ul.dump").find("AoR: other"), std::string::npos);
}

}  // namespace sip_trunk_trunk_retry_peer
}  // namespace
