// The registrar of korvane-sipd against sipp: Digest registration, refusals,
// unchanged refreshes, the end of bindings, held requests, and a
// subscription that gets its NOTIFY and a MESSAGE.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/free_ports.h"
#include "support/paths.h"
#include "support/shell.h"
#include "tests/sip/sipd_process.h"

namespace {
namespace sip_registrar_registrar_peer {

std::string rules(const char* name) {
    return std::string(source_dir()) + "/tests/sip/rules/" + name;
}

// korvane-sipd on a free port for UDP and TCP with the rules file, its log
// lines among its output.
struct registrar_harness {
    int port = free_loopback_port();
    harness h;
    explicit registrar_harness(const char* rules_file)
        : h({"--rules", rules(rules_file), "--log", "5", "--set",
             "ip_sip_udp_port=" + std::to_string(port), "--set",
             "ip_sip_tcp_port=" + std::to_string(port)},
            true) {}
};

// sipp's exit status for one run of the scenario as user alice.
int sipp(const char* scenario, int port, const std::string& transport = "u1",
         const std::string& password = "secret") {
    std::string command = "timeout 60 sipp -sf " + std::string(source_dir()) + "/tests/sip/sipp/" +
                          scenario + " -t " + transport + " -s alice -au alice -ap " + password +
                          " -m 1 -nostdin -recv_timeout 30000 -i 127.0.0.1 -p " +
                          std::to_string(free_loopback_port()) + " 127.0.0.1:" +
                          std::to_string(port) + " >/dev/null 2>&1; echo $?";
    return atoi(run_command(command).c_str());
}

TEST(registrar_peer, digest_registration_and_wrong_password) {
    registrar_harness r("registrar.rules");
    ASSERT_EQ(r.h.wait_for("READY"), "READY");
    EXPECT_EQ(sipp("reg_digest.xml", r.port), 0);
    std::string request = r.h.wait_for("CTRL <sns:RegisterRequest>");
    EXPECT_NE(request.find("<Transport>udp:127.0.0.1:"), std::string::npos) << request;
    EXPECT_NE(request.find("<Expires>3600</Expires>"), std::string::npos) << request;
    EXPECT_EQ(sipp("reg_wrong_password.xml", r.port, "u1", "wrong"), 0);
    EXPECT_EQ(r.h.counter("reg_ins"), 2);
    EXPECT_EQ(r.h.counter("ipadr2regs"), 1);
}

TEST(registrar_peer, refusals_of_the_policy) {
    {
        registrar_harness r("registrar_not_found.rules");
        ASSERT_EQ(r.h.wait_for("READY"), "READY");
        EXPECT_EQ(sipp("reg_not_found.xml", r.port), 0);
    }
    registrar_harness r("registrar_trusted.rules");
    ASSERT_EQ(r.h.wait_for("READY"), "READY");
    EXPECT_EQ(sipp("reg_forbidden.xml", r.port), 0);
}

TEST(registrar_peer, unchanged_refresh_and_moved_contact) {
    registrar_harness r("registrar.rules");
    ASSERT_EQ(r.h.wait_for("READY"), "READY");
    EXPECT_EQ(sipp("reg_refresh.xml", r.port), 0);
    EXPECT_FALSE(r.h.wait_for("CTRL <sns:RegisterRequest>").empty());
    std::string rru = r.h.wait_for("CTRL <sns:RRU>");
    EXPECT_NE(rru.find("<CSeq>3</CSeq>"), std::string::npos) << rru;
    std::string moved = r.h.wait_for("CTRL <sns:RegisterRequest>");
    EXPECT_NE(moved.find("moved=1"), std::string::npos) << moved;
}

TEST(registrar_peer, bindings_end_by_expiry_and_closed_connection) {
    {
        registrar_harness r("registrar_short.rules");
        ASSERT_EQ(r.h.wait_for("READY"), "READY");
        // The scenario wants 60 seconds; the registration itself succeeds.
        sipp("reg_digest.xml", r.port);
        std::string expired = r.h.wait_for("CTRL <sns:RegisterExpires>", 20000);
        EXPECT_FALSE(expired.empty()) << r.h.seen;
    }
    registrar_harness r("registrar.rules");
    ASSERT_EQ(r.h.wait_for("READY"), "READY");
    EXPECT_EQ(sipp("reg_digest.xml", r.port, "t1"), 0);
    EXPECT_FALSE(r.h.wait_for("CTRL <sns:RegisterExpires>").empty()) << r.h.seen;
    std::string line = r.h.wait_for_text("closed connection, removing it");
    if (line.empty()) line = r.h.seen;
    EXPECT_NE(line.find("closed connection, removing it"), std::string::npos) << line;
}

TEST(registrar_peer, requests_held_until_the_policy) {
    registrar_harness r("registrar_held.rules");
    ASSERT_EQ(r.h.wait_for("READY"), "READY");
    sipp("reg_burst.xml", r.port);
    std::string line = r.h.wait_for_text("Security has 11 pending packets");
    EXPECT_FALSE(line.empty()) << r.h.seen;
}

TEST(registrar_peer, subscription_gets_notify_and_message) {
    registrar_harness r("registrar_notify.rules");
    ASSERT_EQ(r.h.wait_for("READY"), "READY");
    int status = sipp("sub_notify.xml", r.port);
    EXPECT_EQ(status, 0) << r.h.seen;
    EXPECT_FALSE(r.h.wait_for("CTRL <sns:MessageReceipt>").empty()) << r.h.seen;
}

}  // namespace sip_registrar_registrar_peer
}  // namespace
