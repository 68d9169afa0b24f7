// Next-hop resolution against dnsmasq as the name server on a loopback
// port: NAPTR to SRV to host, SRV alone, an address alone, and two SRV
// priorities whose targets come in priority order.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "net/dns_client.h"
#include "net/host_facts.h"
#include "net/interfaces.h"
#include "sip/transaction/sip_routing.h"
#include "tests/net/dns_fixture.h"
#include "tests/support/free_ports.h"
#include "tests/support/shell.h"

namespace {

std::string text(const str& s) {
    return std::string(str_data(s), size_t(str_length(s)));
}

std::vector<std::vector<std::string>> results;
void targets_ready(uint64_t, std::vector<sip_target>& targets) {
    std::vector<std::string> list;
    for (const sip_target& t : targets)
        list.push_back(text(print_transport_adr_port(t.transport.code, t.address)));
    results.push_back(list);
}

struct SipRoutingPeer : testing::Test {
    pid_t dnsmasq = -1;
    std::string resolv;
    int port_tcp = 0, port_udp = 0, port_closed = 0, port_second = 0;

    dns_test_settings saved;

    void SetUp() override {
        dns_server_port = free_loopback_port();
        port_tcp = free_loopback_port();
        port_udp = free_loopback_port();
        port_closed = free_loopback_port();
        port_second = free_loopback_port();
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
            "--host-record=first." + d + ",127.0.0.1", "--host-record=second." + d + ",127.0.0.1"};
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
        {"sip:bob@nothing.korvane.test", {}},
    };
    for (auto& c : cases)
        EXPECT_EQ(resolve(c.uri), c.targets) << c.uri;
}

}  // namespace
