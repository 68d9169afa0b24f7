// The DNS client: one query per name and kind in flight, retransmissions to
// every listed name server, a truncated answer asked again over TCP, answers
// checked against their question and read into the cache, the waiting
// callers run on completion.
#include "net/dns_client.h"

#include <set>

#include "base/format.h"
#include "base/log.h"
#include "base/random.h"
#include "net/interfaces.h"
#include "net/run_locks.h"

dns_resolver global_dns_resolver;
int dns_server_port = 53;
const int dns_max_requests = 128;

namespace {

const int retry_intervals_ms[] = {500, 1000, 2000, 4000, 4000, 4000, 4000};
const int max_attempts = 6;
// Compression pointers followed while reading one name; a loop ends here.
const int max_name_pointers = 16;
// Names a CNAME chain of one answer may hold; an answer naming more (a loop
// or many CNAMEs of one name) adds no more to the cache.
const size_t max_chain_names = 16;

int query_type(int kind) {
    switch (kind) {
        case DNS_SRV:
            return 33;
        case DNS_NAPTR:
            return 35;
        case DNS_AAAA:
            return 28;
        default:
            return 1;
    }
}

unsigned byte_at(const str& d, int i) {
    return i >= 0 && i < str_length(d) ? str_char_at(d, i) : 0;
}
unsigned u16_at(const str& d, int i) {
    return byte_at(d, i) << 8 | byte_at(d, i + 1);
}
int32_t i32_at(const str& d, int i) {
    return int32_t(u16_at(d, i) << 16 | u16_at(d, i + 2));
}

bool is_multicast(const ip_adr& a) {
    if (str_length(a) == 16) return str_char_at(a, 0) == 0xFF;
    return str_length(a) == 4 && str_char_at(a, 0) >= 224 && str_char_at(a, 0) <= 239;
}

// Sends a request's query to one server from the request's socket of the
// server's family. Caller holds dns_mutex.
void send_query(dns_request& q, const ip_adr& server) {
    bool v6 = str_length(server) == 16;
    if (v6 ? !use_ipv6 : !use_ipv4) return;
    UDP& u = v6 ? q.socket6 : q.socket4;
    if (!udp_is_open(u) && !open_udp(u, 0, v6 ? ip_any6 : ip_any4, false)) return;
    adr_port to;
    adr_port_init(to, server, dns_server_port);
    set_destination(u, to);
    send_udp(u, q.query);
}

// After a truncated answer: the same query, framed by its 16-bit length,
// to the server that sent it, over a connection of the request's own.
void query_over_tcp(dns_resolver& r, int id, const ip_adr& server) {
    mutex_guard guard(r.dns_mutex, "query_over_tcp", 1);
    auto it = r.requests.find(id);
    if (it == r.requests.end() || it->second.over_tcp) return;
    dns_request& q = it->second;
    adr_port to;
    adr_port_init(to, server, dns_server_port);
    tcp_connect(q.tcp, to, false, true);
    if (!tcp_is_open(q.tcp)) return;  // the UDP retransmissions go on
    q.over_tcp = true;
    str_clear(q.tcp_input);
    int n = str_length(q.query);
    unsigned char length[2] = {(unsigned char)(n >> 8), (unsigned char)n};
    tcp_send(q.tcp, str(length, 2) + q.query);
    str name = q.name;
    guard.unlock();
    log_format(LOG_DNS, 7, "DNS: Answer for %s truncated, asking %s over TCP", name,
               print_ip_adr(server, false));
}

// Bytes of a request's TCP connection: the one framed answer is read whole
// (at most 2 + 65535 bytes, nothing kept beyond it) and then taken as an
// answer over UDP would be. A connection that ends first, or fails, sends
// the request back to its UDP retransmissions.
void read_tcp_answer(dns_resolver& r, int id, tcp_handle& tcp, short events) {
    if ((events & POLLOUT) && has_pending_output(tcp)) tcp_send(tcp, str_empty);
    bool closed = !tcp_is_open(tcp);
    str data;
    if (!closed && (events & (POLLIN | POLLERR | POLLHUP))) data = tcp_receive(tcp, closed);
    str answer;
    {
        mutex_guard guard(r.dns_mutex, "read_tcp_answer", 1);
        auto it = r.requests.find(id);
        if (it == r.requests.end()) return;
        dns_request& q = it->second;
        str_append(q.tcp_input, data);
        int have = str_length(q.tcp_input);
        int want = have >= 2 ? 2 + int(u16_at(q.tcp_input, 0)) : 0;
        if (want > 0 && have >= want) {
            answer = str_substr(q.tcp_input, 2, want - 2);
        } else if (!closed) {
            return;
        }
        tcp_release(q.tcp);
        str_clear(q.tcp_input);
        if (str_is_empty(answer)) q.over_tcp = false;
    }
    tcp_release(tcp);
    if (str_is_empty(answer) || dns_query_id(answer) != id) return;
    if (process_answer(r, answer, id) == dns_answer::taken) call_and_delete(r, id);
}

struct answer_record {
    str owner;
    unsigned type, klass;
    int ttl;
    int data_offset, data_length;
};

}  // namespace

