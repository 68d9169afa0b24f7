#include "sip/transaction/pending_packet.h"

#include <atomic>
#include <deque>
#include <map>
#include <unordered_map>
#include <vector>

#include "base/encoding.h"
#include "base/keywords.h"
#include "base/limit_report.h"
#include "base/log.h"
#include "base/mutex.h"
#include "base/random.h"
#include "base/text_hash.h"
#include "base/time_values.h"
#include "base/timer.h"
#include "crypto/md5.h"
#include "link/srv_registry.h"
#include "names/char_classes.h"
#include "net/run_locks.h"
#include "sip/callport/port_life.h"
#include "sip/callport/port_responses.h"
#include "sip/digest_auth.h"
#include "sip/dispatch/response_dispatch.h"
#include "sip/ntlm_auth.h"
#include "sip/sip_message_print.h"
#include "sip/sip_transport.h"
#include "sip/transaction/cseq_store.h"
#include "sip/transport/sip_connection.h"
#include "sip/transport/sip_send.h"
#include "sip/trunk/srvtrunk.h"

void (*next_hop_resolver)(const sip_message& request, uint64_t token,
                          sip_targets_ready done) = resolve_next_hop;

limit_report server_transactions_per_source_limit(
    "SIP: Too many transactions from one address, its requests are not remembered");

