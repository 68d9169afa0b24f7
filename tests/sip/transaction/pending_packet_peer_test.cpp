// The transactions of korvane-sipd against sipp: the retransmission gaps of
// a request, the internal 408 after 32 s, a Digest challenge answered and
// checked by sipp, a repeated request answered from its server
// transaction, and a trunk whose registrar speaks only TLS 1.0 told so at
// once.
#include <arpa/inet.h>
#include <poll.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "support/free_ports.h"
#include "support/paths.h"
#include "support/shell.h"
#include "tests/sip/sipd_process.h"
#include "tests/sip/transaction/peer_processes.h"
#include "tests/sip/trunk/trunk_peers.h"

namespace {
namespace sip_transaction_pending_packet_peer {

std::string sipp_file(const char* name) {
    return std::string(source_dir()) + "/tests/sip/sipp/" + name;
}

std::string message_file() {
    return std::string(source_dir()) + "/tests/sip/req/message.sip";
}

// The messages sipp's -trace_msg file shows as received: seconds of the
// day with their fraction, and the text.
std::vector<std::pair<double, std::string>> received_messages(const std::string& path) {
    std::ifstream in(path);
    std::stringstream all;
    all << in.rdbuf();
    std::string text = all.str();
    std::vector<std::pair<double, std::string>> out;
    const std::string rule = "----------------------------------------------- ";
    size_t at = 0;
    while ((at = text.find(rule, at)) != std::string::npos) {
        size_t line_end = text.find('\n', at);
        std::string stamp = text.substr(at + rule.size(), line_end - at - rule.size());
        size_t next = text.find(rule, line_end);
        std::string block = text.substr(
            line_end + 1, next == std::string::npos ? std::string::npos : next - line_end - 1);
        at = line_end;
        if (block.find("message received") == std::string::npos) continue;
        int h = 0, m = 0;
        double s = 0;
        size_t time_at = stamp.find_first_of(" \t");
        if (sscanf(stamp.c_str() + (time_at == std::string::npos ? 0 : time_at + 1), "%d:%d:%lf",
                   &h, &m, &s) != 3)
            continue;
        size_t body = block.find("\n\n");
        out.emplace_back(h * 3600 + m * 60 + s,
                         body == std::string::npos ? block : block.substr(body + 2));
    }
    return out;
}

// One run of the check: sipp drops the first three copies of the MESSAGE
// and answers the fourth; tshark gives the kernel's capture times. Empty
// when the gaps were right, else what was off.
std::string measure_repetition_gaps() {
    int sip_port = free_loopback_port(), peer_port = free_loopback_port();
    trunk_peers::packet_watch watch(peer_port);
    if (!watch.ready()) return "tshark shows no packets";
    std::string trace = temp_file("");
    background sipp("timeout 30 sipp -sf " + sipp_file("uas_drop3_200.xml") +
                    " -t u1 -i 127.0.0.1 -p " + std::to_string(peer_port) +
                    " -m 1 -nostdin -trace_msg -message_file " + trace + " >/dev/null 2>&1");
    if (!wait_until_bound(peer_port)) return "sipp did not start";
    harness h({"--set", "ip_sip_udp_port=127.0.0.1:" + std::to_string(sip_port), "--send",
               message_file(), "--to", "sip:bob@127.0.0.1:" + std::to_string(peer_port)});
    EXPECT_EQ(h.wait_for("READY"), "READY");
    EXPECT_EQ(h.wait_for("RESPONSE"), "RESPONSE 200 OK MESSAGE");
    EXPECT_EQ(sipp.finish(), 0);
    auto texts = received_messages(trace);
    unlink(trace.c_str());
    // tshark may print well after the capture on a loaded machine. A copy
    // late by more than sipp's pause leaves the 200 before it, and only
    // three come.
    std::vector<double> times;
    while (times.size() < 4) {
        trunk_peers::packet p = watch.wait(
            [&](const trunk_peers::packet& q) {
                return q.destination_port == peer_port && q.request("MESSAGE");
            },
            20000);
        if (p.time == 0) break;
        times.push_back(p.time);
    }
    if (times.size() != 4 || texts.size() != 4) {
        std::string captured;
        for (double t : times)
            captured += " " + std::to_string(t);
        return std::to_string(times.size()) + " copies, captured at" + captured + "; ";
    }
    EXPECT_EQ(texts[0].second, texts[3].second) << "every copy is the same request";
    std::string off;
    const double gaps[] = {0.5, 1.0, 2.0};
    for (size_t i = 0; i < 3; i++) {
        double gap = times[i + 1] - times[i];
        if (gap < gaps[i] - 0.1 || gap > gaps[i] + 0.1)
            off += "gap " + std::to_string(i + 1) + " " + std::to_string(gap) + " s; ";
    }
    return off;
}

// The gaps are the kernel's capture times. On a machine under full load
// the timer thread can be held back past the tolerance, so a run that
// misses is run again, twice at the most: a wrong schedule misses in all.
TEST(pending_packet_peer, repetitions_at_half_one_and_two_seconds_before_the_200) {
    std::string misses;
    for (int run = 0; run < 3; run++) {
        std::string off = measure_repetition_gaps();
        if (off.empty() || HasFailure()) return;
        misses += "run " + std::to_string(run + 1) + ": " + off + "\n";
    }
    ADD_FAILURE() << misses;
}

TEST(pending_packet_peer, eleven_transmissions_then_an_internal_408) {
    int sip_port = free_loopback_port(), peer_port = free_loopback_port();
    int peer = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(peer_port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(peer, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    harness h({"--set", "ip_sip_udp_port=127.0.0.1:" + std::to_string(sip_port), "--send",
               message_file(), "--to", "sip:bob@127.0.0.1:" + std::to_string(peer_port)});
    ASSERT_EQ(h.wait_for("READY"), "READY");
    int received = 0;
    auto first = std::chrono::steady_clock::now();
    std::string line;
    while (line.empty()) {
        pollfd p[2] = {{peer, POLLIN, 0}, {h.output, POLLIN, 0}};
        ASSERT_GT(poll(p, 2, 40000), 0) << "nothing within 40 s";
        if (p[0].revents & POLLIN) {
            char buffer[65536];
            if (recv(peer, buffer, sizeof buffer, 0) > 0 && received++ == 0)
                first = std::chrono::steady_clock::now();
        }
        if (p[1].revents & POLLIN) line = h.wait_for("RESPONSE", 20);
    }
    double after = std::chrono::duration<double>(std::chrono::steady_clock::now() - first).count();
    close(peer);
    EXPECT_EQ(line, "RESPONSE 408 Request Timeout MESSAGE internal");
    EXPECT_EQ(received, 11);
    EXPECT_NEAR(after, 32.0, 1.0);
}

TEST(pending_packet_peer, challenge_answer_passes_sipp_verifyauth) {
    int sip_port = free_loopback_port(), peer_port = free_loopback_port();
    background sipp("timeout 30 sipp -sf " + sipp_file("uas_401_verifyauth.xml") +
                    " -t u1 -i 127.0.0.1 -p " + std::to_string(peer_port) +
                    " -m 1 -nostdin >/dev/null 2>&1");
    ASSERT_TRUE(wait_until_bound(peer_port));
    harness h({"--set", "ip_sip_udp_port=127.0.0.1:" + std::to_string(sip_port), "--send",
               message_file(), "--to", "sip:bob@127.0.0.1:" + std::to_string(peer_port),
               "--auth-user", "alice", "--auth-pass", "secret"});
    ASSERT_EQ(h.wait_for("READY"), "READY");
    EXPECT_EQ(h.wait_for("RESPONSE"), "RESPONSE 200 OK MESSAGE")
        << "the 401 itself goes no further";
    EXPECT_EQ(sipp.finish(), 0) << "sipp's verifyauth accepted the answer";
}

TEST(pending_packet_peer, repeated_request_gets_the_same_response_and_one_dispatch) {
    int sip_port = free_loopback_port(), client_port = free_loopback_port();
    harness h({"--set", "ip_sip_udp_port=127.0.0.1:" + std::to_string(sip_port)});
    ASSERT_EQ(h.wait_for("READY"), "READY");
    std::vector<std::string> answers;
    for (int run = 0; run < 2; run++) {
        std::string trace = temp_file("");
        std::string status = run_command(
            "timeout 30 sipp -sf " + sipp_file("options_twice_uac.xml") +
            " -t u1 -i 127.0.0.1 -p " + std::to_string(client_port) +
            " -m 1 -nostdin -recv_timeout 2000 -cid_str options-twice@sipp -trace_msg "
            "-message_file " +
            trace + " 127.0.0.1:" + std::to_string(sip_port) + " >/dev/null 2>&1; echo $?");
        EXPECT_EQ(status, "0") << "run " << run;
        auto got = received_messages(trace);
        unlink(trace.c_str());
        ASSERT_EQ(got.size(), 1u);
        answers.push_back(got[0].second);
    }
    EXPECT_EQ(answers[0].rfind("SIP/2.0 200 Ok", 0), 0u) << answers[0];
    EXPECT_EQ(answers[0], answers[1]);
    EXPECT_EQ(h.counter("sip_requests_dispatched"), 1);
}

// The client side of TLS speaks TLS 1.2 only: a registrar that speaks only
// TLS 1.0 fails the handshake, which fails the REGISTER at once with an
// internal 503, so the trunk's status comes without waiting for the
// transaction's lifetime.
TEST(pending_packet_peer, trunk_registering_with_a_tls_1_0_server_gets_its_status_at_once) {
    std::string folder = run_command("mktemp -d");
    ASSERT_EQ(run_command("cd " + folder +
                          " && openssl req -x509 -newkey rsa:2048 -nodes -keyout key.pem -out "
                          "cert.pem -subj /CN=carrier.test -days 1 >/dev/null 2>&1 && echo made"),
              "made");
    int sip_port = free_loopback_port(), tls_port = free_loopback_port();
    background server("cd " + folder + " && timeout 30 openssl s_server -accept 127.0.0.1:" +
                      std::to_string(tls_port) +
                      " -cert cert.pem -key key.pem -tls1 -cipher DEFAULT@SECLEVEL=0 -naccept 1 "
                      "</dev/null >/dev/null 2>&1");
    ASSERT_TRUE(wait_until_bound(tls_port, true)) << "openssl s_server did not start";
    harness h({"--set", "ip_sip_udp_port=127.0.0.1:" + std::to_string(sip_port), "--log", "5"},
              true);
    ASSERT_EQ(h.wait_for("READY"), "READY");
    auto start = std::chrono::steady_clock::now();
    h.send("<sns:SetupTrunk><Name>7</Name><Type>register</Type><Account>trunkuser</Account>"
           "<Registrar>sips:127.0.0.1:" +
           std::to_string(tls_port) + "</Registrar><Expires>120</Expires></sns:SetupTrunk>");
    std::string status = h.wait_for_text("TrunkStatus", 10000);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_NE(status.find("<Message>503 Service Unavailable</Message>"), std::string::npos)
        << status << "\n"
        << h.seen;
    EXPECT_LT(seconds, 5.0) << "not the 408 after 32 s";
    // The server's alert, when it is read before the reset, names the
    // version; the handshake's end is logged either way.
    EXPECT_TRUE(h.seen.find("answered in TLS 1.0; this side speaks TLS 1.2 only") !=
                    std::string::npos ||
                h.seen.find("SIP: TLS handshake with 127.0.0.1:" + std::to_string(tls_port) +
                            " failed") != std::string::npos)
        << h.seen;
    run_command("rm -rf " + folder);
}

}  // namespace sip_transaction_pending_packet_peer
}  // namespace
