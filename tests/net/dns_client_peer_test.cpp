// The DNS client against a name server on loopback (python3-dnslib serving a
// test zone with A, AAAA, SRV, NAPTR and CNAME records).
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "net/dns_client.h"
#include "net/host_facts.h"
#include "net/interfaces.h"
#include "support/hex.h"
#include "tests/net/dns_fixture.h"

namespace {
namespace net_dns_client_peer {

// The server answers from the zone over UDP and TCP, puts the records of a
// CNAME's target into the answer too, gives a name error with an SOA for
// unknown names, ignores the first query for names beginning with "late",
// and over UDP answers names beginning with "big" truncated (TC, no record).
const char* server_script = R"PY(
import sys, time
from dnslib import RR, QTYPE, RCODE, DNSRecord
from dnslib.server import DNSServer, BaseResolver
ZONE = """
www.zone.test.        300 IN A     192.0.2.10
www.zone.test.        300 IN AAAA  2001:db8::10
sip.zone.test.        300 IN CNAME pbx.zone.test.
pbx.zone.test.        300 IN A     192.0.2.20
late.zone.test.       300 IN A     192.0.2.30
six.zone.test.        300 IN A     192.0.2.60
big.zone.test.        300 IN A     192.0.2.40
_sip._udp.zone.test.  300 IN SRV   10 60 5060 pbx.zone.test.
_sip._udp.zone.test.  300 IN SRV   20 0 5062 backup.zone.test.
zone.test.            300 IN NAPTR 10 50 "s" "SIP+D2U" "" _sip._udp.zone.test.
"""
SOA = RR.fromZone("zone.test. 300 IN SOA ns.zone.test. admin.zone.test. 1 3600 600 86400 120")[0]
records = RR.fromZone(ZONE)
seen = set()
class Resolver(BaseResolver):
    def resolve(self, request, handler):
        reply = request.reply()
        qname, qtype = str(request.q.qname), QTYPE[request.q.qtype]
        if qname.startswith("late.") and qname not in seen:
            seen.add(qname)
            return None
        if qname.startswith("big.") and handler.protocol == "udp":
            reply.header.tc = 1
            return reply
        names = [qname]
        for rr in records:
            if str(rr.rname) == qname and QTYPE[rr.rtype] == "CNAME":
                reply.add_answer(rr)
                names.append(str(rr.rdata.label))
        for rr in records:
            if str(rr.rname) in names and QTYPE[rr.rtype] == qtype:
                reply.add_answer(rr)
        if not reply.rr:
            reply.header.rcode = RCODE.NXDOMAIN
            reply.add_auth(SOA)
        return reply
for tcp in (False, True):
    DNSServer(Resolver(), port=int(sys.argv[1]), address=sys.argv[2], tcp=tcp).start_thread()
print("ready", flush=True)
while True:
    time.sleep(1)
)PY";

struct DnsPeer : testing::Test {
    std::string address = "127.0.0.1";  // where the name server listens
    pid_t server = -1;
    std::string script = "/tmp/korvane_dns_server_" + std::to_string(getpid()) + ".py";
    std::string resolv = "/tmp/korvane_dns_resolv_" + std::to_string(getpid());

    dns_test_settings saved;

