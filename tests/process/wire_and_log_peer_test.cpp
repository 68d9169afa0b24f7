// The daemon as a real process, with SIP ports from its command line: the
// names it gives itself on the wire (SIP Server, HTTP Server), and what
// reaches its log file when a peer sends control bytes.
#include <gtest/gtest.h>

#include <string>

#include "tests/process/daemon_fixture.h"

using namespace daemon_fixture;

namespace {
namespace process_wire_and_log_peer {

const std::string agent = std::string("Korvane/") + KORVANE_VERSION;

// A UDP socket on loopback that sends requests to the daemon and waits for
// its answers.
struct udp_peer {
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    int port = 0;
    udp_peer() {
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(s, (sockaddr*)&a, sizeof a);
        socklen_t n = sizeof a;
        getsockname(s, (sockaddr*)&a, &n);
        port = ntohs(a.sin_port);
    }
    ~udp_peer() { close(s); }
    void send_to(int to, const std::string& datagram) {
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(uint16_t(to));
        sendto(s, datagram.data(), datagram.size(), 0, (sockaddr*)&a, sizeof a);
    }
    // The next datagram within ten seconds; empty when none came.
    std::string receive() {
        pollfd p = {s, POLLIN, 0};
        if (poll(&p, 1, 10000) <= 0) return "";
        char buffer[65536];
        ssize_t n = recv(s, buffer, sizeof buffer, 0);
        return n > 0 ? std::string(buffer, size_t(n)) : "";
    }
};

std::string header_value(const std::string& message, const std::string& name) {
    size_t at = message.find("\r\n" + name + ": ");
    if (at == std::string::npos) return "";
    at += name.size() + 4;
    return message.substr(at, message.find("\r\n", at) - at);
}

// The daemon with its SIP UDP port given on the command line (the settings
// name another one), its log in a file and the SIP trace of other methods on.
struct daemon_run {
    work_dir dir;
    int http = free_port();
    int sip = free_port();
    int settings_sip = free_port();
    pid_t child = -1;
    bool ready = false;
    daemon_run() {
        write_text(dir.path + "/pbx.xml",
                   test_settings(http, "<ip_sip_udp_port>127.0.0.1:" +
                                           std::to_string(settings_sip) +
                                           "</ip_sip_udp_port><ip_sip_tcp_port/><ip_sip_tls_port/>"
                                           "<log_sip_other>true</log_sip_other><log_filename>" +
                                           dir.path + "/log.txt</log_filename>"));
        std::string port = std::to_string(sip);
        child = start_foreground(dir, "--sip-udp-port", port.c_str());
        ready = child > 0 && eventually([&] { return connection_is_held(AF_INET, http); }) &&
                eventually([&] { return !free_ports_detail::bindable(AF_INET, SOCK_DGRAM, sip); });
    }
    ~daemon_run() {
        if (child > 0) stop_and_wait(child);
    }
    std::string log() const { return read_all(dir.path + "/log.txt"); }
};

std::string request(const std::string& method, int from_port, const std::string& call_id,
                    const std::string& more_headers) {
    return method + " sip:100@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:" +
           std::to_string(from_port) + ";branch=z9hG4bK-" + call_id +
           "\r\nFrom: <sip:peer@127.0.0.1>;tag=p1\r\nTo: <sip:100@127.0.0.1>\r\nCall-ID: " +
           call_id + "\r\nCSeq: 1 " + method + "\r\nMax-Forwards: 70\r\n" + more_headers +
           "Content-Length: 0\r\n\r\n";
}

TEST(wire_and_log_peer, names_and_escaped_log_lines) {
    daemon_run d;
    ASSERT_TRUE(d.ready) << read_all(d.dir.path + "/stderr.txt");
    EXPECT_FALSE(free_ports_detail::bindable(AF_INET, SOCK_DGRAM, d.sip));
    EXPECT_TRUE(free_ports_detail::bindable(AF_INET, SOCK_DGRAM, d.settings_sip))
        << "the command line's port replaces the settings' one";

    udp_peer peer;
    using namespace std::string_literals;
    peer.send_to(d.sip, request("OPTIONS", peer.port, "plain-1", ""));
    std::string answer = peer.receive();
    ASSERT_EQ(answer.rfind("SIP/2.0 200 ", 0), 0u) << answer;
    EXPECT_EQ(header_value(answer, "Server"), agent);
    EXPECT_EQ(header_value(answer, "User-Agent"), "");

    // Control bytes in a header, and ESC, BEL and NUL in the method: refused,
    // and the refusal's log line holds them escaped.
    peer.send_to(d.sip, request("OPTIONS", peer.port, "esc-1",
                                "User-Agent: bad\x1b[2J\x07" "agent\0x\r\nSubject: a\rb\r\n"s));
    std::string bad_header = peer.receive();
    EXPECT_EQ(bad_header.rfind("SIP/2.0 400 ", 0), 0u) << bad_header;
    EXPECT_EQ(header_value(bad_header, "Server"), agent);
    peer.send_to(d.sip, request("OPT\x1bIO\x07N\0S"s, peer.port, "esc-2", ""));
    std::string bad_method = peer.receive();
    EXPECT_EQ(bad_method.rfind("SIP/2.0 400 ", 0), 0u) << bad_method;
    EXPECT_EQ(header_value(bad_method, "Server"), agent);

    // A domain not served here: the 404 says why at the default thresholds.
    peer.send_to(d.sip, request("REGISTER", peer.port, "reg-1", "Contact: <sip:peer@127.0.0.1>\r\n"));
    std::string refused = peer.receive();
    EXPECT_EQ(refused.rfind("SIP/2.0 404 ", 0), 0u) << refused;
    EXPECT_EQ(header_value(refused, "Server"), agent);

    const std::string reason = "SIP: REGISTER for sip:100@127.0.0.1 from 127.0.0.1:" +
                               std::to_string(peer.port) + " refused with 404: domain not served";
    ASSERT_TRUE(eventually([&] {
        std::string log = d.log();
        return log.find(reason) != std::string::npos &&
               log.find("SIP: Refusing OPT\\x1bIO\\x07N\\x00S from udp:127.0.0.1:") !=
                   std::string::npos;
    })) << d.log();
    std::string log = d.log();
    EXPECT_NE(log.find("SIP Rx udp:127.0.0.1:" + std::to_string(peer.port) + ":"),
              std::string::npos);
    EXPECT_NE(log.find("SIP Tx udp:127.0.0.1:" + std::to_string(peer.port) + ":"),
              std::string::npos)
        << "answers are traced under the same settings";
    for (size_t i = 0; i < log.size(); i++) {
        unsigned char c = static_cast<unsigned char>(log[i]);
        if (c == '\r') {
            EXPECT_TRUE(i + 1 < log.size() && log[i + 1] == '\n') << "lone CR at " << i;
            continue;
        }
        EXPECT_FALSE(c < 0x20 && c != '\n' && c != '\t') << "byte " << int(c) << " at " << i;
    }

    std::string head = run_command("curl -sI http://127.0.0.1:" + std::to_string(d.http) + "/");
    EXPECT_NE(head.find("Server: " + agent + "\r\n"), std::string::npos) << head;
}

}  // namespace process_wire_and_log_peer
}  // namespace
