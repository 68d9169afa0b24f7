// Next-hop choice and RFC 3263 resolution: destinations, outbound proxy,
// loopback, Route and Request-URI; NAPTR, SRV and addresses answered by a
// name server of the test on a loopback port; the order of SRV records of one
// priority from a seeded generator; cached lines that fail their checks.
#include "sip/transaction/sip_routing.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "net/dns_client.h"
#include "net/host_facts.h"
#include "net/interfaces.h"
#include "sip/transport/sip_sockets.h"
#include "support/hex.h"
#include "tests/net/dns_fixture.h"
#include "tests/support/free_ports.h"

namespace {
namespace sip_transaction_sip_routing {

// A target as "transport:address:port", with " name" when it has a host.
std::string describe(const sip_target& t) {
    std::string out = text_of(print_transport_adr_port(t.transport.code, t.address));
    if (!str_is_empty(t.host)) out += " " + text_of(t.host);
    return out;
}

std::vector<std::vector<std::string>> results;
std::vector<uint64_t> tokens;
void targets_ready(uint64_t token, std::vector<sip_target>& targets) {
    std::vector<std::string> list;
    for (const sip_target& t : targets)
        list.push_back(describe(t));
    results.push_back(list);
    tokens.push_back(token);
}

sip_message request_to(const char* request_uri, const char* route = "") {
    std::string route_line = *route ? std::string("Route: ") + route + "\r\n" : "";
    std::string wire = std::string("OPTIONS ") + request_uri +
                       " SIP/2.0\r\nVia: SIP/2.0/UDP 192.0.2.1;branch=z9hG4bK-1\r\n" + route_line +
                       "From: <sip:a@192.0.2.1>;tag=1\r\nTo: <sip:b@192.0.2.2>\r\n"
                       "Call-ID: routing\r\nCSeq: 1 OPTIONS\r\nContent-Length: 0\r\n\r\n";
    return sip_message(str(wire.data(), int(wire.size())));
}

// The name server of the tests: answers from its zone on a loopback port,
// a name error with an SOA for what it does not hold, and notes every
// question.
struct fake_name_server {
    UDP socket;
    std::map<std::pair<std::string, unsigned>, std::vector<std::string>> zone;
    std::map<std::string, std::string> cnames;
    std::vector<std::string> questions;

    void add(const std::string& name, unsigned type, const std::string& data, unsigned ttl = 300) {
        zone[{name, type}].push_back(rr(name, type, ttl, data));
    }
    void answer() {
        str query;
        adr_port from;
        receive_udp(socket, query, from);
        std::string q = text_of(query);
        if (q.size() < 17) return;
        std::string name;
        size_t at = 12;
        while (at < q.size() && q[at] != 0) {
            size_t n = size_t(uint8_t(q[at]));
            if (!name.empty()) name += '.';
            name += q.substr(at + 1, n);
            at += n + 1;
        }
        unsigned type = unsigned(uint8_t(q[at + 1])) << 8 | uint8_t(q[at + 2]);
        questions.push_back(name + " " + std::to_string(type));
        int id = int(uint8_t(q[0])) << 8 | uint8_t(q[1]);
        std::string reply;
        auto cname = cnames.find(name);
        auto records = zone.find({name, type});
        if (cname != cnames.end()) {
            reply = response(id, name, type, 0, {rr(name, 5, 300, labels(cname->second))});
        } else if (records != zone.end()) {
            reply = response(id, name, type, 0, records->second);
        } else {
            std::string soa = labels("ns.test") + labels("admin.test") + u32(1) + u32(3600) +
                              u32(600) + u32(86400) + u32(300);
            reply = response(id, name, type, 3, {}, {rr("test", 6, 300, soa)});
        }
        set_destination(socket, from);
        send_udp(socket, str(reply.data(), int(reply.size())));
    }
};

struct SipRouting : testing::Test {
    fake_name_server server;
    std::string resolv = "/tmp/korvane_routing_resolv_" + std::to_string(getpid());
    std::string hosts = "/tmp/korvane_routing_hosts_" + std::to_string(getpid());

    dns_test_settings saved;