    void SetUp() override {
        std::ofstream(script) << server_script;
        set_host_fact_path(HOST_HOSTS, "/nonexistent");
        use_ipv4 = use_ipv6 = true;
        // The port is free when probed, but another program may take its UDP
        // or TCP half before the server binds both: the server then exits at
        // once, and a fresh port is tried.
        for (int attempt = 0; attempt < 5; attempt++) {
            UDP probe;
            if (!open_udp(probe, 0, parse_ip_adr(str(address.c_str())), false))
                GTEST_SKIP() << "no loopback address " << address;
            dns_server_port = get_udp_port(probe);
            close_udp(probe);
            if (start_server()) break;
        }
        ASSERT_GT(server, 0) << "name server did not start";
        std::ofstream(resolv) << "nameserver " << address << "\nsearch zone.test\n";
        set_host_fact_path(HOST_RESOLV_CONF, resolv.c_str());
    }
    // Starts the server on dns_server_port; false, with nothing left
    // running, when it did not say it is ready.
    bool start_server() {
        int out[2];
        if (pipe(out) != 0) return false;
        server = fork();
        if (server == 0) {
            dup2(out[1], 1);
            execl("/usr/bin/python3", "python3", script.c_str(),
                  std::to_string(dns_server_port).c_str(), address.c_str(), nullptr);
            _exit(127);
        }
        close(out[1]);
        pollfd p{out[0], POLLIN, 0};
        char buffer[16];
        bool ready = poll(&p, 1, 10000) == 1 && read(out[0], buffer, sizeof buffer) > 0;
        close(out[0]);
        if (!ready && server > 0) {
            kill(server, SIGKILL);
            waitpid(server, nullptr, 0);
            server = -1;
        }
        return ready;
    }
    void TearDown() override {
        if (server > 0) {
            kill(server, SIGKILL);
            waitpid(server, nullptr, 0);
        }
        unlink(script.c_str());
        unlink(resolv.c_str());
    }
};

std::vector<std::string> completed;
void on_done(const str& tag) {
    completed.push_back(text_of(tag));
}

// The SIP thread's part: polls the client's sockets and runs due timers.
void run_until(size_t completions, int ms) {
    time_ns deadline = time_ns_now() + time_ns_from_ms(ms);
    while (completed.size() < completions && time_ns_now() < deadline)
        poll_dns_client();
}

std::string lookup(const char* name, int kind) {
    str value;
    if (!cache_lookup(global_dns_resolver, str(name), kind, value)) return "(miss)";
    return text_of(value);
}

TEST_F(DnsPeer, ResolvesEveryKind) {
    dns_resolver& r = global_dns_resolver;
    completed.clear();
    request_dns(r, str("www"), DNS_A,
                callback_argument(on_done, str("a")));  // the default domain is added
    request_dns(r, str("www.zone.test"), DNS_A, callback_argument(on_done, str("a again")));
    request_dns(r, str("www.zone.test"), DNS_AAAA, callback_argument(on_done, str("aaaa")));
    request_dns(r, str("sip.zone.test"), DNS_A, callback_argument(on_done, str("cname")));
    request_dns(r, str("_sip._udp.zone.test"), DNS_SRV, callback_argument(on_done, str("srv")));
    request_dns(r, str("zone.test"), DNS_NAPTR, callback_argument(on_done, str("naptr")));
    request_dns(r, str("nothing.zone.test"), DNS_A, callback_argument(on_done, str("nx")));
    EXPECT_EQ(r.requests.size(), 6u);
    run_until(7, 20000);
    EXPECT_EQ(completed.size(), 7u);

    EXPECT_EQ(lookup("www.zone.test", DNS_A), "192.0.2.10");
    EXPECT_EQ(lookup("www", DNS_AAAA), "[2001:db8::10]");
    EXPECT_EQ(lookup("sip.zone.test", DNS_A), "192.0.2.20");
    EXPECT_EQ(text_of(resolve_cname(r, str("sip.zone.test"))), "pbx.zone.test");
    EXPECT_EQ(lookup("_sip._udp.zone.test", DNS_SRV),
              "10 60 pbx.zone.test 5060\r\n20 0 backup.zone.test 5062\r\n");
    EXPECT_EQ(lookup("zone.test", DNS_NAPTR), "10 50 s SIP+D2U - _sip._udp.zone.test\r\n");
    EXPECT_EQ(lookup("nothing.zone.test", DNS_A), "");
    std::string json = text_of(json_stringify(r));
    EXPECT_NE(json.find("\"name\":\"nothing.zone.test\",\"value\":\"\",\"duration\":120"),
              std::string::npos)
        << json;
}

TEST_F(DnsPeer, RetransmitsALostQuery) {
    completed.clear();
    request_dns(global_dns_resolver, str("late.zone.test"), DNS_A,
                callback_argument(on_done, str("late")));
    time_ns start = time_ns_now();
    run_until(1, 20000);
    ASSERT_EQ(completed.size(), 1u);
    EXPECT_GE(time_ns_diff_ms(time_ns_now(), start), 450);
    EXPECT_EQ(lookup("late.zone.test", DNS_A), "192.0.2.30");
}

// An answer that does not fit over UDP (TC set, no record) is asked for
// again over TCP, at once rather than after the retransmissions, and the
// full answer is what the cache keeps.
TEST_F(DnsPeer, TruncatedAnswerIsAskedAgainOverTcp) {
    completed.clear();
    request_dns(global_dns_resolver, str("big.zone.test"), DNS_A,
                callback_argument(on_done, str("big")));
    time_ns start = time_ns_now();
    run_until(1, 20000);
    ASSERT_EQ(completed.size(), 1u);
    EXPECT_LT(time_ns_diff_ms(time_ns_now(), start), 5000);
    EXPECT_EQ(lookup("big.zone.test", DNS_A), "192.0.2.40");
    EXPECT_TRUE(global_dns_resolver.requests.empty());
}

// The same client with its name server on the IPv6 loopback address: the
// query leaves from an IPv6 socket and the answer is taken from ::1.
struct DnsPeer6 : DnsPeer {
    DnsPeer6() { address = "::1"; }
};

TEST_F(DnsPeer6, ResolvesOverIpv6) {
    completed.clear();
    request_dns(global_dns_resolver, str("six"), DNS_A, callback_argument(on_done, str("six")));
    run_until(1, 20000);
    ASSERT_EQ(completed.size(), 1u);
    EXPECT_EQ(text_of(print_ip_adr(global_dns_resolver.current_server, false)), "::1");
    EXPECT_EQ(lookup("six.zone.test", DNS_A), "192.0.2.60");
}

}  // namespace net_dns_client_peer
}  // namespace
