// Next hop of a request: an explicit destination, the outbound proxy (the
// system itself for "sip:loopback"), the first Route or the Request-URI;
// then RFC 3263 over the DNS client's cache: NAPTR, SRV in priority and
// weighted random order, A and AAAA. A resolution waits for the name servers
// as a job that walks the whole choice again from the cache whenever its
// look-ups have answered, so every walk sees one consistent picture.
#include "sip/transaction/sip_routing.h"

#include <algorithm>
#include <map>
#include <utility>

#include "base/framing.h"
#include "base/log.h"
#include "base/random.h"
#include "base/text_utils.h"
#include "net/dns_client.h"
#include "net/interfaces.h"
#include "net/run_locks.h"
#include "sip/transport/sip_sockets.h"

const int max_sip_targets = 4;
routing_random sip_routing_random;

namespace {

// Walks of one job at most: NAPTR, SRV and addresses take three, CNAME
// chains and the SRV fall-back a few more. Past this the job ends with what
// the last walk found, so entries that expire between walks, or a name
// server that keeps answering with new names, cannot keep it alive.
const int max_walks = 12;

const int udp = 1, tcp = 2, tls = 3;

int default_port(int transport) {
    return transport == tls ? 5061 : 5060;
}

// Only used with srv_run_mutex held.
struct routing_job {
    uint64_t token = 0;
    sip_targets_ready done = nullptr;
    bool sips = false;
    int transport = 0;  // 0: neither the scheme nor a parameter names one
    int port = 0;       // 0: the URI gives none
    bool addresses_only = false;
    str host;              // the name or address to resolve
    str server_name;       // the URI's host name, for TLS
    routing_random order;  // the same SRV order on every walk
    int outstanding = 0;
    int walks = 0;
    bool walking = false;
};

std::map<int, routing_job> jobs;
int next_job = 1;

// One walk over the cache: the targets found so far, the look-ups the cache
// could not answer, and the targets still to find. A look-up that is missing
// counts as one target found, so a walk asks for no more than could be used.
struct walk {
    routing_job& job;
    std::vector<sip_target> targets;
    std::vector<std::pair<str, int>> misses;
    int budget = max_sip_targets;
};

uint64_t splitmix(uint64_t& state) {
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// Plain decimal digits, at most five, up to 65535, from low.
bool read_number(const str& text, int low, int& out) {
    int n = str_length(text);
    if (n < 1 || n > 5) return false;
    int v = 0;
    for (int i = 0; i < n; i++) {
        unsigned char c = str_char_at(text, i);
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    if (v < low || v > 65535) return false;
    out = v;
    return true;
}

// The fields of a cached line, split at single blanks.
std::vector<str> line_fields(const str& line) {
    std::vector<str> out;
    int start = 0, n = str_length(line);
    for (int i = 0; i <= n; i++) {
        if (i == n || str_char_at(line, i) == ' ') {
            out.push_back(str_substr(line, start, i - start));
            start = i + 1;
        }
    }
    return out;
}

std::vector<str> value_lines(const str& value) {
    std::vector<str> out;
    for (const str& line : split_to_list(value, '\n')) {
        str trimmed = str_trim_right_char(line, '\r');
        if (!str_is_empty(trimmed)) out.push_back(trimmed);
    }
    return out;
}

bool text_of(const str& text, bool (*allowed)(unsigned char)) {
    if (str_is_empty(text)) return false;
    for (int i = 0; i < str_length(text); i++)
        if (!allowed(str_char_at(text, i))) return false;
    return true;
}
bool is_alnum(unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_service_char(unsigned char c) {
    return is_alnum(c) || c == '+' || c == ':' || c == '.' || c == '-';
}
bool is_visible(unsigned char c) {
    return c > ' ' && c < 0x7F;
}

// An address written as such: dotted decimal, or IPv6 with or without
// brackets. The all-zero addresses are no destination.
bool ip_literal(const str& text, ip_adr& out) {
    str bare = text;
    int n = str_length(bare);
    if (n > 2 && str_char_at(bare, 0) == '[' && str_char_at(bare, n - 1) == ']')
        bare = str_substr(bare, 1, n - 2);
    if (is_dotted_quad(bare)) {
        out = parse_ip_adr(bare);
    } else if (str_contains_char(bare, ':')) {
        out = parse_ip_adr(bare);
        if (str_length(out) != 16) return false;
    } else {
        return false;
    }
    for (int i = 0; i < str_length(out); i++)
        if (str_char_at(out, i) != 0) return true;
    return false;
}

void add_target(walk& w, int transport, const ip_adr& address, int port) {
    sip_target t;
    transport_set(t.transport, transport);
    adr_port_init(t.address, address, port);
    t.host = w.job.server_name;
    w.targets.push_back(t);
    w.budget--;
}

// The cached value of the name's CNAME end for the kind; a miss is noted.
bool lookup(walk& w, const str& name, int kind, str& value) {
    dns_resolver& r = global_dns_resolver;
    str end = resolve_cname(r, name);
    if (cache_lookup(r, end, kind, value)) return true;
    for (auto& m : w.misses)
        if (m.second == kind && str_equals(m.first, end)) return false;
    w.misses.push_back({end, kind});
    return false;
}

// The host's A and then AAAA addresses (of the families in use).
void add_host(walk& w, const str& host, int port, int transport) {
    if (w.budget <= 0) return;
    ip_adr literal;
    if (ip_literal(host, literal)) {
        add_target(w, transport, literal, port);
        return;
    }
    if (is_dotted_quad(host)) return;
    std::vector<ip_adr> found;
    bool missing = false;
    const struct {
        bool in_use;
        int kind;
        int length;
    } families[] = {{use_ipv4, DNS_A, 4}, {use_ipv6, DNS_AAAA, 16}};
    for (auto& f : families) {
        if (!f.in_use) continue;
        str value;
        if (!lookup(w, host, f.kind, value)) {
            missing = true;
        } else if (!str_is_empty(value)) {
            ip_adr address;
            if (ip_literal(value, address) && str_length(address) == f.length)
                found.push_back(address);
        }
    }
    if (missing) {
        w.budget--;
        return;
    }
    for (const ip_adr& address : found)
        if (w.budget > 0) add_target(w, transport, address, port);
}

enum srv_outcome { srv_missing, srv_none, srv_some };

srv_outcome add_srv(walk& w, const str& name, int transport) {
    if (w.budget <= 0) return srv_some;
    str value;
    if (!lookup(w, name, DNS_SRV, value)) {
        w.budget--;
        return srv_missing;
    }
    std::vector<srv_record> records = read_srv_lines(name, value);
    if (records.empty()) return srv_none;
    routing_random order = w.job.order;
    order_srv_records(records, order);
    for (const srv_record& record : records)
        add_host(w, record.target, record.port, transport);
    return srv_some;
}

// SRV for each transport when no NAPTR leads anywhere, then the name's own
// addresses on the default port.
void add_without_naptr(walk& w) {
    const routing_job& job = w.job;
    bool any = false;
    if (!job.sips) {
        any |= add_srv(w, str("_sip._udp.") + job.host, udp) != srv_none;
        any |= add_srv(w, str("_sip._tcp.") + job.host, tcp) != srv_none;
    }
    any |= add_srv(w, str("_sips._tcp.") + job.host, tls) != srv_none;
    if (!any) {
        int transport = job.sips ? tls : udp;
        add_host(w, job.host, default_port(transport), transport);
    }
}

int naptr_transport(const str& services) {
    if (str_equals_nocase_cstr(services, "SIP+D2U")) return udp;
    if (str_equals_nocase_cstr(services, "SIP+D2T")) return tcp;
    return tls;
}

void walk_job(walk& w) {
    const routing_job& job = w.job;
    if (job.addresses_only) {
        int transport = job.transport ? job.transport : job.sips ? tls : udp;
        add_host(w, job.host, job.port ? job.port : default_port(transport), transport);
        return;
    }
    if (job.transport) {
        const char* prefix = job.transport == udp   ? "_sip._udp."
                             : job.transport == tcp ? "_sip._tcp."
                                                    : "_sips._tcp.";
        if (add_srv(w, str(prefix) + job.host, job.transport) == srv_none)
            add_host(w, job.host, default_port(job.transport), job.transport);
        return;
    }
    str value;
    if (!lookup(w, job.host, DNS_NAPTR, value)) return;
    std::vector<naptr_record> records = read_naptr_lines(job.host, value);
    order_naptr_records(records, job.sips);
    bool any = false;
    for (const naptr_record& record : records)
        any |= add_srv(w, record.replacement, naptr_transport(record.services)) != srv_none;
    if (!any) add_without_naptr(w);
}

void finish(int id, std::vector<sip_target>& targets) {
    auto it = jobs.find(id);
    routing_job job = it->second;
    jobs.erase(it);
    if (targets.empty())
        log_format(LOG_SIP, 4, "SIP: No address found for %s", job.host);
    else
        log_format(LOG_SIP, 8, "SIP: %s resolved to %d targets, first %s", job.host,
                   int(targets.size()),
                   print_transport_adr_port(targets[0].transport.code, targets[0].address));
    job.done(job.token, targets);
}

void lookup_answered(int id);

// Walks the job's choice again; asks the name servers for what the cache
// lacks, or ends the job.
void advance(int id) {
    for (;;) {
        auto it = jobs.find(id);
        if (it == jobs.end()) return;
        routing_job& job = it->second;
        walk w{job, {}, {}};
        walk_job(w);
        job.walks++;
        if (w.misses.empty() || job.walks >= max_walks) {
            if (!w.misses.empty())
                log_format(LOG_SIP, 3, "SIP: Giving up resolving %s after %d look-up rounds",
                           job.host, job.walks);
            finish(id, w.targets);
            return;
        }
        job.walking = true;
        job.outstanding += int(w.misses.size());
        for (auto& m : w.misses)
            request_dns(global_dns_resolver, m.first, m.second,
                        callback_argument(lookup_answered, id));
        // request_dns may answer at once (requests in flight bounded).
        it = jobs.find(id);
        if (it == jobs.end()) return;
        it->second.walking = false;
        if (it->second.outstanding > 0) return;
    }
}

void lookup_answered(int id) {
    auto it = jobs.find(id);
    if (it == jobs.end()) return;
    if (--it->second.outstanding > 0 || it->second.walking) return;
    advance(id);
}

// "transport address port" lines; an unusable line is left out.
std::vector<sip_target> read_destinations(const str& destinations) {
    std::vector<sip_target> out;
    static const str blanks(" \t");
    for (const str& line : value_lines(destinations)) {
        str t = str_field_set(line, 0, blanks), a = str_field_set(line, 1, blanks),
            p = str_field_set(line, 2, blanks);
        sip_target target;
        target.transport = transport_from_text(t);
        ip_adr address;
        int port = 0;
        if (!transport_is_set(target.transport) || !ip_literal(a, address) ||
            !read_number(p, 1, port) || !str_is_empty(str_field_set(line, 3, blanks))) {
            log_format(LOG_SIP, 3, "SIP: Unusable destination %j", line);
            continue;
        }
        adr_port_init(target.address, address, port);
        out.push_back(target);
        if (int(out.size()) >= max_sip_targets) break;
    }
    return out;
}

// The system's own first UDP SIP socket: IPv4 first, then IPv6; a socket
// bound to the any-address is reached on its family's loopback address.
std::vector<sip_target> loopback_targets() {
    std::vector<sip_target> out;
    for (int length : {4, 16}) {
        for (const sip_udp_socket& s : sip_udp_sockets) {
            if (str_length(s.address) != length || !udp_is_open(s.udp)) continue;
            ip_adr address = s.address;
            if (str_equals(address, ip_any4)) address = parse_ip_adr(str("127.0.0.1"));
            if (str_equals(address, ip_any6)) address = parse_ip_adr(str("::1"));
            sip_target target;
            transport_set(target.transport, udp);
            adr_port_init(target.address, address, s.port);
            out.push_back(target);
            return out;
        }
    }
    log_format(LOG_SIP, 2, "SIP: No UDP SIP socket for a request to loopback");
    return out;
}

// The URI of the next hop: the outbound proxy, else the first Route unless
// routing is strict, else the Request-URI.
uri next_hop_uri(const sip_message& request) {
    uri hop;
    if (!str_is_empty(request.outbound_proxy)) {
        static const str blanks(" \t\r\n");
        str text = str_trim(request.outbound_proxy, blanks);
        if (str_char_at(text, 0) == '<') {
            sip_address a(text);
            sip_address_parse(a);
            hop = a.uri;
        } else {
            int colon = str_find(text, str(":"));
            str scheme = colon > 0 ? str_left(text, colon) : str_empty;
            bool has_scheme =
                str_equals_nocase_cstr(scheme, "sip") || str_equals_nocase_cstr(scheme, "sips");
            uri_set(hop, has_scheme ? text : str("sip:") + text);
        }
        return hop;
    }
    if (!request.strict_route && !request.route.empty()) {
        sip_address first = request.route[0];
        sip_address_parse(first);
        hop = first.uri;
        return hop;
    }
    return request.request_uri;
}

}  // namespace

void sip_routing_seed(routing_random& g, uint64_t seed) {
    g.state = seed;
    g.seeded = true;
}

uint32_t routing_random_upto(routing_random& g, uint32_t bound) {
    if (!g.seeded) {
        random_fill(&g.state, sizeof g.state);
        g.seeded = true;
    }
    return uint32_t(splitmix(g.state) % (uint64_t(bound) + 1));
}

bool routing_host_name_is_valid(const str& name) {
    int n = str_length(name);
    if (n < 1 || n > 253) return false;
    int label = 0;
    for (int i = 0; i <= n; i++) {
        if (i == n || str_char_at(name, i) == '.') {
            if (label < 1 || label > 63) return false;
            label = 0;
            continue;
        }
        unsigned char c = str_char_at(name, i);
        if (!is_alnum(c) && c != '-' && c != '_') return false;
        label++;
    }
    return true;
}

std::vector<srv_record> read_srv_lines(const str& name, const str& value) {
    std::vector<srv_record> out;
    for (const str& line : value_lines(value)) {
        std::vector<str> f = line_fields(line);
        srv_record r;
        if (f.size() != 4 || !read_number(f[0], 0, r.priority) || !read_number(f[1], 0, r.weight) ||
            !routing_host_name_is_valid(f[2]) || !read_number(f[3], 1, r.port)) {
            log_format(LOG_SIP, 3, "SIP: Skipping unusable SRV record of %s: %j", name, line);
            continue;
        }
        r.target = f[2];
        out.push_back(r);
    }
    return out;
}

std::vector<naptr_record> read_naptr_lines(const str& name, const str& value) {
    std::vector<naptr_record> out;
    for (const str& line : value_lines(value)) {
        std::vector<str> f = line_fields(line);
        naptr_record r;
        if (f.size() != 6 || !read_number(f[0], 0, r.order) ||
            !read_number(f[1], 0, r.preference) ||
            (!text_of(f[2], is_alnum) && !str_equals_cstr(f[2], "-")) ||
            !text_of(f[3], is_service_char) || !text_of(f[4], is_visible) ||
            !routing_host_name_is_valid(f[5])) {
            log_format(LOG_SIP, 3, "SIP: Skipping unusable NAPTR record of %s: %j", name, line);
            continue;
        }
        r.flags = f[2];
        r.services = f[3];
        r.regexp = f[4];
        r.replacement = f[5];
        out.push_back(r);
    }
    return out;
}

void order_srv_records(std::vector<srv_record>& records, routing_random& g) {
    std::stable_sort(records.begin(), records.end(), [](const srv_record& a, const srv_record& b) {
        return a.priority < b.priority;
    });
    std::vector<srv_record> out;
    out.reserve(records.size());
    size_t start = 0;
    while (start < records.size()) {
        size_t end = start;
        while (end < records.size() && records[end].priority == records[start].priority)
            end++;
        // RFC 2782: the records of weight 0 first, then a running sum of the
        // weights, and the first record whose sum reaches a random number
        // from 0 to the total is next.
        std::vector<srv_record> group(records.begin() + long(start), records.begin() + long(end));
        std::stable_partition(group.begin(), group.end(),
                              [](const srv_record& r) { return r.weight == 0; });
        while (!group.empty()) {
            uint32_t total = 0;
            for (const srv_record& r : group)
                total += uint32_t(r.weight);
            uint32_t pick = routing_random_upto(g, total);
            uint32_t running = 0;
            size_t chosen = group.size() - 1;
            for (size_t i = 0; i < group.size(); i++) {
                running += uint32_t(group[i].weight);
                if (running >= pick) {
                    chosen = i;
                    break;
                }
            }
            out.push_back(group[chosen]);
            group.erase(group.begin() + long(chosen));
        }
        start = end;
    }
    records.swap(out);
}

void order_naptr_records(std::vector<naptr_record>& records, bool sips) {
    std::vector<naptr_record> usable;
    for (naptr_record& r : records) {
        bool service = str_equals_nocase_cstr(r.services, "SIPS+D2T") ||
                       (!sips && (str_equals_nocase_cstr(r.services, "SIP+D2U") ||
                                  str_equals_nocase_cstr(r.services, "SIP+D2T")));
        // Flag "S": the replacement names an SRV record; a regular
        // expression cannot stand beside it (RFC 3403 4.1).
        if (service && str_equals_nocase_cstr(r.flags, "S") && str_equals_cstr(r.regexp, "-"))
            usable.push_back(r);
    }
    std::stable_sort(
        usable.begin(), usable.end(), [](const naptr_record& a, const naptr_record& b) {
            return a.order != b.order ? a.order < b.order : a.preference < b.preference;
        });
    records.swap(usable);
}

int sip_routing_pending() {
    return int(jobs.size());
}

void resolve_next_hop(const sip_message& request, uint64_t token, sip_targets_ready done) {
    mutex_must_own(srv_run_mutex, "resolve_next_hop", 0);
    std::vector<sip_target> targets;
    if (!str_is_empty(request.destinations)) {
        targets = read_destinations(request.destinations);
        done(token, targets);
        return;
    }
    if (str_equals_nocase_cstr(request.outbound_proxy, "sip:loopback")) {
        targets = loopback_targets();
        done(token, targets);
        return;
    }
    uri hop = next_hop_uri(request);
    str scheme = uri_scheme(hop);
    routing_job job;
    job.token = token;
    job.done = done;
    job.sips = str_equals_nocase_cstr(scheme, "sips");
    str host = uri_host(hop);
    str maddr = uri_get_param(hop, "maddr");
    str transport = uri_get_param(hop, "transport");
    str port = uri_port(hop);
    // A trailing dot marks a complete name; the cache and the queries drop it.
    int n = str_length(host);
    if (n > 1 && str_char_at(host, n - 1) == '.') host = str_left(host, n - 1);
    job.host = str_is_empty(maddr) ? host : maddr;
    ip_adr literal;
    bool is_literal = ip_literal(job.host, literal);
    if (!ip_literal(host, literal)) job.server_name = str_lower(host);
    bool usable = job.sips || str_equals_nocase_cstr(scheme, "sip");
    if (job.sips)
        job.transport = tls;
    else if (!str_is_empty(transport))
        job.transport = transport_from_text(transport).code;
    if (usable && !str_is_empty(transport) && !job.transport) usable = false;
    if (usable && !str_is_empty(port) && !read_number(port, 1, job.port)) usable = false;
    // An address that is no destination (the any-address) is not looked up
    // as a name either.
    if (usable && !is_literal &&
        (is_dotted_quad(job.host) || !routing_host_name_is_valid(job.host)))
        usable = false;
    if (!usable) {
        // Never a look-up of an empty or malformed name: it would not complete.
        log_format(LOG_SIP, 3, "SIP: Cannot route to %j", uri_print(hop));
        done(token, targets);
        return;
    }
    if (is_literal) {
        // Nothing to look up, nothing to keep.
        job.addresses_only = true;
        walk w{job, {}, {}};
        walk_job(w);
        done(token, w.targets);
        return;
    }
    job.addresses_only = job.port || !str_is_empty(hosts_lookup(dns_qualified_name(job.host)));
    uint64_t high = routing_random_upto(sip_routing_random, 0xFFFFFFFFu);
    sip_routing_seed(job.order, high << 32 | routing_random_upto(sip_routing_random, 0xFFFFFFFFu));
    int id = next_job++;
    if (next_job <= 0) next_job = 1;
    jobs[id] = job;
    advance(id);
}