    void SetUp() override {
        dns_server_port = free_loopback_port();
        ASSERT_TRUE(
            open_udp(server.socket, dns_server_port, parse_ip_adr(str("127.0.0.1")), false));
        std::ofstream(resolv) << "nameserver 127.0.0.1\n";
        std::ofstream(hosts) << "127.0.0.77 pbx.hosts.test\n";
        set_host_fact_path(HOST_RESOLV_CONF, resolv.c_str());
        set_host_fact_path(HOST_HOSTS, hosts.c_str());
        use_ipv4 = true;
        use_ipv6 = false;
        results.clear();
        tokens.clear();
        sip_routing_seed(sip_routing_random, 19);
    }
    void TearDown() override {
        close_udp(server.socket);
        unlink(resolv.c_str());
        unlink(hosts.c_str());
    }

    // The SIP thread's part, and the name server's: until the resolutions
    // have ended.
    void run(size_t count) {
        time_ns deadline = time_ns_now() + time_ns_from_ms(10000);
        while (results.size() < count && time_ns_now() < deadline) {
            std::vector<pollfd> name_server{{udp_socket(server.socket), POLLIN, 0}};
            poll_dns_client(name_server);
            if (name_server[0].revents & POLLIN) server.answer();
        }
        EXPECT_EQ(results.size(), count);
        EXPECT_EQ(sip_routing_pending(), 0);
    }

