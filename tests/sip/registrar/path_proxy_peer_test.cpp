// The registrar behind kamailio as an edge proxy with the path module: sipp
// registers through kamailio, which adds a Path with sipp's address as
// "received", and a later SendMessage goes back over that Path: kamailio
// gets the MESSAGE with its own Path entry as a loose Route and sipp's
// Contact as the Request-URI, and relays it to sipp.
#include <gtest/gtest.h>

#include <string>

#include "support/free_ports.h"
#include "support/paths.h"
#include "tests/sip/kamailio_process.h"
#include "tests/sip/sipd_process.h"

namespace {
namespace sip_registrar_path_proxy_peer {

std::string between(const std::string& line, const std::string& open, const std::string& close) {
    size_t start = line.find(open);
    if (start == std::string::npos) return std::string();
    start += open.size();
    size_t end = line.find(close, start);
    return end == std::string::npos ? std::string() : line.substr(start, end - start);
}

TEST(path_proxy_peer, message_follows_the_path_as_loose_route) {
    int registrar_port = free_loopback_port();
    harness h({"--rules", std::string(source_dir()) + "/tests/sip/rules/registrar_path.rules",
               "--log", "5", "--set", "ip_sip_udp_port=" + std::to_string(registrar_port)},
              true);
    ASSERT_EQ(h.wait_for("READY"), "READY");
    kamailio_peer proxy("path_proxy.cfg",
                        {"REGISTRAR=\"sip:127.0.0.1:" + std::to_string(registrar_port) + "\""});
    ASSERT_TRUE(proxy.ready()) << proxy.log();

    int device_port = free_loopback_port();
    trunk_peers::process sipp;
    std::string sipp_log = proxy.files.dir + "/sipp.log";
    sipp.start({"sipp", "-sf", std::string(source_dir()) + "/tests/sip/sipp/reg_path_message.xml",
                "-t", "u1", "-s", "alice", "-au", "alice", "-ap", "secret", "-m", "1", "-nostdin",
                "-recv_timeout", "30000", "-i", "127.0.0.1", "-p", std::to_string(device_port),
                "127.0.0.1:" + std::to_string(proxy.port)},
               sipp_log);

    // The REGISTER reached the registrar from kamailio; the rules grant it
    // and then send the MESSAGE.
    std::string request = h.wait_for("CTRL <sns:RegisterRequest>");
    ASSERT_FALSE(request.empty()) << h.seen << proxy.log();
    EXPECT_NE(request.find("<Transport>udp:127.0.0.1:" + std::to_string(proxy.port) + "<"),
              std::string::npos)
        << request;
    std::string routed = proxy.wait_log("ROUTED MESSAGE");
    ASSERT_FALSE(routed.empty()) << proxy.log() << h.seen;
    std::string contact = "sip:alice@127.0.0.1:" + std::to_string(device_port) + ";transport=UDP";
    EXPECT_NE(routed.find("ruri=<" + contact + ">"), std::string::npos) << routed;
    std::string route = between(routed, "route=<", "> from=");
    EXPECT_EQ(route.rfind("<sip:127.0.0.1:" + std::to_string(proxy.port) + ";lr;received=", 0), 0u)
        << routed;
    EXPECT_NE(proxy.wait_log("RELAYED MESSAGE"), std::string()) << proxy.log();

    EXPECT_EQ(sipp.wait_exit(60000), 0) << run_command("cat " + sipp_log) << proxy.log();
    EXPECT_FALSE(h.wait_for("CTRL <sns:MessageReceipt>").empty()) << h.seen;
}

}  // namespace sip_registrar_path_proxy_peer
}  // namespace
