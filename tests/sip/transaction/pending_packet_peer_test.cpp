// The transactions of korvane-sipd against sipp: the retransmission gaps of
// a request, the internal 408 after 32 s, a Digest challenge answered and
// checked by sipp, and a repeated request answered from its server
// transaction.
#include <arpa/inet.h>
#include <fcntl.h>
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

namespace {

std::string sipp_file(const char* name) {
    return std::string(source_dir()) + "/tests/sip/sipp/" + name;
}

std::string message_file() {
    return std::string(source_dir()) + "/tests/sip/req/message.sip";
}

// A shell command in the background; its exit status on finish().
struct background {
    pid_t pid = -1;
    explicit background(const std::string& command) {
        pid = fork();
        if (pid == 0) {
            execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
    }
    int finish() {
        int status = 0;
        if (pid > 0 && waitpid(pid, &status, 0) == pid) {
            pid = -1;
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        return -1;
    }
    ~background() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }
};

// Whether a UDP socket is bound to the port, read from the kernel's table:
// a probe that binds the port itself could take it from the peer that is
// just starting.
bool udp_port_bound(int port) {
    std::ifstream in("/proc/net/udp");
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string slot, local;
        fields >> slot >> local;
        size_t colon = local.find(':');
        if (colon != std::string::npos &&
            strtol(local.c_str() + colon + 1, nullptr, 16) == long(port))
            return true;
    }
    return false;
}

// Waits until something has bound the UDP port.
bool wait_until_bound(int port) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < end) {
        if (udp_port_bound(port)) return true;
        poll(nullptr, 0, 10);
    }
    return false;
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

// tshark on the loopback interface: the capture time the kernel gave each
// UDP datagram to the port, and its payload, one a line in a file.
struct udp_capture {
    pid_t pid = -1;
    int errors = -1;
    std::string file = temp_file("");

    explicit udp_capture(int port) {
        int err[2];
        if (pipe(err) != 0) return;
        pid = fork();
        if (pid == 0) {
            int fd = open(file.c_str(), O_WRONLY | O_TRUNC);
            dup2(fd, 1);
            dup2(err[1], 2);
            close(err[0]);
            std::string filter = "udp dst port " + std::to_string(port);
            execlp("tshark", "tshark", "-i", "lo", "-n", "-l", "-f", filter.c_str(), "-T", "fields",
                   "-e", "frame.time_epoch", "-e", "udp.payload", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(err[1]);
        errors = err[0];
    }
    ~udp_capture() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
        if (errors >= 0) close(errors);
        unlink(file.c_str());
    }
    // Waits for tshark to say that it captures.
    bool capturing() {
        std::string said;
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (said.find("Capturing on") == std::string::npos) {
            int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(
                               end - std::chrono::steady_clock::now())
                               .count());
            pollfd p{errors, POLLIN, 0};
            if (left <= 0 || poll(&p, 1, left) <= 0) return false;
            char buffer[512];
            ssize_t got = read(errors, buffer, sizeof buffer);
            if (got <= 0) return false;
            said.append(buffer, size_t(got));
        }
        return true;
    }
    // The first count datagrams, or fewer when no more came within
    // timeout_ms.
    std::vector<std::pair<double, std::string>> datagrams(size_t count, int timeout_ms) {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        std::vector<std::pair<double, std::string>> out;
        for (;;) {
            out.clear();
            std::ifstream in(file);
            std::string line;
            while (out.size() < count && std::getline(in, line)) {
                size_t tab = line.find('\t');
                if (tab == std::string::npos) continue;
                out.emplace_back(atof(line.c_str()), line.substr(tab + 1));
            }
            if (out.size() >= count || std::chrono::steady_clock::now() > end) return out;
            poll(nullptr, 0, 20);
        }
    }
};

// One run of the check: sipp drops the first three copies of the MESSAGE
// and answers the fourth. Empty when the gaps were right, else what was
// off.
std::string measure_repetition_gaps() {
    int sip_port = free_loopback_port(), peer_port = free_loopback_port();
    udp_capture capture(peer_port);
    if (!capture.capturing()) return "tshark did not start";
    background sipp("timeout 30 sipp -sf " + sipp_file("uas_drop3_200.xml") +
                    " -t u1 -i 127.0.0.1 -p " + std::to_string(peer_port) +
                    " -m 1 -nostdin >/dev/null 2>&1");
    if (!wait_until_bound(peer_port)) return "sipp did not start";
    harness h({"--set", "ip_sip_udp_port=127.0.0.1:" + std::to_string(sip_port), "--send",
               message_file(), "--to", "sip:bob@127.0.0.1:" + std::to_string(peer_port)});
    EXPECT_EQ(h.wait_for("READY"), "READY");
    EXPECT_EQ(h.wait_for("RESPONSE"), "RESPONSE 200 OK MESSAGE");
    EXPECT_EQ(sipp.finish(), 0);
    // tshark may print well after the capture on a loaded machine. A copy
    // late by more than sipp's pause leaves the 200 before it, and only
    // three come.
    auto got = capture.datagrams(4, 20000);
    if (got.size() != 4) {
        std::string times;
        for (const auto& copy : got)
            times += " " + std::to_string(copy.first);
        return std::to_string(got.size()) + " copies, captured at" + times + "; ";
    }
    std::string off;
    const double gaps[] = {0.5, 1.0, 2.0};
    for (size_t i = 0; i < 3; i++) {
        double gap = got[i + 1].first - got[i].first;
        if (gap < gaps[i] - 0.1 || gap > gaps[i] + 0.1)
            off += "gap " + std::to_string(i + 1) + " " + std::to_string(gap) + " s; ";
    }
    EXPECT_EQ(got[0].second, got[3].second) << "every copy is the same request";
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

}  // namespace
