// Next-hop resolution against dnsmasq as the name server: NAPTR to SRV to
// host, SRV alone, an address alone, and two SRV priorities whose targets
// come in priority order; then requests sent through the transaction layer
// that arrive at sipp on the resolved transport and port, fail over from a
// closed TCP port to the next SRV target, and end with an internal 503 when
// the only target refuses. Run as root, the test enters a network namespace
// of its own, where dnsmasq answers on port 53 and sipp can take 5060;
// otherwise dnsmasq answers on a free loopback port and the row that needs
// 5060 checks only the resolution.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "base/timer.h"
#include "net/dns_client.h"
#include "net/host_facts.h"
#include "net/interfaces.h"
#include "sip/dispatch/response_dispatch.h"
#include "sip/sip_message.h"
#include "sip/sip_threads.h"
#include "sip/sip_transport.h"
#include "sip/transaction/cseq_store.h"
#include "sip/transaction/pending_packet.h"
#include "sip/transaction/sip_routing.h"
#include "sip/transport/sip_connection.h"
#include "sip/transport/sip_sockets.h"
#include "support/hex.h"
#include "tests/net/dns_fixture.h"
#include "tests/sip/transaction/peer_processes.h"
#include "tests/sip/transport/server_settings.h"
#include "tests/support/free_ports.h"
#include "tests/support/paths.h"
#include "tests/support/shell.h"

namespace {
namespace sip_transaction_sip_routing_peer {

// A network namespace of the test's own, with its loopback up, entered when
// the process may make one, and left at the end. Sockets opened inside stay
// there; children started inside (dnsmasq, sipp) live there.
struct private_network {
    int home = -1;
    bool unshared = false;
    bool entered = false;
    private_network() {
        home = open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
        if (home < 0 || unshare(CLONE_NEWNET) != 0) return;
        unshared = true;
        int s = socket(AF_INET, SOCK_DGRAM, 0);
        ifreq loopback{};
        strcpy(loopback.ifr_name, "lo");
        if (s >= 0 && ioctl(s, SIOCGIFFLAGS, &loopback) == 0) {
            loopback.ifr_flags = short(loopback.ifr_flags | IFF_UP);
            entered = ioctl(s, SIOCSIFFLAGS, &loopback) == 0;
        }
        if (s >= 0) close(s);
    }
    ~private_network() {
        if (unshared) setns(home, CLONE_NEWNET);
        if (home >= 0) close(home);
    }
};

std::vector<std::vector<std::string>> results;
void targets_ready(uint64_t, std::vector<sip_target>& targets) {
    std::vector<std::string> list;
    for (const sip_target& t : targets)
        list.push_back(text_of(print_transport_adr_port(t.transport.code, t.address)));
    results.push_back(list);
}

struct SipRoutingPeer : testing::Test {
    private_network network;
    pid_t dnsmasq = -1;
    std::string resolv;
    int port_tcp = 0, port_udp = 0, port_closed = 0, port_second = 0, port_tcp_second = 0;

    dns_test_settings saved;