namespace {

// A request tries at most this many of its targets (RFC 3263 §4.3), each
// for its share of the lifetime.
const size_t max_targets = 4;
// 64 T1: how long a finished INVITE of ours is kept for the ACK of its final
// response and its repetitions, how long our final response to an INVITE is
// repeated, and how long a received request is remembered over UDP.
const int64_t keep_ms = 64 * sip_t1_ms;
// A flood of requests from outside grows neither table without bound: past
// this many, the oldest received request is forgotten, and our answers are
// no longer repeated.
const size_t max_remembered = 65536;

struct pending_packet {
    int id = 0;
    pending_kind kind = pending_kind::request;
    bool client = true;
    sip_message message;  // a request without our Via, or our response
    str branch;
    str via;  // our Via of the current attempt
    str branch_key;
    str dialog_key;  // Call-ID, blank, CSeq number
    std::vector<sip_target> targets;
    int target = -1;
    int attempt = 0;
    str connection;  // the TCP or TLS connection the current attempt waits on
    wire_send sent;
    wire_send ack;    // our ACK to its final response (INVITE)
    int ack_for = 0;  // an ACK of a 2xx: the INVITE it belongs to
    int transmissions = 0;
    int total = 0;
    bool provisional = false;
    // Our INVITE: the RSeq of the last reliable provisional response passed
    // up, by the To tag of the far end that sent it.
    std::map<str, uint32_t, str_less_fn> rseq_by_tag;
    bool completed = false;
    time_ns end = 0;
    timeout repeat;
    timeout share;
    timeout expiry;
};

std::map<int, pending_packet> packets;
std::map<str, int, str_less_fn> by_branch;     // branch, blank, CSeq method
std::map<str, int, str_less_fn> invites;       // our INVITEs by dialog key
std::map<str, int, str_less_fn> awaiting_ack;  // our final responses to INVITEs
std::map<str, int, str_less_fn> reliable;      // our reliable provisional responses
// Client transactions by the TCP or TLS connection their attempt went on.
std::multimap<str, int, str_less_fn> by_connection;
// Attempts whose connection was lost, failed at the next turn of the timers.
struct lost_attempt {
    int id;
    int attempt;
    str connection;
};
std::vector<lost_attempt> lost_attempts;
timeout lost_sweep;
int last_id = 0;
// The size of packets, for readers without srv_run_mutex.
std::atomic<int> packet_count{0};

// Received requests over UDP, by server_transaction_id, with the last
// response sent to each; forgotten 64 T1 after their arrival, oldest first.
// A REGISTER is not among them: its dialog answers its retransmissions.
// One source address keeps a quarter of them at most: past it, its new
// requests are handled without being remembered, and the other sources'
// entries are not pushed out by its flood.
struct server_entry {
    bool answered = false;
    uint64_t source = 0;  // text_hash of the source address
    wire_send response;
};
std::unordered_map<uint64_t, server_entry> server_entries;
std::deque<std::pair<time_ns, uint64_t>> server_expiry;
std::unordered_map<uint64_t, int> server_entries_by_source;
const int max_remembered_per_source = int(max_remembered / 4);

void forget_server_entry(uint64_t id) {
    auto it = server_entries.find(id);
    if (it == server_entries.end()) return;
    auto source = server_entries_by_source.find(it->second.source);
    if (source != server_entries_by_source.end() && --source->second <= 0)
        server_entries_by_source.erase(source);
    server_entries.erase(it);
}
timeout server_sweep;

bool is_method(const sip_message& m, const char* name) {
    return str_equals_cstr(m.method, name);
}

str dialog_key(const str& call_id, uint32_t cseq) {
    str key = call_id;
    str_append_char(key, ' ');
    str_append(key, str_from_unsigned(cseq));
    return key;
}

str via_branch(const str& via) {
    return trim_blanks(find_param_value(str_rest(via, 1, ';'), "branch", ';'));
}

str via_sent_by(const str& via) {
    str head = str_field(via, 0, ';');
    return trim_blanks(str_rest_set(trim_blanks(head), 1, str_whitespace));
}

// RFC 3261 §17.2.3: branch, sent-by and method; a branch without the magic
// cookie falls back to the transaction's other identifiers.
uint64_t server_id(sip_message& m, const str& method) {
    const str& via = m.via.front();
    str branch = via_branch(via);
    str sent_by = via_sent_by(via);
    if (str_length(branch) > 7 && str_equals_nocase_cstr(str_left(branch, 7), "z9hG4bK"))
        return text_hash({&branch, &sent_by, &method});
    str tag = sip_address_get_tag(m.from), cseq = str_from_unsigned(m.cseq);
    return text_hash({&m.call_id, &tag, &cseq, &sent_by, &method});
}

void arm(timeout& t, int64_t delay_ms, callback_fn_n f, int id) {
    callback(t, sip_timer_scheduler, time_ns_from_ms(int(delay_ms)), callback_argument(f, id));
}

pending_packet* find_packet(int id) {
    auto it = packets.find(id);
    return it == packets.end() ? nullptr : &it->second;
}

void unindex(std::map<str, int, str_less_fn>& index, const str& key, int id) {
    if (str_is_empty(key)) return;
    auto it = index.find(key);
    if (it != index.end() && it->second == id) index.erase(it);
}

void bind_connection(pending_packet& p, const str& connection) {
    p.connection = connection;
    by_connection.emplace(connection, p.id);
}

void unbind_connection(pending_packet& p) {
    if (str_is_empty(p.connection)) return;
    auto range = by_connection.equal_range(p.connection);
    for (auto it = range.first; it != range.second; ++it)
        if (it->second == p.id) {
            by_connection.erase(it);
            break;
        }
    str_clear(p.connection);
}

void erase_packet(pending_packet& p) {
    if (!str_is_empty(p.connection)) {
        str connection = p.connection;
        unbind_connection(p);
        // The transaction has ended: the connection's idle time starts.
        note_sip_connection_use(connection);
    }
    clear(p.repeat);
    clear(p.share);
    clear(p.expiry);
    unindex(by_branch, p.branch_key, p.id);
    if (p.client) {
        if (p.kind == pending_kind::invite_request) unindex(invites, p.dialog_key, p.id);
    } else if (p.kind == pending_kind::reliable_provisional) {
        unindex(reliable, p.dialog_key, p.id);
    } else {
        unindex(awaiting_ack, p.dialog_key, p.id);
    }
    packets.erase(p.id);
    packet_count.store(int(packets.size()), std::memory_order_relaxed);
}

pending_packet& new_packet(pending_kind kind, bool client) {
    do
        if (++last_id <= 0) last_id = 1;
    while (packets.count(last_id));
    pending_packet& p = packets[last_id];
    packet_count.store(int(packets.size()), std::memory_order_relaxed);
    p.id = last_id;
    p.kind = kind;
    p.client = client;
    return p;
}

// The request as it went out: our Via on top.
sip_message as_sent(const pending_packet& p) {
    sip_message m = p.message;
    if (!str_is_empty(p.via)) m.via.insert(m.via.begin(), p.via);
    return m;
}

str print_with_via(sip_message& m, const str& via, const adr_port& destination,
                   transport_code transport) {
    m.via.insert(m.via.begin(), via);
    str wire = sip_message_print(m, destination, transport, 0);
    m.via.erase(m.via.begin());
    return wire;
}

// An internal 408 or 503 in place of the final response that never came.
void fail(pending_packet& p, int code, const char* reason) {
    sip_message response(code, str(reason), as_sent(p));
    response.local_response = true;
    response.trunk_name = p.message.trunk_name;
    bool ack_only = p.ack_for != 0;
    log_format(LOG_SIP, 5, "SIP: %s of %s gets an internal %d", p.message.method, p.message.call_id,
               code);
    erase_packet(p);
    if (!ack_only) dispatch_response(response, true);
}

bool transmit_to_target(pending_packet& p);

// Tries the targets after the current one until one takes the request; when
// none does, the request fails with 503.
void next_target(pending_packet& p) {
    clear(p.repeat);
    clear(p.share);
    while (++p.target < int(p.targets.size()))
        if (transmit_to_target(p)) return;
    if (p.ack_for == 0)
        log_format(LOG_SIP, 4, "SIP: Could not send %s of %s to any target", p.message.method,
                   p.message.call_id);
    fail(p, 503, "Service Unavailable");
}

void on_repeat(int id);
void on_share(int id);

void arm_repeat(pending_packet& p) {
    int delay = retransmission_delay_ms(p.kind, p.sent.transport, p.transmissions, p.provisional);
    if (delay > 0) arm(p.repeat, delay, on_repeat, p.id);
}

// The ACK of an ACK-only packet has gone: the INVITE keeps a copy for the
// repetitions of its 2xx.
// A message of a call port that went on the wire, for the port's capture.
void capture_sent(int call_port_index, const wire_send& s) {
    capture_port_sip(call_port_index, s.wire, s.connection, s.transport, s.destination, false);
}

void ack_sent(pending_packet& p) {
    if (pending_packet* invite = find_packet(p.ack_for)) invite->ack = p.sent;
    erase_packet(p);
}

bool transmit_to_target(pending_packet& p) {
    const sip_target& t = p.targets[size_t(p.target)];
    str connection = sending_connection(t.transport, t.address, t.host);
    if (str_is_empty(connection)) {
        log_format(LOG_SIP, 4, "SIP: No way to send %s of %s to %s", p.message.method,
                   p.message.call_id, print_transport_adr_port(t.transport.code, t.address));
        return false;
    }
    unindex(by_branch, p.branch_key, p.id);
    unbind_connection(p);
    p.attempt++;
    if (str_is_empty(p.branch) || p.attempt > 1) p.branch = request_branch(p.message, p.attempt);
    static const int no_rport_index = srv_setting_index("no_rport");
    bool no_rport = str_equals_nocase_cstr(sip_read_setting(no_rport_index), "true");
    p.via = str_format("SIP/2.0/%S {x-pre-adr}:{x-pre-port};branch=%s%S",
                       t.transport.code == 3   ? "TLS"
                       : t.transport.code == 2 ? "TCP"
                                               : "UDP",
                       p.branch, no_rport ? "" : ";rport");
    p.message.branch = p.branch;
    p.message.connection = connection;
    p.message.transport = t.transport;
    p.sent.connection = connection;
    p.sent.transport = t.transport;
    p.sent.destination = t.address;
    p.sent.wire = print_with_via(p.message, p.via, t.address, t.transport);
    if (!send_wire(p.sent)) {
        log_format(LOG_SIP, 4, "SIP: Could not send %s of %s to %s", p.message.method,
                   p.message.call_id, print_transport_adr_port(t.transport.code, t.address));
        return false;
    }
    // Every address a trunk's request goes to is one of its trusted ones.
    if (!str_is_empty(p.message.trunk_name)) add_trunk_trusted_address(p.message.trunk_name, t.address);
    capture_sent(p.message.call_port_index, p.sent);
    p.transmissions = 1;
    p.total++;
    if (p.ack_for != 0 || is_method(p.message, "ACK")) {
        ack_sent(p);
        return true;
    }
    p.branch_key = p.branch;
    str_append_char(p.branch_key, ' ');
    str_append(p.branch_key, p.message.cseq_method);
    by_branch[p.branch_key] = p.id;
    if (!transport_is_udp(t.transport)) bind_connection(p, connection);
    arm_repeat(p);
    if (p.target + 1 < int(p.targets.size())) {
        int64_t share = transaction_lifetime_ms(p.message) / int64_t(p.targets.size());
        arm(p.share, share, on_share, p.id);
    }
    return true;
}

void on_repeat(int id) {
    pending_packet* p = find_packet(id);
    if (!p || p->completed) return;
    if (p->client && p->kind == pending_kind::invite_request && p->provisional) return;
    if (!send_wire(p->sent)) {
        log_format(LOG_SIP, 5, "SIP: Could not repeat %s of %s",
                   p->client ? p->message.method : str_from_int(p->message.status),
                   p->message.call_id);
        return;
    }
    capture_sent(p->message.call_port_index, p->sent);
    p->transmissions++;
    p->total++;
    arm_repeat(*p);
}

// The target had its share of the lifetime without an answer.
void on_share(int id) {
    pending_packet* p = find_packet(id);
    if (!p || p->provisional || p->completed) return;
    log_format(LOG_SIP, 5, "SIP: No answer to %s of %s from %s, trying the next target",
               p->message.method, p->message.call_id,
               print_transport_adr_port(p->sent.transport.code, p->sent.destination));
    next_target(*p);
}

// The attempts whose connection closed or failed: a transport error, which
// moves the request on like a 503 of the target.
void fail_lost_attempts() {
    std::vector<lost_attempt> lost;
    lost.swap(lost_attempts);
    for (const lost_attempt& l : lost) {
        pending_packet* p = find_packet(l.id);
        if (!p || p->completed || p->attempt != l.attempt) continue;
        // After a provisional response the target has the request: no other
        // target gets it.
        bool fail_over = !p->provisional && p->target + 1 < int(p->targets.size());
        log_format(LOG_SIP, 5, "SIP: Connection %s lost while %s of %s waited for its answer%S",
                   l.connection, p->message.method, p->message.call_id,
                   fail_over ? ", trying the next target" : "");
        if (p->provisional)
            fail(*p, 503, "Service Unavailable");
        else
            next_target(*p);
    }
}

void on_expiry(int id) {
    pending_packet* p = find_packet(id);
    if (!p) return;
    if (p->client) {
        if (p->completed) {
            erase_packet(*p);
            return;
        }
        fail(*p, 408, "Request Timeout");
        return;
    }
    if (p->kind == pending_kind::reliable_provisional) {
        erase_packet(*p);
        return;
    }
    sip_message response = p->message;
    erase_packet(*p);
    pending_packet_timeout(response);
}

void targets_ready(uint64_t token, std::vector<sip_target>& targets) {
    pending_packet* p = find_packet(int(token));
    if (!p || p->target >= 0) return;
    if (targets.empty()) {
        if (p->ack_for == 0)
            log_format(LOG_SIP, 4, "SIP: No target for %s of %s", p->message.method,
                       p->message.call_id);
        fail(*p, 503, "Service Unavailable");
        return;
    }
    size_t n = targets.size() < max_targets ? targets.size() : max_targets;
    p->targets.assign(targets.begin(), targets.begin() + long(n));
    next_target(*p);
}

// "NTLM <user>" in an Authorization value, for a Lync user we know, stands
// for the NTLM answer of that user's security context.
void replace_ntlm_marker(sip_message& request) {
    if (str_is_empty(sip_message_get_header(request, "Authorization"))) return;
    std::vector<str> values = sip_message_get_header_list(request, "Authorization", "", true, ',');
    for (const str& value : values) {
        str text = trim_blanks(value);
        if (!str_equals_cstr(str_field(text, 0, ' '), "NTLM")) continue;
        auto user = lync_users.find(trim_blanks(str_field(text, 1, ' ')));
        if (user == lync_users.end()) continue;
        sip_message_remove_header(request, "Authorization", "");
        request.challenges_answered = 0;
        ntlm_add_authorization(user->second.context, request);
        return;
    }
}

// The ACK of a non-2xx final response to our INVITE, which the transaction
// itself sends when the response goes no further (RFC 3261 §17.1.1.3).
void acknowledge(pending_packet& p, const sip_message& response) {
    sip_message ack(str("ACK"), p.message.from, response.to, p.message.call_id, str("ACK"));
    ack.request_uri = p.message.request_uri;
    ack.route = p.message.route;
    ack.cseq = p.message.cseq;
    ack.connection = p.sent.connection;
    p.ack = p.sent;
    p.ack.wire = print_with_via(ack, p.via, p.sent.destination, p.sent.transport);
    if (!send_wire(p.ack))
        log_format(LOG_SIP, 5, "SIP: Could not acknowledge %d of %s", response.status,
                   p.message.call_id);
}

void start_request(sip_message& request);

// C1: a 4xx with challenges to a request that has credentials and has not
// answered one yet is answered by a copy with credentials, which goes out
// as a new transaction (new branch, next CSeq number).
bool answer_challenges(pending_packet& p, sip_message& response) {
    if (response.status < 400 || response.status > 499) return false;
    if (p.message.challenges_answered != 0 || str_is_empty(p.message.auth_user)) return false;
    // The REGISTER of a trunk deleted since it left: answering would
    // register the gone trunk with its carrier again.
    if (is_method(p.message, "REGISTER") && !str_is_empty(p.message.trunk_name) &&
        !find_from_index(trunk_register_call_ids, p.message.call_id))
        return false;
    std::vector<str> www =
        sip_message_get_header_list(response, "WWW-Authenticate", "", false, ',');
    std::vector<str> proxy =
        sip_message_get_header_list(response, "Proxy-Authenticate", "", false, ',');
    if (www.empty() && proxy.empty()) return false;
    if (log_enabled(LOG_SIP, 8))
        log_format(LOG_SIP, 8, "Answer challenge with username %s", p.message.auth_user);
    sip_message copy = p.message;
    sip_message_remove_header(copy, "Authorization", "");
    sip_message_remove_header(copy, "Proxy-Authorization", "");
    p.message.challenges_answered++;
    copy.challenges_answered = p.message.challenges_answered;
    if (!answer_challenge(copy, www, proxy, copy.auth_user, copy.auth_password,
                          copy.call_port_index))
        return false;
    if (p.kind == pending_kind::invite_request) {
        acknowledge(p, response);
        p.completed = true;
        arm(p.expiry, keep_ms, on_expiry, p.id);
    } else {
        erase_packet(p);
    }
    copy.cseq++;
    str_clear(copy.branch);
    start_request(copy);
    return true;
}

// Our INVITE of the call with the highest CSeq number, for an ACK or CANCEL
// left without a number when the CSeq store has no entry for the dialog.
pending_packet* latest_invite(const str& call_id) {
    str prefix = call_id;
    str_append_char(prefix, ' ');
    pending_packet* latest = nullptr;
    for (auto it = invites.lower_bound(prefix);
         it != invites.end() && str_length(it->first) > str_length(prefix) &&
         str_equals(str_left(it->first, str_length(prefix)), prefix);
         ++it) {
        pending_packet* p = find_packet(it->second);
        if (p && (!latest || p->message.cseq > latest->message.cseq)) latest = p;
    }
    return latest;
}

void number_from_invite(sip_message& m) {
    cseq_number_request(m);
    if (m.cseq != 0) return;
    if (pending_packet* invite = latest_invite(m.call_id)) m.cseq = invite->message.cseq;
}

// The destination a request to a browser leg is printed for: the address in
// its Request-URI, when it is one (a browser behind a websocket may give a
// made-up host).
adr_port wrtc_destination(sip_message& request) {
    adr_port destination;
    str host = uri_host(request.request_uri);
    if (is_ip_address_text(host))
        adr_port_init(destination, parse_ip_adr(host), str_to_int(uri_port(request.request_uri)));
    return destination;
}

str wrtc_via(const str& branch) {
    static const int no_rport_index = srv_setting_index("no_rport");
    bool no_rport = str_equals_nocase_cstr(sip_read_setting(no_rport_index), "true");
    return str_format("SIP/2.0/TLS {x-pre-adr}:{x-pre-port};branch=%s%S", branch,
                      no_rport ? "" : ";rport");
}

// A request of a browser leg goes to the control half once: the websocket
// behind it is reliable, so nothing is repeated. The transaction stays
// pending for the response that comes back through Invite, and ends with
// the internal 408 when none does.
void hand_over_request(pending_packet& p) {
    p.attempt = 1;
    if (str_is_empty(p.branch)) p.branch = request_branch(p.message, p.attempt);
    p.via = wrtc_via(p.branch);
    p.message.branch = p.branch;
    p.message.connection = wrtc_connection();
    transport_set(p.message.transport, 3);
    p.sent.connection = wrtc_connection();
    p.sent.transport = p.message.transport;
    p.sent.destination = wrtc_destination(p.message);
    p.message.via.insert(p.message.via.begin(), p.via);
    p.sent.wire = post_wrtc_message(p.message, p.sent.destination);
    p.message.via.erase(p.message.via.begin());
    p.transmissions = 1;
    p.total = 1;
    p.branch_key = p.branch;
    str_append_char(p.branch_key, ' ');
    str_append(p.branch_key, p.message.cseq_method);
    by_branch[p.branch_key] = p.id;
}

// A client transaction of a browser leg that the browser's response
// answers. The browser writes its responses with a Via and CSeq number of
// its own, so they are matched by Call-ID and CSeq method, the transaction
// with the same CSeq number first, else the latest one still open.
pending_packet* wrtc_transaction(const sip_message& response) {
    pending_packet* found = nullptr;
    for (auto& [id, p] : packets) {
        if (!p.client || p.ack_for != 0 || !is_wrtc_connection(p.sent.connection)) continue;
        if (!str_equals(p.message.call_id, response.call_id) ||
            !str_equals_nocase(p.message.cseq_method, response.cseq_method))
            continue;
        if (p.message.cseq == response.cseq) return &p;
        if (!p.completed) found = &p;
    }
    return found;
}

void send_ack(sip_message& ack) {
    number_from_invite(ack);
    auto it = invites.find(dialog_key(ack.call_id, ack.cseq));
    pending_packet* invite = it == invites.end() ? nullptr : find_packet(it->second);
    if (is_wrtc_connection(ack.connection) ||
        (invite && is_wrtc_connection(invite->sent.connection))) {
        // No transaction: the ACK is handed over once, and kept with its
        // INVITE for a repeated final response.
        str branch = ack.invite_branch && invite ? invite->branch : request_branch(ack, 1);
        ack.connection = wrtc_connection();
        ack.via.insert(ack.via.begin(), wrtc_via(branch));
        adr_port destination = wrtc_destination(ack);
        str wire = post_wrtc_message(ack, destination);
        ack.via.erase(ack.via.begin());
        if (invite) invite->ack = wire_send{wrtc_connection(), transport_code{3}, destination, wire};
        return;
    }
    if (ack.invite_branch && invite && invite->target >= 0) {
        // The ACK of a non-2xx belongs to the INVITE's transaction.
        invite->ack = invite->sent;
        invite->ack.wire =
            print_with_via(ack, invite->via, invite->sent.destination, invite->sent.transport);
        if (!send_wire(invite->ack))
            log_format(LOG_SIP, 5, "SIP: Could not send ACK of %s", ack.call_id);
        else
            capture_sent(ack.call_port_index, invite->ack);
        return;
    }
    // The ACK of a 2xx is a request of its own, routed afresh.
    pending_packet& p = new_packet(pending_kind::request, true);
    p.message = ack;
    p.ack_for = invite ? invite->id : -1;
    arm(p.expiry, transaction_lifetime_ms(ack), on_expiry, p.id);
    next_hop_resolver(p.message, uint64_t(p.id), targets_ready);
}

void start_request(sip_message& request) {
    if (is_method(request, "CANCEL") && request.invite_branch)
        number_from_invite(request);
    else
        cseq_number_request(request);
    if (!is_method(request, "ACK")) replace_ntlm_marker(request);
    bool invite = is_method(request, "INVITE");
    pending_packet& p =
        new_packet(invite ? pending_kind::invite_request : pending_kind::request, true);
    int id = p.id;
    p.message = request;
    p.dialog_key = dialog_key(request.call_id, request.cseq);
    p.end = time_ns_now() + time_ns_from_ms(int(transaction_lifetime_ms(request)));
    arm(p.expiry, transaction_lifetime_ms(request), on_expiry, id);
    if (invite) invites[p.dialog_key] = id;
    if (is_wrtc_connection(request.connection)) {
        if (is_method(request, "CANCEL") && request.invite_branch) {
            auto it = invites.find(p.dialog_key);
            if (pending_packet* inv = it == invites.end() ? nullptr : find_packet(it->second))
                p.branch = inv->branch;
        }
        hand_over_request(p);
        return;
    }
    if (is_method(request, "CANCEL") && request.invite_branch) {
        // A CANCEL goes where its INVITE went, on the INVITE's branch.
        auto it = invites.find(p.dialog_key);
        pending_packet* inv = it == invites.end() ? nullptr : find_packet(it->second);
        if (inv && inv->target >= 0) {
            p.targets.push_back(inv->targets[size_t(inv->target)]);
            p.branch = inv->branch;
            p.target = -1;
            next_target(p);
            return;
        }
    }
    next_hop_resolver(p.message, uint64_t(id), targets_ready);
}

void sweep_server_entries(int) {
    time_ns now = time_ns_now();
    while (!server_expiry.empty() && server_expiry.front().first <= now) {
        forget_server_entry(server_expiry.front().second);
        server_expiry.pop_front();
    }
    if (!server_expiry.empty())
        callback(server_sweep, sip_timer_scheduler, server_expiry.front().first - now,
                 callback_argument(sweep_server_entries, 0));
}

bool reliable_provisional(sip_message& response) {
    if (response.status <= 100 || response.status >= 200) return false;
    if (str_is_empty(sip_message_get_header(response, "RSeq"))) return false;
    for (const str& tag : sip_message_get_header_list(response, "Require", "", true, ','))
        if (str_equals_nocase_cstr(trim_blanks(tag), "100rel")) return true;
    return false;
}

// RFC 3262 §4: each far end's reliable provisional responses to our INVITE
// are taken once and in order; a repetition, or one that skips a number, is
// not taken (it would get a PRACK of its own).
bool next_reliable_provisional(pending_packet& p, sip_message& response) {
    uint32_t rseq = str_to_unsigned(trim_blanks(sip_message_get_header(response, "RSeq")));
    str tag = sip_address_get_tag(response.to);
    auto it = p.rseq_by_tag.find(tag);
    if (it != p.rseq_by_tag.end() && rseq != it->second + 1) return false;
    p.rseq_by_tag[tag] = rseq;
    return true;
}

void send_response(sip_message& response) {
    wire_send sent;
    if (!transmit_response(response, &sent)) return;
    capture_sent(response.call_port_index, sent);
    // Over the browser's websocket nothing is repeated, and the browser
    // acknowledges nothing: no entry waits for an ACK or PRACK.
    if (response.via.empty() || is_wrtc_connection(sent.connection)) return;
    // A REGISTER has no entry (absorb_request).
    if (transport_is_udp(sent.transport) && !str_equals_cstr(response.cseq_method, "REGISTER")) {
        auto it = server_entries.find(server_id(response, response.cseq_method));
        if (it != server_entries.end()) {
            it->second.answered = true;
            it->second.response = sent;
        }
    }
    if (!str_equals_cstr(response.cseq_method, "INVITE")) return;
    pending_kind kind;
    std::map<str, int, str_less_fn>* index;
    if (response.status >= 300) {
        kind = pending_kind::invite_final;
        index = &awaiting_ack;
    } else if (response.status >= 200) {
        kind = pending_kind::invite_success;
        index = &awaiting_ack;
    } else if (reliable_provisional(response)) {
        kind = pending_kind::reliable_provisional;
        index = &reliable;
    } else {
        return;
    }
    if (packets.size() >= max_remembered) {
        if (log_enabled(LOG_SIP, 5))
            log_format(LOG_SIP, 5, "SIP: Too many pending packets, %d of %s is not repeated",
                       response.status, response.call_id);
        return;
    }
    str key = dialog_key(response.call_id, response.cseq);
    auto old = index->find(key);
    if (old != index->end())
        if (pending_packet* earlier = find_packet(old->second)) erase_packet(*earlier);
    pending_packet& p = new_packet(kind, false);
    p.message = response;
    p.dialog_key = key;
    p.sent = sent;
    p.transmissions = 1;
    p.total = 1;
    (*index)[key] = p.id;
    p.end = time_ns_now() + time_ns_from_ms(int(keep_ms));
    arm(p.expiry, keep_ms, on_expiry, p.id);
    arm_repeat(p);
}

}  // namespace

