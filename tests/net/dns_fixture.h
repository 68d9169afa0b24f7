// Shared by the DNS client tests: the one resolver of the process emptied
// between tests, and answers built byte by byte.
#pragma once

#include <poll.h>

#include <string>
#include <vector>

#include "net/dns_client.h"
#include "net/host_facts.h"
#include "net/interfaces.h"

// No request, cache entry or name server is left from an earlier test: the
// next request chooses the name server again, and nothing is answered from
// the cache.
inline void forget_resolver() {
    dns_resolver& r = global_dns_resolver;
    r.requests.clear();
    r.pending.clear();
    r.cache.clear();
    r.servers.clear();
    str_clear(r.current_server);
}

// The settings a DNS test changes, put back, and the resolver emptied, when
// the test ends.
struct dns_test_settings {
    int port = dns_server_port;
    bool ipv4 = use_ipv4;
    bool ipv6 = use_ipv6;
    std::string resolv_conf = host_fact_path(HOST_RESOLV_CONF);
    std::string hosts = host_fact_path(HOST_HOSTS);

    dns_test_settings() { forget_resolver(); }
    ~dns_test_settings() {
        forget_resolver();
        dns_server_port = port;
        use_ipv4 = ipv4;
        use_ipv6 = ipv6;
        set_host_fact_path(HOST_RESOLV_CONF, resolv_conf.c_str());
        set_host_fact_path(HOST_HOSTS, hosts.c_str());
    }
};

// One turn of the SIP thread's loop for the DNS client: waits up to 20 ms
// for its sockets and for extra (whose revents are filled in), reads the
// answers that came and runs the timers that are due.
inline void poll_dns_client(std::vector<pollfd>& extra) {
    dns_resolver& r = global_dns_resolver;
    std::vector<pollfd> polls = extra;
    dns_socket_descriptors(r, polls);
    poll(polls.data(), polls.size(), 20);
    for (size_t i = extra.size(); i < polls.size(); i++)
        if (polls[i].revents) dns_socket_ready(r, polls[i].fd, polls[i].revents);
    for (size_t i = 0; i < extra.size(); i++)
        extra[i].revents = polls[i].revents;
    time_ns now;
    int sequence;
    while (delay(sip_timer_scheduler, now, sequence) == 0)
        next(sip_timer_scheduler);
}
inline void poll_dns_client() {
    std::vector<pollfd> none;
    poll_dns_client(none);
}

// Big-endian numbers, an IPv4 address, a name as labels, one resource
// record of class IN.
inline std::string u16(unsigned v) {
    return std::string{char(v >> 8), char(v & 255)};
}
inline std::string u32(unsigned v) {
    return u16(v >> 16) + u16(v & 0xFFFF);
}
inline std::string v4(int a, int b, int c, int d) {
    return std::string{char(a), char(b), char(c), char(d)};
}
inline std::string labels(const std::string& name) {
    std::string out;
    size_t start = 0;
    while (start < name.size()) {
        size_t dot = name.find('.', start);
        if (dot == std::string::npos) dot = name.size();
        out += char(dot - start) + name.substr(start, dot - start);
        start = dot + 1;
    }
    return out + '\0';
}
inline std::string rr(const std::string& owner, unsigned type, unsigned ttl,
                      const std::string& data) {
    return labels(owner) + u16(type) + u16(1) + u32(ttl) + u16(unsigned(data.size())) + data;
}

// A response with one question and the given answer and authority records.
inline std::string response(int id, const std::string& qname, unsigned qtype, unsigned rcode,
                            const std::vector<std::string>& answers,
                            const std::vector<std::string>& authority = {}) {
    std::string d = u16(unsigned(id)) + char(0x81) + char(0x80 | rcode) + u16(1) +
                    u16(unsigned(answers.size())) + u16(unsigned(authority.size())) + u16(0);
    d += labels(qname) + u16(qtype) + u16(1);
    for (auto& a : answers)
        d += a;
    for (auto& a : authority)
        d += a;
    return d;
}