    void SetUp() override {
        // In a namespace of its own the test has every port to itself.
        dns_server_port = network.entered ? 53 : free_loopback_port();
        port_tcp = network.entered ? 5091 : free_loopback_port();
        port_udp = free_loopback_port();
        port_closed = free_loopback_port();
        port_second = free_loopback_port();
        port_tcp_second = free_loopback_port();
        resolv = temp_file("nameserver 127.0.0.1\n");
        set_host_fact_path(HOST_RESOLV_CONF, resolv.c_str());
        set_host_fact_path(HOST_HOSTS, "/nonexistent");
        use_ipv4 = use_ipv6 = true;

        const std::string d = "korvane.test";
        std::vector<std::string> args = {
            "dnsmasq", "--keep-in-foreground", "--log-facility=-", "--conf-file=/dev/null",
            "--no-resolv", "--no-hosts", "--bind-interfaces", "--listen-address=127.0.0.1",
            "--port=" + std::to_string(dns_server_port), "--pid-file=", "--user=root",
            "--group=root", "--local=/" + d + "/",
            // NAPTR SIP+D2T, its SRV record and the host.
            "--naptr-record=naptr." + d + ",10,50,S,SIP+D2T,,_sip._tcp.naptr." + d,
            "--srv-host=_sip._tcp.naptr." + d + ",tcphost." + d + "," + std::to_string(port_tcp),
            "--host-record=tcphost." + d + ",127.0.0.1",
            // No NAPTR: SRV for UDP.
            "--srv-host=_sip._udp.srv." + d + ",udphost." + d + "," + std::to_string(port_udp),
            "--host-record=udphost." + d + ",127.0.0.1",
            // An address only.
            "--host-record=aonly." + d + ",127.0.0.1",
            // Two priorities; nothing listens on the first one's port.
            "--srv-host=_sip._udp.prio." + d + ",second." + d + "," + std::to_string(port_second) +
                ",20,0",
            "--srv-host=_sip._udp.prio." + d + ",first." + d + "," + std::to_string(port_closed) +
                ",10,0",
            "--host-record=first." + d + ",127.0.0.1", "--host-record=second." + d + ",127.0.0.1",
            // The same over TCP, where the closed port refuses the connection.
            "--srv-host=_sip._tcp.fallback." + d + ",second." + d + "," +
                std::to_string(port_tcp_second) + ",20,0",
            "--srv-host=_sip._tcp.fallback." + d + ",first." + d + "," +
                std::to_string(port_closed) + ",10,0",
            // One TCP target only, on the closed port.
            "--srv-host=_sip._tcp.refused." + d + ",first." + d + "," +
                std::to_string(port_closed)};
        int err[2];
        ASSERT_EQ(pipe(err), 0);
        dnsmasq = fork();
        if (dnsmasq == 0) {
            dup2(err[1], 2);
            close(err[0]);
            std::vector<char*> argv;
            for (auto& a : args)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            execvp("dnsmasq", argv.data());
            _exit(127);
        }
        close(err[1]);
        // Ready once it logs that it started.
        std::string log;
        time_ns deadline = time_ns_now() + time_ns_from_ms(10000);
        while (log.find("started") == std::string::npos && time_ns_now() < deadline) {
            pollfd p{err[0], POLLIN, 0};
            if (poll(&p, 1, 100) != 1) continue;
            char buffer[512];
            ssize_t n = read(err[0], buffer, sizeof buffer);
            if (n <= 0) break;
            log.append(buffer, size_t(n));
        }
        close(err[0]);
        ASSERT_NE(log.find("started"), std::string::npos) << "dnsmasq did not start: " << log;
    }
    void TearDown() override {
        if (dnsmasq > 0) {
            kill(dnsmasq, SIGTERM);
            waitpid(dnsmasq, nullptr, 0);
        }
        unlink(resolv.c_str());
    }