int retransmission_delay_ms(pending_kind kind, transport_code transport, int sent,
                            bool provisional) {
    int shift = sent < 1 ? 0 : sent - 1;
    if (shift > 20) shift = 20;
    int doubled = sip_t1_ms << shift;
    int capped = doubled < sip_t2_ms ? doubled : sip_t2_ms;
    bool udp = transport_is_udp(transport);
    switch (kind) {
        case pending_kind::invite_request:
            return udp && !provisional ? doubled : 0;
        case pending_kind::request:
            return !udp ? 0 : provisional ? sip_t2_ms : capped;
        case pending_kind::invite_final:
            return udp ? capped : 0;
        case pending_kind::invite_success:
            return capped;
        case pending_kind::reliable_provisional:
            return doubled;
    }
    return 0;
}

int64_t transaction_lifetime_ms(const sip_message& request) {
    return request.transaction_timeout > 0 ? int64_t(request.transaction_timeout) * 1000 : keep_ms;
}

str request_branch(sip_message& request, int attempt) {
    static const str secret = [] {
        char bytes[16];
        random_fill(bytes, sizeof bytes);
        return str(bytes, int(sizeof bytes));
    }();
    str input = secret;
    str_append(input, request.call_id);
    str_append_char(input, '\n');
    str_append(input, str_from_unsigned(request.cseq));
    str_append_char(input, '\n');
    str_append(input, sip_address_get_tag(request.from));
    str_append_char(input, '\n');
    str_append(input, request.method);
    str_append_char(input, '\n');
    str_append(input, str_from_int(attempt));
    str branch("z9hG4bK-");
    str_append(branch, md5_hex(input));
    return branch;
}