    std::vector<std::string> resolve(const sip_message& m) {
        results.clear();
        resolve_next_hop(m, 7, targets_ready);
        run(1);
        return results.empty() ? std::vector<std::string>{"(none)"} : results.back();
    }
};

using list = std::vector<std::string>;

// Which hop: destinations, then the outbound proxy, then the first Route
// unless routing is strict, then the Request-URI; the scheme, transport
// parameter, port and maddr of that URI. No name here needs a look-up.
TEST_F(SipRouting, ChoosesTheHop) {
    struct {
        const char* request_uri;
        const char* route;
        bool strict;
        const char* proxy;
        const char* destinations;
        list targets;
    } cases[] = {
        {"sip:b@192.0.2.2",
         "<sip:192.0.2.3;lr>",
         false,
         "sip:192.0.2.4:5070;transport=tcp",
         "tcp 192.0.2.7 5070\r\nudp [2001:db8::1] 5071\r\nsctp 192.0.2.8 5072\r\n"
         "udp pbx.test 5060\r\nudp 192.0.2.9 0\r\ntls 192.0.2.10 5061 extra\r\n",
         {"tcp:192.0.2.7:5070", "udp:[2001:db8::1]:5071"}},
        {"sip:b@192.0.2.2",
         "<sip:192.0.2.3;lr>",
         false,
         "sip:192.0.2.4:5070;transport=tcp",
         "",
         {"tcp:192.0.2.4:5070"}},
        {"sip:b@192.0.2.2", "", false, "192.0.2.4", "", {"udp:192.0.2.4:5060"}},
        {"sip:b@192.0.2.2", "", false, "<sips:192.0.2.4;lr>", "", {"tls:192.0.2.4:5061"}},
        {"sip:b@192.0.2.2",
         "<sip:192.0.2.3;lr>, <sip:192.0.2.5;lr>",
         false,
         "",
         "",
         {"udp:192.0.2.3:5060"}},
        {"sip:b@192.0.2.2:5090", "<sip:192.0.2.3>", true, "", "", {"udp:192.0.2.2:5090"}},
        {"sips:b@192.0.2.11", "", false, "", "", {"tls:192.0.2.11:5061"}},
        {"sips:b@192.0.2.11;transport=udp", "", false, "", "", {"tls:192.0.2.11:5061"}},
        {"sip:b@192.0.2.12;transport=TCP", "", false, "", "", {"tcp:192.0.2.12:5060"}},
        {"sip:b@192.0.2.12;transport=tls", "", false, "", "", {"tls:192.0.2.12:5061"}},
        {"sip:b@[2001:db8::5]:5070", "", false, "", "", {"udp:[2001:db8::5]:5070"}},
        {"sip:b@example.test;maddr=192.0.2.13",
         "",
         false,
         "",
         "",
         {"udp:192.0.2.13:5060 example.test"}},
        {"sip:b@pbx.hosts.test", "", false, "", "", {"udp:127.0.0.77:5060 pbx.hosts.test"}},
        {"sips:b@PBX.hosts.test.", "", false, "", "", {"tls:127.0.0.77:5061 pbx.hosts.test"}},
        // Nothing to reach: another scheme or transport, a port out of range,
        // no host, the any-address.
        {"tel:+4930123", "", false, "", "", {}},
        {"sip:b@192.0.2.2;transport=sctp", "", false, "", "", {}},
        {"sip:b@192.0.2.2:70000", "", false, "", "", {}},
        {"sip:b@192.0.2.2:0", "", false, "", "", {}},
        {"sip:b@0.0.0.0", "", false, "", "", {}},
        {"sip:b@192.0.2.2", "", false, "sip:", "", {}},
    };
    for (auto& c : cases) {
        sip_message m = request_to(c.request_uri, c.route);
        EXPECT_EQ(m.route.size(), size_t(*c.route ? 1 + (strchr(c.route, ',') != nullptr) : 0));
        m.strict_route = c.strict;
        m.outbound_proxy = str(c.proxy);
        m.destinations = str(c.destinations);
        EXPECT_EQ(resolve(m), c.targets) << c.request_uri << " " << c.proxy;
    }
    EXPECT_EQ(server.questions, list{});
    EXPECT_EQ(tokens.back(), 7u);
}

// "sip:loopback" is the system's first IPv4 UDP SIP socket, on the loopback
// address when it is bound to the any-address; IPv6 when there is no IPv4
// socket; nothing without a socket.
TEST_F(SipRouting, LoopbackIsTheOwnUdpSocket) {
    std::vector<sip_udp_socket> kept;
    kept.swap(sip_udp_sockets);
    struct {
        std::vector<const char*> bound;  // address of each socket, in order
        const char* expected;
    } cases[] = {
        {{"::", "0.0.0.0"}, "udp:127.0.0.1:%d"},
        {{"127.0.0.1"}, "udp:127.0.0.1:%d"},
        {{"::"}, "udp:[::1]:%d"},
        {{}, ""},
    };
    for (auto& c : cases) {
        std::vector<int> ports;
        for (const char* address : c.bound) {
            sip_udp_socket s;
            s.address = parse_ip_adr(str(address));
            if (!open_udp(s.udp, 0, s.address, false)) {
                sip_udp_sockets.swap(kept);
                GTEST_SKIP() << "no " << address;
            }
            s.port = get_udp_port(s.udp);
            ports.push_back(s.port);
            sip_udp_sockets.push_back(s);
        }
        sip_message m = request_to("sip:b@192.0.2.2");
        m.outbound_proxy = str("SIP:loopback");
        list targets = resolve(m);
        if (ports.empty()) {
            EXPECT_TRUE(targets.empty());
        } else {
            char expected[64];
            snprintf(expected, sizeof expected, c.expected, ports.back());
            EXPECT_EQ(targets, list{expected});
        }
        for (sip_udp_socket& s : sip_udp_sockets)
            close_udp(s.udp);
        sip_udp_sockets.clear();
    }
    sip_udp_sockets.swap(kept);
}

// RFC 3263 through the name server: NAPTR by order and preference (only
// what a SIP client can use), their SRV records by priority, the SRV
// fall-back for each transport, the addresses of the name, a port or a
// transport that skips steps, CNAMEs, and names that do not exist.
TEST_F(SipRouting, ResolvesThroughTheNameServer) {
    auto naptr = [](int order, int preference, const std::string& flags,
                    const std::string& services, const std::string& regexp,
                    const std::string& replacement) {
        return u16(unsigned(order)) + u16(unsigned(preference)) + char(flags.size()) + flags +
               char(services.size()) + services + char(regexp.size()) + regexp +
               labels(replacement);
    };
    auto srv = [](int priority, int weight, int port, const std::string& target) {
        return u16(unsigned(priority)) + u16(unsigned(weight)) + u16(unsigned(port)) +
               labels(target);
    };
    fake_name_server& z = server;
    z.add("naptr.test", 35, naptr(10, 50, "s", "SIP+D2T", "", "_sip._tcp.naptr.test"));
    z.add("naptr.test", 35, naptr(20, 10, "S", "SIP+D2U", "", "_sip._udp.naptr.test"));
    z.add("naptr.test", 35, naptr(20, 20, "s", "SIPS+D2T", "", "_sips._tcp.naptr.test"));
    z.add("naptr.test", 35, naptr(1, 1, "u", "E2U+sip", "!^.*$!sip:x@y!", ""));
    z.add("naptr.test", 35, naptr(2, 1, "s", "SIP+D2U extra", "", "_sip._udp.evil.test"));
    z.add("naptr.test", 35, naptr(3, 1, "s", "SIP+D2U", "", "bad name.test"));
    z.add("_sip._tcp.naptr.test", 33, srv(0, 0, 5091, "one.naptr.test"));
    z.add("_sip._udp.naptr.test", 33, srv(0, 0, 5092, "two.naptr.test"));
    z.add("_sips._tcp.naptr.test", 33, srv(0, 0, 5093, "three.naptr.test"));
    z.add("one.naptr.test", 1, v4(127, 0, 0, 1));
    z.add("two.naptr.test", 1, v4(127, 0, 0, 2));
    z.add("three.naptr.test", 1, v4(127, 0, 0, 3));
    z.add("naptr.test", 1, v4(127, 0, 0, 9));
    // No NAPTR: SRV for UDP and TCP.
    z.add("_sip._udp.srv.test", 33, srv(10, 0, 5094, "a.srv.test"));
    z.add("_sip._tcp.srv.test", 33, srv(10, 0, 5095, "b.srv.test"));
    z.add("a.srv.test", 1, v4(127, 0, 0, 4));
    z.add("b.srv.test", 1, v4(127, 0, 0, 5));
    // Priorities; a target without an address is passed over.
    z.add("_sip._udp.prio.test", 33, srv(20, 0, 5001, "second.prio.test"));
    z.add("_sip._udp.prio.test", 33, srv(10, 0, 5002, "first.prio.test"));
    z.add("_sip._udp.prio.test", 33, srv(15, 0, 5003, "gone.prio.test"));
    z.add("first.prio.test", 1, v4(127, 0, 0, 6));
    z.add("second.prio.test", 1, v4(127, 0, 0, 7));
    // Records the checks refuse: a blank in the target, port 0 (refused by
    // the client already); the one good record stays.
    z.add("_sip._udp.bad.test", 33, srv(1, 0, 5060, "a b.bad.test"));
    z.add("_sip._udp.bad.test", 33, srv(1, 0, 0, "zero.bad.test"));
    z.add("_sip._udp.bad.test", 33, srv(2, 0, 5096, "good.bad.test"));
    z.add("good.bad.test", 1, v4(127, 0, 0, 8));
    // Addresses only, and a CNAME to them.
    z.add("plain.test", 1, v4(127, 0, 0, 10));
    z.add("plain.test", 28, std::string(15, '\0') + '\1');
    z.cnames["alias.test"] = "plain.test";
    // More targets than a request is given.
    for (int i = 0; i < 6; i++) {
        std::string host = "h" + std::to_string(i) + ".many.test";
        z.add("_sip._udp.many.test", 33, srv(i, 0, 5100 + i, host));
        z.add(host, 1, v4(127, 0, 1, i));
    }

    struct {
        const char* uri;
        bool ipv6;
        list targets;
    } cases[] = {
        {"sip:b@naptr.test",
         false,
         {"tcp:127.0.0.1:5091 naptr.test", "udp:127.0.0.2:5092 naptr.test",
          "tls:127.0.0.3:5093 naptr.test"}},
        {"sips:b@naptr.test", false, {"tls:127.0.0.3:5093 naptr.test"}},
        {"sip:b@naptr.test;transport=udp", false, {"udp:127.0.0.2:5092 naptr.test"}},
        {"sip:b@naptr.test:5070", false, {"udp:127.0.0.9:5070 naptr.test"}},
        {"sip:b@srv.test", false, {"udp:127.0.0.4:5094 srv.test", "tcp:127.0.0.5:5095 srv.test"}},
        {"sip:b@srv.test;transport=tcp", false, {"tcp:127.0.0.5:5095 srv.test"}},
        {"sip:b@prio.test",
         false,
         {"udp:127.0.0.6:5002 prio.test", "udp:127.0.0.7:5001 prio.test"}},
        {"sip:b@bad.test", false, {"udp:127.0.0.8:5096 bad.test"}},
        {"sip:b@plain.test", false, {"udp:127.0.0.10:5060 plain.test"}},
        {"sip:b@plain.test", true, {"udp:127.0.0.10:5060 plain.test", "udp:[::1]:5060 plain.test"}},
        {"sips:b@plain.test", false, {"tls:127.0.0.10:5061 plain.test"}},
        {"sip:b@plain.test;transport=tcp", false, {"tcp:127.0.0.10:5060 plain.test"}},
        {"sip:b@alias.test:5080", false, {"udp:127.0.0.10:5080 alias.test"}},
        {"sip:b@many.test",
         false,
         {"udp:127.0.1.0:5100 many.test", "udp:127.0.1.1:5101 many.test",
          "udp:127.0.1.2:5102 many.test", "udp:127.0.1.3:5103 many.test"}},
        {"sip:b@missing.test", true, {}},
    };
    for (auto& c : cases) {
        use_ipv6 = c.ipv6;
        forget_resolver();
        EXPECT_EQ(resolve(request_to(c.uri)), c.targets) << c.uri;
        // A second resolution is answered by the cache alone.
        size_t asked = server.questions.size();
        EXPECT_EQ(resolve(request_to(c.uri)), c.targets) << c.uri;
        EXPECT_EQ(server.questions.size(), asked) << c.uri;
    }
    // A port skips NAPTR and SRV; an unknown name asks for every kind once.
    forget_resolver();
    server.questions.clear();
    use_ipv6 = false;
    resolve(request_to("sip:b@naptr.test:5070"));
    EXPECT_EQ(server.questions, list{"naptr.test 1"});
    server.questions.clear();
    resolve(request_to("sip:b@missing.test"));
    EXPECT_EQ(server.questions,
              (list{"missing.test 35", "_sip._udp.missing.test 33", "_sip._tcp.missing.test 33",
                    "_sips._tcp.missing.test 33", "missing.test 1"}));
}

// Several requests at once, each with its own token; one query per name.
TEST_F(SipRouting, ResolutionsShareQueries) {
    server.add("plain.test", 1, v4(127, 0, 0, 10));
    for (uint64_t token = 1; token <= 3; token++)
        resolve_next_hop(request_to("sip:b@plain.test;transport=udp"), token, targets_ready);
    EXPECT_EQ(sip_routing_pending(), 3);
    run(3);
    EXPECT_EQ(tokens, (std::vector<uint64_t>{1, 2, 3}));
    for (auto& r : results)
        EXPECT_EQ(r, list{"udp:127.0.0.10:5060 plain.test"});
    EXPECT_EQ(server.questions, (list{"_sip._udp.plain.test 33", "plain.test 1"}));
}

// Cached lines as the client stores them, texts unescaped: a line is used
// only when every field passes.
TEST(SipRoutingLines, LinesFailingAFieldAreSkipped) {
    struct {
        const char* line;
        bool used;
    } srv_lines[] = {
        {"10 60 a.test 5060", true},      {"0 0 _x-y.a.test 65535", true},
        {"10 60 a.test 0", false},        {"10 60 a.test 65536", false},
        {"-1 60 a.test 5060", false},     {"+1 60 a.test 5060", false},
        {"10 6x a.test 5060", false},     {"70000 1 a.test 5060", false},
        {"10 60 a b.test 5060", false},   {"10 60 a..test 5060", false},
        {"10 60 .test 5060", false},      {"10 60  5060", false},
        {"10  60 a.test 5060", false},    {"10 60 a.test 5060 x", false},
        {"10 60 a\x01.test 5060", false}, {"10 60 a.test", false},
    };
    for (auto& c : srv_lines) {
        std::vector<srv_record> r = read_srv_lines(str("s.test"), str(c.line));
        EXPECT_EQ(r.size(), c.used ? 1u : 0u) << c.line;
    }
    std::string label63(63, 'a');
    EXPECT_EQ(read_srv_lines(str("s.test"), str(("1 1 " + label63 + ".test 1").c_str())).size(),
              1u);
    EXPECT_TRUE(
        read_srv_lines(str("s.test"), str(("1 1 " + label63 + "a.test 1").c_str())).empty());

    struct {
        const char* line;
        bool used;
    } naptr_lines[] = {
        {"10 50 s SIP+D2U - _sip._udp.a.test", true},
        {"10 50 - SIP+D2U - _sip._udp.a.test", true},
        {"10 50 s SIP+D2U x - _sip._udp.a.test", false},
        {"10 50 s SIP+D2U - bad name.test", false},
        {"10 50 s SIP+D2U - ", false},
        {"x 50 s SIP+D2U - _sip._udp.a.test", false},
        {"10 65536 s SIP+D2U - _sip._udp.a.test", false},
        {"10 50 s! SIP+D2U - _sip._udp.a.test", false},
        {"10 50 s SIP+D2U - _sip._udp.a.test extra", false},
    };
    for (auto& c : naptr_lines) {
        std::vector<naptr_record> r = read_naptr_lines(str("n.test"), str(c.line));
        EXPECT_EQ(r.size(), c.used ? 1u : 0u) << c.line;
    }
    // One bad line leaves the others of the value; a text carrying CR LF
    // breaks into lines that fail on their own.
    std::vector<srv_record> r = read_srv_lines(
        str("s.test"), str("1 2 a.test 5060\r\n1 2 b c\r\n.test 5060\r\n3 4 d.test 5061\r\n"));
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(text_of(r[1].target), "d.test");
    EXPECT_EQ(r[1].port, 5061);
}

// NAPTR: flags "S", SIP services, no regular expression; sips URIs take
// only SIPS+D2T; order, then preference, then as answered.
TEST(SipRoutingLines, NaptrOrder) {
    std::vector<naptr_record> r = read_naptr_lines(
        str("n.test"),
        str("20 10 s SIP+D2U - u.test\r\n10 90 S SIP+D2T - t.test\r\n10 20 s SIPS+D2T - s.test\r\n"
            "1 1 u E2U+sip !^.*$!sip:x@y! e.test\r\n1 1 a SIP+D2U - a.test\r\n"
            "1 1 s SIP+D2U !x! r.test\r\n5 5 s SIP+D2S - sctp.test\r\n20 10 s sip+d2u - "
            "v.test\r\n"));
    std::vector<naptr_record> sips = r;
    order_naptr_records(r, false);
    list names;
    for (auto& n : r)
        names.push_back(text_of(n.replacement));
    EXPECT_EQ(names, (list{"s.test", "t.test", "u.test", "v.test"}));
    order_naptr_records(sips, true);
    ASSERT_EQ(sips.size(), 1u);
    EXPECT_EQ(text_of(sips[0].replacement), "s.test");
}

// SRV: by priority; within one, weight 0 rarely first and the others first
// in proportion to their weights; one seed gives one order.
TEST(SipRoutingLines, SrvWeightedOrder) {
    std::vector<srv_record> records = read_srv_lines(
        str("s.test"),
        str("1 0 zero.test 1\r\n1 10 ten.test 1\r\n1 30 thirty.test 1\r\n1 60 sixty.test 1\r\n"
            "0 5 top.test 1\r\n2 100 low.test 1\r\n"));
    ASSERT_EQ(records.size(), 6u);
    routing_random g;
    sip_routing_seed(g, 2024);
    std::map<std::string, int> first;
    const int rounds = 20000;
    for (int i = 0; i < rounds; i++) {
        std::vector<srv_record> r = records;
        order_srv_records(r, g);
        ASSERT_EQ(r.size(), 6u);
        EXPECT_EQ(text_of(r[0].target), "top.test");
        EXPECT_EQ(text_of(r[5].target), "low.test");
        first[text_of(r[1].target)]++;
    }
    // Expected shares 1/101, 10/101, 30/101 and 60/101 of the rounds.
    EXPECT_LT(first["zero.test"], rounds * 2 / 100);
    EXPECT_NEAR(first["ten.test"], rounds * 10 / 101, rounds / 50);
    EXPECT_NEAR(first["thirty.test"], rounds * 30 / 101, rounds / 50);
    EXPECT_NEAR(first["sixty.test"], rounds * 60 / 101, rounds / 50);

    auto order_with = [&](uint64_t seed) {
        routing_random s;
        sip_routing_seed(s, seed);
        list out;
        for (int i = 0; i < 8; i++) {
            std::vector<srv_record> r = records;
            order_srv_records(r, s);
            for (auto& x : r)
                out.push_back(text_of(x.target));
        }
        return out;
    };
    EXPECT_EQ(order_with(5), order_with(5));
    EXPECT_NE(order_with(5), order_with(6));
}

}  // namespace sip_transaction_sip_routing
}  // namespace