    // What the SIP thread does for the DNS client: polls its sockets and runs
    // its timers, until the resolution has ended.
    std::vector<std::string> resolve(const char* request_uri) {
        std::string wire = std::string("OPTIONS ") + request_uri +
                           " SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1;branch=z9hG4bK-1\r\n"
                           "From: <sip:a@127.0.0.1>;tag=1\r\nTo: <sip:b@127.0.0.1>\r\n"
                           "Call-ID: peer\r\nCSeq: 1 OPTIONS\r\nContent-Length: 0\r\n\r\n";
        sip_message m(str(wire.data(), int(wire.size())));
        results.clear();
        resolve_next_hop(m, 1, targets_ready);
        time_ns deadline = time_ns_now() + time_ns_from_ms(10000);
        while (results.empty() && time_ns_now() < deadline)
            poll_dns_client();
        EXPECT_EQ(sip_routing_pending(), 0);
        return results.empty() ? std::vector<std::string>{"(no answer)"} : results[0];
    }
};

TEST_F(SipRoutingPeer, ResolvesDnsmasqRecords) {
    auto at = [](const char* transport, int port) {
        return std::string(transport) + ":127.0.0.1:" + std::to_string(port);
    };
    struct {
        const char* uri;
        std::vector<std::string> targets;
    } cases[] = {
        {"sip:bob@naptr.korvane.test", {at("tcp", port_tcp)}},
        {"sip:bob@srv.korvane.test", {at("udp", port_udp)}},
        {"sip:bob@aonly.korvane.test", {at("udp", 5060)}},
        {"sips:bob@aonly.korvane.test", {at("tls", 5061)}},
        {"sip:bob@prio.korvane.test", {at("udp", port_closed), at("udp", port_second)}},
        {"sip:bob@fallback.korvane.test;transport=tcp",
         {at("tcp", port_closed), at("tcp", port_tcp_second)}},
        {"sip:bob@nothing.korvane.test", {}},
    };
    for (auto& c : cases)
        EXPECT_EQ(resolve(c.uri), c.targets) << c.uri;
}

// The transaction layer's answers, as response dispatch sees them.
std::vector<std::pair<int, bool>> answers;
void record_answer(const sip_message& response, bool internal) {
    answers.emplace_back(response.status, internal);
}

// The server half's UDP SIP socket on loopback, the real routing, and the
// answers recorded; everything forgotten at the end.
struct SipRoutingArrival : SipRoutingPeer {
    server_settings settings;
    void SetUp() override {
        SipRoutingPeer::SetUp();
        settings.set("ip_sip_udp_port",
                     ("127.0.0.1:" + std::to_string(free_loopback_port())).c_str());
        sip_set_port();
        response_observer = record_answer;
        answers.clear();
    }
    void TearDown() override {
        clear_pending_packets();
        clear_sip_connections();
        cseq_store.clear();
        response_observer = nullptr;
        settings.set("ip_sip_udp_port", "");
        sip_set_port();
        SipRoutingPeer::TearDown();
    }
    // Sends a MESSAGE to the URI and runs the SIP loop and the timers that
    // fall due until the answer comes; the answer and the seconds it took.
    std::pair<int, bool> send_message(const std::string& to, double& seconds) {
        sip_address from, them;
        sip_address_set(from, str("<sip:alice@korvane.test>;tag=r1"));
        sip_address_set(them, str(("<" + to + ">").c_str()));
        static int calls = 0;
        std::string call_id = "arrival-" + std::to_string(++calls) + "@korvane.test";
        sip_message m(str("MESSAGE"), from, them, str(call_id.c_str()), str());
        uri_set(m.request_uri, str(to.c_str()));
        answers.clear();
        auto start = std::chrono::steady_clock::now();
        send_packet(m);
        while (answers.empty() &&
               std::chrono::steady_clock::now() - start < std::chrono::seconds(40)) {
            sip_loop_turn(10);
            time_ns now;
            int sequence;
            while (delay(sip_timer_scheduler, now, sequence) == 0)
                next(sip_timer_scheduler);
        }
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        return answers.empty() ? std::make_pair(0, false) : answers.front();
    }
};

TEST_F(SipRoutingArrival, RequestsArriveAtSippOnTheResolvedTransportAndPort) {
    struct {
        const char* name;
        const char* uri;
        bool tcp;
        int port;
    } rows[] = {
        {"NAPTR SIP+D2T to SRV to host", "sip:bob@naptr.korvane.test", true, port_tcp},
        {"SRV _sip._udp without NAPTR", "sip:bob@srv.korvane.test", false, port_udp},
        {"A record only, on 5060", "sip:bob@aonly.korvane.test", false, 5060},
        {"two SRV priorities, the first port closed", "sip:bob@fallback.korvane.test;transport=tcp",
         true, port_tcp_second},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.port == 5060 && !network.entered) {
            // 5060 is not ours outside a namespace of our own: the
            // resolution to 5060 is checked above, the arrival on an SRV port.
            std::cout << "No network namespace: \"" << row.name << "\" checks the resolution only\n";
            continue;
        }
        background sipp("timeout 30 sipp -sf " + std::string(source_dir()) +
                          "/tests/sip/sipp/uas_message_200.xml -t " + (row.tcp ? "t1" : "u1") +
                          " -i 127.0.0.1 -p " + std::to_string(row.port) +
                          " -m 1 -nostdin >/dev/null 2>&1");
        ASSERT_TRUE(wait_until_bound(row.port, row.tcp));
        double seconds = 0;
        auto answer = send_message(row.uri, seconds);
        EXPECT_EQ(answer, std::make_pair(200, false)) << "sipp's 200 came back";
        EXPECT_EQ(sipp.finish(), 0) << "sipp took the request and answered it";
        // A closed port refuses at once: the second target does not wait for
        // the first one's share of the lifetime (16 s).
        EXPECT_LT(seconds, 5.0);
        clear_sip_connections();
    }
}

TEST_F(SipRoutingArrival, OnlyTargetRefusingGivesAnInternal503AtOnce) {
    double seconds = 0;
    auto answer = send_message("sip:bob@refused.korvane.test;transport=tcp", seconds);
    EXPECT_EQ(answer, std::make_pair(503, true));
    EXPECT_LT(seconds, 5.0) << "not the 408 of the lifetime";
}

}  // namespace sip_transaction_sip_routing_peer
}  // namespace