void send_pending_packet(sip_message& m) {
    mutex_must_own(srv_run_mutex, "send_pending_packet", 1);
    if (!m.request) {
        send_response(m);
        return;
    }
    if (is_method(m, "ACK")) {
        send_ack(m);
        return;
    }
    start_request(m);
}

bool receive_client_response(sip_message& response) {
    mutex_must_own(srv_run_mutex, "receive_client_response", 1);
    if (response.via.size() != 1) {
        if (response.via.size() > 1)
            log_format(LOG_SIP, 5, "SIP: Dropping response %d of %s with %d Via headers",
                       response.status, response.call_id, int(response.via.size()));
        return response.via.size() > 1;
    }
    str key = via_branch(response.via.front());
    str_append_char(key, ' ');
    str_append(key, response.cseq_method);
    pending_packet* p = nullptr;
    auto it = by_branch.find(key);
    if (it != by_branch.end()) {
        p = find_packet(it->second);
    } else if (is_wrtc_connection(response.connection)) {
        p = wrtc_transaction(response);
        // The port reads the response as the answer to its own request.
        if (p) response.cseq = p->message.cseq;
    } else {
        // A peer that changed our branch: Call-ID, CSeq number and method.
        for (auto& [id, candidate] : packets)
            if (candidate.client && candidate.target >= 0 && candidate.ack_for == 0 &&
                candidate.message.cseq == response.cseq &&
                str_equals(candidate.message.call_id, response.call_id) &&
                str_equals(candidate.message.cseq_method, response.cseq_method)) {
                p = &candidate;
                break;
            }
    }
    if (!p) return false;
    response.call_port_index = p->message.call_port_index;
    response.domain_id = p->message.domain_id;
    response.trunk_name = p->message.trunk_name;
    clear(p->share);
    if (p->completed) {
        // A repeated final response: our ACK again, nothing more.
        if (response.status >= 200 && !str_is_empty(p->ack.wire)) send_wire(p->ack);
        return true;
    }
    if (response.status < 200) {
        if (!p->provisional) {
            p->provisional = true;
            clear(p->repeat);
            arm_repeat(*p);
        }
        if (p->kind == pending_kind::invite_request && reliable_provisional(response) &&
            !next_reliable_provisional(*p, response))
            return true;
        dispatch_response(response, false);
        return true;
    }
    clear(p->repeat);
    if (answer_challenges(*p, response)) return true;
    if (response.status == 503 && p->target + 1 < int(p->targets.size()) && !p->provisional) {
        log_format(LOG_SIP, 5, "SIP: 503 to %s of %s from %s, trying the next target",
                   p->message.method, p->message.call_id,
                   print_transport_adr_port(p->sent.transport.code, p->sent.destination));
        if (p->kind == pending_kind::invite_request) acknowledge(*p, response);
        next_target(*p);
        return true;
    }
    if (p->kind == pending_kind::invite_request) {
        p->completed = true;
        arm(p->expiry, keep_ms, on_expiry, p->id);
    } else {
        erase_packet(*p);
    }
    dispatch_response(response, false);
    return true;
}