str build_dns_query(const str& name, int id, int kind) {
    unsigned char header[12] = {
        (unsigned char)(id >> 8), (unsigned char)id, 0x01, 0, 0, 1, 0, 0, 0, 0, 0, 0};
    str out(header, 12);
    static const str dot(".");
    static const str blanks(" \t\r\n");
    for (int k = 0;; k++) {
        str label = str_trim(str_field_set(name, k, dot), blanks);
        if (str_is_empty(label)) break;
        if (str_length(label) > 63)
            label = str_left(label, 63);  // a label's length byte holds 63 at most
        str_append_char(out, (unsigned char)str_length(label));
        str_append(out, str_lower(label));
    }
    int type = query_type(kind);
    unsigned char tail[5] = {0, (unsigned char)(type >> 8), (unsigned char)type, 0, 1};
    str_append_bytes(out, tail, 5);
    return out;
}

bool read_dns_name(const str& datagram, int offset, str& name, int& end_offset) {
    int pointers = 0;
    bool jumped = false;
    for (;;) {
        if (str_length(name) >= 256) return false;
        if (offset >= str_length(datagram)) return false;
        unsigned b = byte_at(datagram, offset);
        if (b >= 0xC0) {
            if (++pointers > max_name_pointers) return false;
            if (!jumped) end_offset = offset + 2;
            jumped = true;
            offset = int((b & 0x3F) << 8 | byte_at(datagram, offset + 1));
            continue;
        }
        if (b == 0) {
            if (!jumped) end_offset = offset + 1;
            return true;
        }
        if (!str_is_empty(name)) str_append_char(name, '.');
        str_append(name, str_lower(str_substr(datagram, offset + 1, int(b))));
        offset += 1 + int(b);
    }
}

bool dns_name_is_valid(const str& name) {
    for (int i = 0; i < str_length(name); i++)
        if (str_char_at(name, i) >= 0xC0) return false;
    return true;
}

int dns_query_id(const str& datagram) {
    return int(u16_at(datagram, 0));
}

void request_dns(dns_resolver& r, const str& name, int kind, const callback_argument& done) {
    if (str_is_empty(name)) {
        log_format(LOG_DNS, 6, "DNS: Cannot resolve empty DNS address");
        return;
    }
    str qname = dns_qualified_name(name);
    str key = dns_kind_name(kind) + str(" ") + qname;
    mutex_guard guard(r.dns_mutex, "request_dns", 1);
    auto pending = r.pending.find(key);
    if (pending != r.pending.end()) {
        r.requests[pending->second].callbacks.push_back(done);
        guard.unlock();
        log_format(LOG_DNS, 8, "DNS: we have already a request pending for this address %s", key);
        return;
    }
    // Each request holds sockets of its own: past this many in flight a new
    // one is given up at once rather than using up the descriptors.
    if (int(r.requests.size()) >= dns_max_requests) {
        guard.unlock();
        log_format(LOG_DNS, 2, "DNS: Too many requests in flight, giving up %s", key);
        add_cache(r, qname, str_empty, 60, kind);
        call_callback(done);
        return;
    }
    // A random id that no request in flight uses.
    int id;
    do
        id = int(random_range(1, 65536));
    while (r.requests.count(id));
    dns_request& q = r.requests[id];
    q.id = id;
    q.name = qname;
    q.kind = kind;
    q.query = build_dns_query(qname, id, kind);
    q.callbacks.push_back(done);
    callback(q.timer, sip_timer_scheduler, time_ns_from_ms(retry_intervals_ms[0]),
             callback_argument(resend_request, id));
    r.pending[key] = id;
    if (str_is_empty(r.current_server)) {
        std::list<ip_adr> servers = get_dns_servers();
        if (!servers.empty()) {
            r.current_server = servers.front();
            log_format(LOG_DNS, 8, "DNS: Use DNS server %s", print_ip_adr(r.current_server, false));
        } else {
            log_format(LOG_DNS, 4, "DNS: No server found");
        }
    }
    if (!str_is_empty(r.current_server)) {
        send_query(q, r.current_server);
        log_format(LOG_DNS, 8, "DNS: Request %s from server %s", qname,
                   print_ip_adr(r.current_server, false));
    }
}

