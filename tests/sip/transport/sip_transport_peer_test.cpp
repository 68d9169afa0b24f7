// The SIP transport of korvane-sipd against real peers: sipp over UDP and
// TCP, openssl s_client over TLS, coturn's STUN client, and the source and
// user-agent filters and a port change seen from sipp, and where a UDP
// answer goes whatever the Via says, seen from a small python3 sender.
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/free_ports.h"
#include "support/paths.h"
#include "support/shell.h"
#include "tests/sip/sipd_process.h"

namespace {
namespace sip_transport_sip_transport_peer {

// What the peer command prints when the request is piped into it. The pipe
// stays open until the answer's header lines have come (or 30 s passed),
// then the peer ends with its input.
std::string through_peer(const std::string& request, const std::string& command) {
    std::string file = temp_file(request);
    std::string printed = temp_file("");
    run_command("(cat " + file + "; i=0; until grep -q '^Content-Length' " + printed +
                " || [ $i -ge 600 ]; do sleep 0.05; i=$((i + 1)); done) | " + command + " > " +
                printed);
    std::ifstream in(printed);
    std::stringstream answer;
    answer << in.rdbuf();
    unlink(file.c_str());
    unlink(printed.c_str());
    return answer.str();
}

std::string scenario() {
    return std::string(source_dir()) + "/tests/sip/sipp/options_uac.xml";
}

// sipp's exit status for OPTIONS requests to the port. By default sipp
// waits for an answer long enough for a machine under full load; a run that
// expects none, or is tried again, waits a second.
int sipp_options(const std::string& transport, int port, int calls, const std::string& extra = "",
                 const std::string& user_agent = "sipp", int recv_timeout_ms = 10000) {
    std::string command = "timeout 60 sipp -sf " + scenario() + " -t " + transport + " -m " +
                          std::to_string(calls) + " -r 200 -key ua " + user_agent +
                          " -nostdin -recv_timeout " + std::to_string(recv_timeout_ms) + " " +
                          "-i 127.0.0.1 " + extra + " 127.0.0.1:" + std::to_string(port) +
                          " >/dev/null 2>&1; echo $?";
    return atoi(run_command(command).c_str());
}

TEST(sip_transport_peer, options_over_udp_and_tcp_and_the_counters) {
    int port = free_loopback_port();
    harness h({"--set", "ip_sip_udp_port=" + std::to_string(port), "--set",
               "ip_sip_tcp_port=" + std::to_string(port)});
    ASSERT_EQ(h.wait_for("READY"), "READY");
    EXPECT_EQ(sipp_options("u1", port, 50), 0);
    EXPECT_GE(h.counter("sip_packets_received"), 50);
    EXPECT_GE(h.counter("sip_packets_sent"), 50);
    EXPECT_EQ(sipp_options("t1", port, 20), 0);
}

TEST(sip_transport_peer, crlf_ping_before_a_request_over_tcp) {
    int port = free_loopback_port();
    harness h({"--set", "ip_sip_tcp_port=" + std::to_string(port)});
    ASSERT_EQ(h.wait_for("READY"), "READY");
    std::string request =
        "\r\n\r\nOPTIONS sip:pbx@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/TCP "
        "127.0.0.1:9;branch=z9hG4bK-p1\r\nFrom: <sip:a@h>;tag=1\r\nTo: <sip:b@h>\r\nCall-ID: "
        "p1\r\nCSeq: 1 OPTIONS\r\nMax-Forwards: 70\r\nContent-Length: 0\r\n\r\n";
    std::string answer =
        through_peer(request, "timeout 10 socat - TCP:127.0.0.1:" + std::to_string(port));
    EXPECT_EQ(answer.substr(0, 16), "\r\nSIP/2.0 200 Ok") << answer;
}

TEST(sip_transport_peer, options_over_tls_with_openssl) {
    std::string dir = run_command("mktemp -d");
    run_command("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes "
                "-subj /CN=pbx.test -days 2 -keyout " + dir + "/key.pem -out " + dir +
                "/cert.pem 2>/dev/null");
    int port = free_loopback_port();
    harness h({"--set", "ip_sip_tls_port=" + std::to_string(port), "--cert", dir + "/cert.pem",
               "--key", dir + "/key.pem"});
    ASSERT_EQ(h.wait_for("READY"), "READY");
    std::string request =
        "OPTIONS sip:pbx@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/TLS "
        "127.0.0.1:9;branch=z9hG4bK-t1\r\nFrom: <sip:a@h>;tag=1\r\nTo: <sip:b@h>\r\nCall-ID: "
        "t1\r\nCSeq: 1 OPTIONS\r\nMax-Forwards: 70\r\nContent-Length: 0\r\n\r\n";
    std::string answer = through_peer(request, "timeout 10 openssl s_client -connect 127.0.0.1:" +
                                                   std::to_string(port) +
                                                   " -servername pbx.test 2>/dev/null");
    run_command("rm -rf " + dir);
    EXPECT_NE(answer.find("SIP/2.0 200 Ok"), std::string::npos) << answer;
    EXPECT_NE(answer.find("TLSv1.2"), std::string::npos) << answer;
}

TEST(sip_transport_peer, stun_on_the_sip_port) {
    int port = free_loopback_port();
    harness h({"--set", "ip_sip_udp_port=" + std::to_string(port)});
    ASSERT_EQ(h.wait_for("READY"), "READY");
    std::string out = run_command("timeout 10 turnutils_stunclient -p " + std::to_string(port) +
                                  " 127.0.0.1 2>&1");
    EXPECT_NE(out.find("reflexive addr: 127.0.0.1:"), std::string::npos) << out;
}

// Whatever the top Via names, the UDP answer goes to the packet's source
// and its Via tells the sender where that was. The decoy listens where the
// Via points, and would get the answer if the Via were believed.
TEST(sip_transport_peer, udp_answer_goes_to_the_source_whatever_the_via_says) {
    int port = free_loopback_port();
    harness h({"--set", "ip_sip_udp_port=" + std::to_string(port)});
    ASSERT_EQ(h.wait_for("READY"), "READY");
    std::string decoy = std::to_string(free_loopback_port());
    const struct {
        const char* name;
        std::string via;
        const char* decoy_host;
        bool received;
        bool rport;
    } cases[] = {
        {"no received", "SIP/2.0/UDP 127.0.0.1:{port};branch=z9hG4bK-v1", "127.0.0.2", false, false},
        {"received of another address", "SIP/2.0/UDP 127.0.0.1:{port};branch=z9hG4bK-v2;received=127.0.0.2",
         "127.0.0.2", true, false},
        {"received and rport", "SIP/2.0/UDP 127.0.0.1:{port};received=127.0.0.2;rport=" + decoy +
             ";branch=z9hG4bK-v3", "127.0.0.2", true, true},
        {"rport alone", "SIP/2.0/UDP 127.0.0.1:{port};rport=" + decoy + ";branch=z9hG4bK-v4",
         "127.0.0.1", true, true},
        {"IPv6 received from IPv4", "SIP/2.0/UDP 127.0.0.1:{port};received=::1;rport=" + decoy +
             ";branch=z9hG4bK-v5", "::1", true, true},
    };
    std::string sender = std::string(source_dir()) + "/tests/sip/transport/via_sender.py";
    for (const auto& c : cases) {
        std::string out = run_command("timeout 30 python3 " + sender + " " + std::to_string(port) +
                                      " '" + c.via + "' " + c.decoy_host + " " + decoy + " 2>&1");
        std::istringstream words(out);
        std::string where, source_port;
        words >> where >> source_port;
        EXPECT_EQ(where, "source") << c.name << ": " << out;
        EXPECT_EQ(out.find(";received=127.0.0.1") != std::string::npos, c.received)
            << c.name << ": " << out;
        EXPECT_EQ(out.find("received=127.0.0.2"), std::string::npos) << c.name << ": " << out;
        EXPECT_EQ(out.find("::1"), std::string::npos) << c.name << ": " << out;
        if (c.rport) {
            EXPECT_NE(out.find(";rport=" + source_port + ";"), std::string::npos)
                << c.name << ": " << out;
        }
    }
}

TEST(sip_transport_peer, filters_and_a_port_change) {
    int port = free_loopback_port();
    int client = free_loopback_port();
    harness h({"--set", "ip_sip_udp_port=" + std::to_string(port), "--set",
               "blacklist_user_agent=friendly-scanner sipcli"});
    ASSERT_EQ(h.wait_for("READY"), "READY");
    EXPECT_EQ(sipp_options("u1", port, 1, "-p " + std::to_string(client)), 0);
    EXPECT_NE(sipp_options("u1", port, 1, "", "friendly-scanner", 1000), 0);

    h.send("blacklist 127.0.0.1:" + std::to_string(client) + " 1");
    ASSERT_FALSE(h.wait_for("BLACKLISTED").empty());
    EXPECT_NE(sipp_options("u1", port, 1, "-p " + std::to_string(client), "sipp", 1000), 0);

    int moved = free_loopback_port();
    h.send("<sns:Setting><Name>ip_sip_udp_port</Name><Value>" + std::to_string(moved) +
           "</Value></sns:Setting>");
    bool answered = false;
    for (int i = 0; i < 20 && !answered; i++)
        answered = sipp_options("u1", moved, 1, "", "sipp", 1000) == 0;
    EXPECT_TRUE(answered);
    EXPECT_NE(sipp_options("u1", port, 1, "", "sipp", 1000), 0);
}

}  // namespace sip_transport_sip_transport_peer
}  // namespace