uint64_t server_transaction_id(sip_message& request) {
    return server_id(request, request.method);
}

bool absorb_request(sip_message& request) {
    mutex_must_own(srv_run_mutex, "absorb_request", 1);
    if (request.via.empty()) return false;
    if (is_method(request, "ACK")) {
        auto it = awaiting_ack.find(dialog_key(request.call_id, request.cseq));
        if (it != awaiting_ack.end())
            if (pending_packet* p = find_packet(it->second)) erase_packet(*p);
        return false;
    }
    if (!transport_is_udp(request.transport)) return false;
    // Its dialog absorbs a REGISTER's retransmissions: what is kept stays
    // one answer per dialog, whatever the number of REGISTERs.
    if (is_method(request, "REGISTER")) return false;
    uint64_t id = server_id(request, request.method);
    auto known = server_entries.find(id);
    if (known == server_entries.end()) {
        uint64_t source = text_hash(request.source.ip);
        int& of_source = server_entries_by_source[source];
        if (of_source >= max_remembered_per_source) {
            note_limit_reached(server_transactions_per_source_limit, LOG_SIP,
                               str_format("%s from %s", request.method,
                                          print_adr_port(request.source)));
            return false;
        }
        of_source++;
        server_entries[id].source = source;
        if (server_entries.size() > max_remembered) {
            forget_server_entry(server_expiry.front().second);
            server_expiry.pop_front();
        }
        time_ns due = time_ns_now() + time_ns_from_ms(int(keep_ms));
        if (server_expiry.empty())
            callback(server_sweep, sip_timer_scheduler, time_ns_from_ms(int(keep_ms)),
                     callback_argument(sweep_server_entries, 0));
        server_expiry.emplace_back(due, id);
        return false;
    }
    auto it = known;
    if (log_enabled(LOG_SIP, 7))
        log_format(LOG_SIP, 7, "SIP: Repeated %s of %s from %s", request.method, request.call_id,
                   print_adr_port(request.source));
    if (it->second.answered && !send_wire(it->second.response))
        log_format(LOG_SIP, 5, "SIP: Could not answer repeated %s of %s", request.method,
                   request.call_id);
    return true;
}