void resend_request(int id) {
    dns_resolver& r = global_dns_resolver;
    mutex_guard guard(r.dns_mutex, "resend_request", 1);
    auto it = r.requests.find(id);
    if (it == r.requests.end()) {
        guard.unlock();
        log_format(LOG_DNS, 0, "DNS: Resending packet %d not found", id);
        return;
    }
    dns_request& q = it->second;
    q.attempts++;
    if (q.attempts <= max_attempts) {
        if (q.attempts == 1) r.servers = get_dns_servers();
        // Over UDP the server would only say again that the answer does not
        // fit; the timer still ends the request on time.
        if (!q.over_tcp)
            for (const ip_adr& server : r.servers)
                send_query(q, server);
        callback(q.timer, sip_timer_scheduler, time_ns_from_ms(retry_intervals_ms[q.attempts]),
                 callback_argument(resend_request, id));
        return;
    }
    str name = q.name;
    int kind = q.kind;
    guard.unlock();
    log_format(LOG_DNS, 6, "DNS: %d retry attempts failed for Id %d. Giving up...",
               max_attempts + 1, id);
    add_cache(r, name, str_empty, 60, kind);
    call_and_delete(r, id);
}

void on_pdu_available(dns_resolver& r, const str& datagram, const adr_port& source) {
    mutex_must_own(srv_run_mutex, "on_pdu_available", 0);
    int id = dns_query_id(datagram);
    mutex_lock(r.dns_mutex, "on_pdu_available", 1);
    bool known = r.requests.count(id) > 0;
    bool from_server = false;
    bool from_listed = false;
    bool any_multicast = is_multicast(r.current_server);
    for (const ip_adr& s : r.servers) {
        if (is_multicast(s)) any_multicast = true;
        if (str_equals(s, source.ip)) from_listed = true;
    }
    from_server = from_listed || str_equals(r.current_server, source.ip);
    mutex_unlock(r.dns_mutex, "on_pdu_available", 2);
    if (!known || (!any_multicast && (!from_server || source.port != dns_server_port))) return;
    dns_answer got = process_answer(r, datagram, id);
    // Over TCP only to a name server of the list: the source of a multicast
    // answer is nobody's choice.
    if (got == dns_answer::truncated && !any_multicast) query_over_tcp(r, id, source.ip);
    if (got != dns_answer::taken) return;
    if (from_listed) {
        mutex_lock(r.dns_mutex, "on_pdu_available", 3);
        r.current_server = source.ip;
        mutex_unlock(r.dns_mutex, "on_pdu_available", 4);
    }
    call_and_delete(r, id);
}

