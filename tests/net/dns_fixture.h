// Shared by the DNS client tests: the one resolver of the process emptied
// between tests, and answers built byte by byte.
#pragma once

#include <string>
#include <vector>

#include "net/dns_client.h"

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
inline std::string rr(const std::string& owner, unsigned type, unsigned ttl, const std::string& data) {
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