int pending_packets_size() {
    return packet_count.load(std::memory_order_relaxed);
}

str get_pending_packets() {
    mutex_must_own(srv_run_mutex, "get_pending_packets", 1);
    str out;
    time_ns now = time_ns_now();
    for (const auto& [id, p] : packets) {
        const sip_message& m = p.message;
        str what = p.client ? m.method : str_from_int(m.status);
        str where = p.target >= 0 || !p.client
                        ? print_transport_adr_port(p.sent.transport.code, p.sent.destination)
                        : str("-");
        int64_t left = p.end > now ? time_ns_to_seconds(p.end - now) : 0;
        str_append(out, str_format("%s %u %s %s %d %d<br>", what, m.cseq, m.call_id, where, p.total,
                                   int(left)));
    }
    return out;
}

void stop_message_repetition(const str& call_id, uint32_t cseq, const str& method) {
    mutex_must_own(srv_run_mutex, "stop_message_repetition", 1);
    auto it = reliable.find(dialog_key(call_id, cseq));
    if (it == reliable.end()) return;
    pending_packet* p = find_packet(it->second);
    if (p && str_equals(p->message.cseq_method, method)) erase_packet(*p);
}

void pending_packet_timeout(const sip_message& response) {
    if (response.call_port_index < 0) {
        // A stateless answer: there is no call to end.
        log_format(LOG_SIP, 6, "SIP: No ACK for %d of %s", response.status, response.call_id);
        return;
    }
    log_format(LOG_SIP, 4, "Did not receive ACK, disconnecting call %s", response.call_id);
    drop_unacknowledged_call(response.call_port_index);
}