dns_answer process_answer(dns_resolver& r, const str& d, int id) {
    unsigned flags = byte_at(d, 2);
    if (flags < 0x80 || flags > 0x87) return dns_answer::ignored;
    unsigned rcode = byte_at(d, 3) & 15;
    if (rcode != 0 && rcode != 2 && rcode != 3 && rcode != 5) return dns_answer::ignored;
    unsigned questions = u16_at(d, 4), answers = u16_at(d, 6), authorities = u16_at(d, 8);

    str want_name;
    int want_kind = 0;
    mutex_lock(r.dns_mutex, "process_answer", 1);
    auto it = r.requests.find(id);
    bool exists = it != r.requests.end();
    if (exists) want_name = it->second.name, want_kind = it->second.kind;
    mutex_unlock(r.dns_mutex, "process_answer", 2);
    if (!exists) return dns_answer::ignored;
    unsigned want_type = unsigned(query_type(want_kind));

    // The answer must carry the question that was asked.
    int offset = 12;
    if (questions != 1) return dns_answer::ignored;
    str qname;
    if (!read_dns_name(d, offset, qname, offset)) return dns_answer::ignored;
    unsigned qtype = u16_at(d, offset);
    offset += 4;
    if (!str_equals(qname, want_name) || qtype != want_type) return dns_answer::ignored;
    // A truncated answer may lack any of its records: none is used, and it
    // is no negative answer either.
    if (flags & 0x02) return dns_answer::truncated;

    std::vector<answer_record> records;
    for (unsigned i = 0; i < answers; i++) {
        answer_record a;
        if (!read_dns_name(d, offset, a.owner, offset)) return dns_answer::ignored;
        a.type = u16_at(d, offset);
        a.klass = u16_at(d, offset + 2);
        a.ttl = i32_at(d, offset + 4);
        a.data_length = int(u16_at(d, offset + 8));
        a.data_offset = offset + 10;
        offset = a.data_offset + a.data_length;
        if (offset > str_length(d)) return dns_answer::ignored;
        records.push_back(a);
    }
    // Only the question's name and the names of its CNAME chain are answers.
    std::set<str, str_less_fn> chain = {qname};
    for (size_t round = 0; round < records.size() && round < max_chain_names; round++) {
        bool grew = false;
        for (auto& a : records) {
            if (a.type != 5 || a.klass != 1 || !chain.count(a.owner)) continue;
            if (chain.size() >= max_chain_names) break;
            str target;
            int end;
            if (read_dns_name(d, a.data_offset, target, end) && dns_name_is_valid(target) &&
                chain.insert(target).second)
                grew = true;
        }
        if (!grew) break;
    }

    // The question's own entries take what the answer says. An entry of
    // another name of the chain is stored only when the cache did not hold it
    // before this answer: an answer about one name never replaces what an
    // answer about another one left (a CNAME to a stranger's name with an
    // address for it).
    std::set<str, str_less_fn> stored_here;
    auto store = [&](const str& owner, const str& value, int ttl, int kind, bool at_question) {
        str key = str_format("%d %s", kind, str_lower(owner));
        bool replace = at_question || stored_here.count(key) > 0;
        if (add_cache(r, owner, value, ttl, kind, replace)) stored_here.insert(key);
    };
    bool answered = false;
    str srv_list, naptr_list;
    int srv_ttl = 0, naptr_ttl = 0;
    for (auto& a : records) {
        if (rcode != 0 || a.klass != 1 || !chain.count(a.owner)) continue;
        bool at_question = str_equals(a.owner, qname);
        int p = a.data_offset;
        if (a.type == 1 && qtype == 1 && a.data_length >= 4) {
            store(a.owner,
                  str_format("%d.%d.%d.%d", byte_at(d, p), byte_at(d, p + 1), byte_at(d, p + 2),
                             byte_at(d, p + 3)),
                  a.ttl, DNS_A, at_question);
            if (at_question) answered = true;
        } else if (a.type == 28 && qtype == 28 && a.data_length >= 16) {
            store(a.owner, print_ip_adr(str_substr(d, p, 16), true), a.ttl, DNS_AAAA, at_question);
            if (at_question) answered = true;
        } else if (a.type == 33 && qtype == 33 && at_question) {
            unsigned priority = u16_at(d, p), weight = u16_at(d, p + 2), port = u16_at(d, p + 4);
            str target;
            int end;
            bool readable = read_dns_name(d, p + 6, target, end);
            if (port == 0) {
                log_format(LOG_DNS, 3,
                           "Received DNS SRV answer with port set to zero for domain %s", a.owner);
            } else if (readable && dns_name_is_valid(target)) {
                str_append(srv_list, str_format("%d %d %s %d\r\n", int(priority), int(weight),
                                                target, int(port)));
                if (srv_ttl == 0 || a.ttl < srv_ttl) srv_ttl = a.ttl;
                answered = true;
            } else {
                log_format(LOG_DNS, 1, "DNS: Received invalid address specification %h", target);
            }
        } else if (a.type == 5) {
            str target;
            int end;
            if (read_dns_name(d, p, target, end) && dns_name_is_valid(target)) {
                store(a.owner, target, a.ttl, DNS_CNAME, at_question);
                if (at_question) answered = true;
            } else {
                log_format(LOG_DNS, 1, "DNS: Received invalid address specification %h", target);
            }
        } else if (a.type == 35 && qtype == 35 && at_question) {
            unsigned order = u16_at(d, p), preference = u16_at(d, p + 2);
            int q = p + 4;
            str texts[3];
            for (str& t : texts) {
                int length = int(byte_at(d, q));
                t = length ? str_substr(d, q + 1, length) : str("-");
                q += 1 + length;
            }
            str replacement;
            int end;
            if (!read_dns_name(d, q, replacement, end)) continue;
            str_append(naptr_list, str_format("%d %d %s %s %s %s\r\n", int(order), int(preference),
                                              texts[0], texts[1], texts[2], replacement));
            if (naptr_ttl == 0 || a.ttl < naptr_ttl) naptr_ttl = a.ttl;
            answered = true;
        }
    }
    if (!str_is_empty(srv_list)) add_cache(r, qname, srv_list, srv_ttl, DNS_SRV);
    if (!str_is_empty(naptr_list)) add_cache(r, qname, naptr_list, naptr_ttl, DNS_NAPTR);

    // A negative answer lives as long as its SOA says (RFC 2308 5): the
    // smaller of the record's own TTL and its minimum field, the last of the
    // five numbers behind the two names.
    int negative_ttl = 60;
    for (unsigned i = 0; i < authorities && offset < str_length(d); i++) {
        str owner;
        if (!read_dns_name(d, offset, owner, offset)) break;
        unsigned type = u16_at(d, offset);
        int ttl = i32_at(d, offset + 4);
        int data_length = int(u16_at(d, offset + 8));
        int data = offset + 10;
        str mname, rname;
        int after_mname, after_rname;
        if (type == 6 && read_dns_name(d, data, mname, after_mname) &&
            read_dns_name(d, after_mname, rname, after_rname) &&
            after_rname + 20 <= data + data_length) {
            int minimum = i32_at(d, after_rname + 16);
            negative_ttl = ttl < minimum ? ttl : minimum;
        }
        offset = data + data_length;
    }
    if (!answered) {
        mutex_lock(r.dns_mutex, "process_answer", 3);
        bool still = r.requests.count(id) > 0;
        mutex_unlock(r.dns_mutex, "process_answer", 4);
        // A name the cache answers already, also through a cached CNAME or
        // the host table, keeps that answer.
        str existing;
        if (still && !cache_lookup(r, qname, want_kind, existing))
            add_cache(r, qname, str_empty, negative_ttl, want_kind);
    }
    return dns_answer::taken;
}

void call_and_delete(dns_resolver& r, int id) {
    mutex_must_own(srv_run_mutex, "call_and_delete", 0);
    std::list<callback_argument> callbacks;
    mutex_lock(r.dns_mutex, "call_and_delete", 1);
    auto it = r.requests.find(id);
    if (it != r.requests.end()) {
        callbacks.swap(it->second.callbacks);
        str key = dns_kind_name(it->second.kind) + str(" ") + it->second.name;
        log_format(LOG_DNS, 9, "DNS: erasing %s, id %d retry count %d,", key, id,
                   it->second.attempts);
        r.pending.erase(key);
        r.requests.erase(it);
    }
    mutex_unlock(r.dns_mutex, "call_and_delete", 2);
    for (const callback_argument& c : callbacks)
        call_callback(c);
}

void dns_socket_descriptors(dns_resolver& r, std::vector<pollfd>& out) {
    mutex_lock(r.dns_mutex, "dns_socket_descriptors", 1);
    for (auto& [id, q] : r.requests) {
        if (udp_is_open(q.socket4)) out.push_back(pollfd{udp_socket(q.socket4), POLLIN, 0});
        if (udp_is_open(q.socket6)) out.push_back(pollfd{udp_socket(q.socket6), POLLIN, 0});
        if (tcp_is_open(q.tcp))
            out.push_back(pollfd{tcp_descriptor(q.tcp),
                                 short(POLLIN | (has_pending_output(q.tcp) ? POLLOUT : 0)), 0});
    }
    mutex_unlock(r.dns_mutex, "dns_socket_descriptors", 2);
}

void dns_socket_ready(dns_resolver& r, int descriptor, short events) {
    UDP socket;
    tcp_handle tcp;
    int owner = 0;
    mutex_lock(r.dns_mutex, "dns_socket_ready", 1);
    for (auto& [id, q] : r.requests) {
        if (udp_socket(q.socket4) == descriptor)
            socket = q.socket4, owner = id;
        else if (udp_socket(q.socket6) == descriptor)
            socket = q.socket6, owner = id;
        else if (tcp_descriptor(q.tcp) == descriptor)
            tcp = q.tcp, owner = id;
    }
    mutex_unlock(r.dns_mutex, "dns_socket_ready", 2);
    if (!owner) return;
    if (tcp_is_open(tcp)) {
        read_tcp_answer(r, owner, tcp, events);
        return;
    }
    if (!(events & (POLLIN | POLLERR | POLLHUP))) return;
    str data;
    adr_port source;
    receive_udp(socket, data, source);
    // A request's socket only takes answers to that request.
    if (!str_is_empty(data) && dns_query_id(data) == owner) on_pdu_available(r, data, source);
}