bool connection_has_transactions(const str& connection) {
    return by_connection.count(connection) > 0;
}

void transactions_connection_lost(const str& connection) {
    mutex_must_own(srv_run_mutex, "transactions_connection_lost", 1);
    auto range = by_connection.equal_range(connection);
    if (range.first == range.second) return;
    for (auto it = range.first; it != range.second; ++it) {
        pending_packet* p = find_packet(it->second);
        if (!p) continue;
        lost_attempts.push_back(lost_attempt{p->id, p->attempt, connection});
        str_clear(p->connection);
    }
    by_connection.erase(range.first, range.second);
    callback(lost_sweep, sip_timer_scheduler, 0, callback_argument(fail_lost_attempts));
}

void clear_pending_packets() {
    mutex_must_own(srv_run_mutex, "clear_pending_packets", 1);
    clear(lost_sweep);
    lost_attempts.clear();
    by_connection.clear();
    for (auto& [id, p] : packets) {
        clear(p.repeat);
        clear(p.share);
        clear(p.expiry);
    }
    packets.clear();
    packet_count.store(0, std::memory_order_relaxed);
    by_branch.clear();
    invites.clear();
    awaiting_ack.clear();
    reliable.clear();
    clear(server_sweep);
    server_entries.clear();
    server_expiry.clear();
    server_entries_by_source.clear();
}
