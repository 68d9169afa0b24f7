// The registrar of the server half: its dialogs by Call-ID and by source,
// the policy and Digest checks of REGISTER and SUBSCRIBE, the RRU test, the
// control half's answers and the expiry of bindings.
#include "sip/registrar/registrar_dialog.h"

#include <algorithm>
#include <cstring>

#include "base/format.h"
#include "base/keywords.h"
#include "base/limit_report.h"
#include "base/log.h"
#include "base/mutex.h"
#include "base/random.h"
#include "link/message_post.h"
#include "link/registrar_post.h"
#include "net/black_white.h"
#include "net/run_locks.h"
#include "names/char_classes.h"
#include "sip/digest_auth.h"
#include "sip/registrar/registrar_send.h"
#include "sip/sip_figures.h"
#include "sip/sip_transport.h"
#include "sip/transaction/pending_packet.h"

registrar_dialog_map reg_ins;
std::unordered_multimap<str, str, str_hash_fn, str_equal_fn> ipadr2regs;

namespace {

// Numbers the bindings in the order they are stored.
uint64_t bindings_stored = 0;

// More held requests than this drop the oldest.
const size_t max_held_requests = 10;
// The control half keeps a binding this much longer than it granted.
const int expiry_grace_seconds = 15;
// A dialog that never gets a binding is forgotten after this: it only
// holds the policy and nonces of an attempt.
const int unbound_dialog_seconds = 64;
// Dialogs without a binding yet, each a record and a question to the
// control half, are bounded: per source address (an edge proxy brings many
// phones from one) and in total. So are the questions still unanswered.
const int max_unbound_per_source = 1024;
const size_t max_unbound = 16384;
const int max_policy_per_source = 512;
const int max_policy_total = 2048;
std::unordered_map<str, int, str_hash_fn, str_equal_fn> unbound_by_source;
size_t unbound_total = 0;
std::unordered_map<str, int, str_hash_fn, str_equal_fn> policy_by_source;
int policy_total = 0;
// Past these, a new Call-ID's first REGISTER without a valid answer is
// challenged with a stateless nonce and leaves no dialog: a flood of new
// Call-IDs costs no memory and no question to the control half, while a
// device that answers the challenge gets its dialog.
const int pressure_per_source = 8;
const size_t pressure_total = 1024;
const int pressure_policy_total = 256;
// A stateless nonce is answered within this many seconds.
const int stateless_nonce_seconds = 32;
// A 503 past the total bound asks the device to come back after this.
const int retry_after_seconds = 10;
// The bound REGISTER dialogs by address of record, for the answer that
// lists them all and for "Contact: *". The control half bounds the
// bindings of an account, so a list stays short.
std::unordered_multimap<str, str, str_hash_fn, str_equal_fn> aor2regs;
// A successful Digest check lets this many of the dialog's requests, a
// random count in the range, pass unchecked.
const uint32_t unchecked_low = 95;
const uint32_t unchecked_high = 159;

// Failure weights for the source's record, in sixteenths of a failed
// attempt: a wrong password counts whole, an answer to a nonce we do not
// know (stale or made up) a quarter.
const int weight_password_mismatch = 16;
const int weight_stale_answer = 4;

// The texts a dialog keeps for its lifetime are private copies: a window
// on a received message or an internal message would keep that whole
// buffer alive as long as the registration.
str kept(const str& s) {
    return str(str_data(s), str_length(s));
}

// Once bound, the dialog's texts move into one block of their own: a
// binding keeps a dozen short texts, and a block each would cost a header
// and its rounding each. The call_id stays with the map's key.
void pack_texts(registrar_dialog& d) {
    int tag_at = str_length(d.tag) > 0 ? str_find_last(d.from, d.tag) : -1;
    std::vector<str*> texts{&d.from,    &d.to,         &d.contact,  &d.contact_target,
                            &d.aor,     &d.user_agent, &d.event,    &d.peer,
                            &d.trusted, &d.realm,      &d.username, &d.password};
    for (str& hop : d.hops)
        texts.push_back(&hop);
    int total = 0;
    for (const str* t : texts)
        total += str_length(*t);
    str pack(static_cast<const char*>(nullptr), total);
    char* out = str_data_writable(pack);
    int at = 0;
    for (str* t : texts) {
        int n = str_length(*t);
        memcpy(out + at, str_data(*t), size_t(n));
        *t = n ? str_substr(pack, at, n) : str();
        at += n;
    }
    if (tag_at >= 0) d.tag = str_substr(d.from, tag_at, str_length(d.tag));
}

bool is_register(const sip_message& m) {
    return str_equals_cstr(m.method, "REGISTER");
}

str peer_key(const registrar_dialog& d) {
    return print_transport_adr_port(d.transport.code, d.source);
}

uint64_t checked_key(const str& peer, const str& contact) {
    return text_hash({&peer, &contact});
}

str request_peer(const sip_message& m) {
    return print_transport_adr_port(m.transport.code, m.source);
}

// "Contact: *", which asks to remove every binding (RFC 3261 §10.2.2).
bool is_star_contact(const sip_address& c) {
    return !c.needs_print && str_equals_cstr(c.text, "*");
}

bool asks_to_clear(const sip_message& m) {
    return !m.contact.empty() && is_star_contact(m.contact.front());
}

str first_contact_text(sip_message& m) {
    if (asks_to_clear(m)) return str("*");
    return m.contact.empty() ? str() : sip_address_print(m.contact.front());
}

str aor_of(sip_address& to) {
    uri& u = sip_address_uri(to);
    str key = uri_user(u);
    str_append_char(key, '@');
    str_append(key, str_lower(uri_host(u)));
    return key;
}

// The other bound REGISTER dialogs of the address of record.
std::vector<registrar_dialog*> bindings_of(const str& aor, const registrar_dialog& except) {
    std::vector<registrar_dialog*> found;
    auto range = aor2regs.equal_range(aor);
    for (auto it = range.first; it != range.second; ++it) {
        registrar_dialog* d = find_registrar_dialog(it->second);
        if (d && d != &except && d->registered) found.push_back(d);
    }
    return found;
}

// The first Contact as the device wrote it.
str raw_contact(sip_message& m) {
    return m.contact.empty() ? str() : sip_address_get_text(m.contact.front());
}

str first_body(const sip_message& m) {
    return m.bodies.empty() ? str() : m.bodies.front();
}

str header(const sip_message& m, const char* name, const char* compact = "") {
    return sip_message_get_header(m, name, compact);
}

// The Event value before its first ";", trimmed and in lower case; its
// parameters after it, trimmed.
void event_parts(const sip_message& m, str& event, str& parameters) {
    event = str();
    parameters = str();
    if (is_register(m)) return;
    str value = header(m, "Event", "o");
    int semicolon = str_find(value, str(";"));
    event = str_lower(trim_blanks(semicolon < 0 ? value : str_left(value, semicolon)));
    if (semicolon >= 0) parameters = trim_blanks(str_from(value, semicolon + 1));
}

str contact_param(sip_message& m, const char* name) {
    if (m.contact.empty()) return str();
    return sip_address_get_param(m.contact.front(), name);
}

void drop_from_index(std::unordered_multimap<str, str, str_hash_fn, str_equal_fn>& index,
                     const str& key, const str& call_id) {
    auto range = index.equal_range(key);
    for (auto it = range.first; it != range.second; ++it)
        if (str_equals(it->second, call_id)) {
            index.erase(it);
            return;
        }
}

void drop_from_address_index(const registrar_dialog& d) {
    drop_from_index(ipadr2regs, d.peer, d.call_id);
    if (!str_is_empty(d.aor)) drop_from_index(aor2regs, d.aor, d.call_id);
}

// The dialog's question to the control half is answered, or gone with it.
void uncount_policy(registrar_dialog& d) {
    if (!d.counted_policy) return;
    d.counted_policy = false;
    policy_total--;
    auto it = policy_by_source.find(d.source.ip);
    if (it != policy_by_source.end() && --it->second <= 0) policy_by_source.erase(it);
}

int count_of(const std::unordered_map<str, int, str_hash_fn, str_equal_fn>& counts,
             const str& source) {
    auto it = counts.find(source);
    return it == counts.end() ? 0 : it->second;
}

// The dialog no longer counts among those without a binding.
void uncount_unbound(registrar_dialog& d) {
    if (!d.counted_unbound) return;
    d.counted_unbound = false;
    unbound_total--;
    auto it = unbound_by_source.find(d.source.ip);
    if (it != unbound_by_source.end() && --it->second <= 0) unbound_by_source.erase(it);
}

void on_expiry(const str& call_id) {
    mutex_must_own(srv_run_mutex, "registrar_expiry", 1);
    registrar_dialog* d = find_registrar_dialog(call_id);
    if (!d) return;
    if (d->registered && log_enabled(LOG_SIP, 7))
        log_format(LOG_SIP, 7, "Registration %s expired", call_id);
    remove_registrar_dialog(call_id);
}

void arm_expiry(registrar_dialog& d, int seconds) {
    callback(d.expiry, sip_timer_scheduler, time_ns_from_seconds(seconds),
             callback_argument(on_expiry, d.call_id));
}

sip_message answer(registrar_dialog& d, sip_message& request, int code, const str& reason) {
    sip_message response(code, reason, request);
    if (str_is_empty(sip_address_get_tag(response.to)))
        sip_address_set_tag(response.to, d.tag);
    add_agent_header(response);
    return response;
}

void send_answer(registrar_dialog& d, sip_message& request, int code, const str& reason) {
    sip_message response = answer(d, request, code, reason);
    send_packet(response);
}

// The positive answer lists every binding of the address of record with
// the seconds it has left (RFC 3261 §10.3 step 8): the request's Contacts
// with the granted expiry, then the other bindings once each; and the
// Expires header.
void send_granted(registrar_dialog& d, sip_message& request, int expiry) {
    sip_message response = answer(d, request, 200, kw_ok);
    str seconds = str_from_int(expiry);
    if (is_register(request)) {
        std::vector<registrar_dialog*> others = bindings_of(aor_of(request.to), d);
        response.contact.reserve(request.contact.size() + others.size());
        std::vector<str> listed;
        for (sip_address& c : request.contact) {
            if (is_star_contact(c)) continue;
            listed.push_back(uri_print(sip_address_uri(c)));
            sip_address_replace_param(response.contact.emplace_back(c), kw_expires, seconds);
        }
        for (registrar_dialog* other : others) {
            const str& target = other->contact_target;
            if (std::any_of(listed.begin(), listed.end(),
                            [&](const str& t) { return str_equals(t, target); }))
                continue;
            listed.push_back(target);
            sip_address c(other->contact);
            int64_t left = timeout_is_armed(other->expiry)
                               ? timeout_remaining_seconds(other->expiry) - expiry_grace_seconds
                               : 0;
            sip_address_replace_param(c, kw_expires, str_from_int(int(left < 0 ? 0 : left)));
            response.contact.push_back(std::move(c));
        }
    }
    response.expires = seconds;
    send_packet(response);
}

// The route set (RFC 3327 for REGISTER: the Path headers; RFC 6665 for
// SUBSCRIBE: the Record-Route headers), then the Contact as target.
void learn_binding(registrar_dialog& d, sip_message& request) {
    if (d.registered) drop_from_address_index(d);
    d.hops.clear();
    std::vector<sip_address>& hops = is_register(request) ? request.path : request.record_route;
    d.hops.reserve(hops.size());
    for (sip_address& hop : hops)
        d.hops.push_back(sip_address_get_text(hop));
    // The Contact as the device wrote it: the target of the route set.
    d.contact = request.contact.empty() ? str() : sip_address_get_text(request.contact.front());
    sip_address bound(d.contact);
    d.contact_target = uri_print(sip_address_uri(bound));
    d.user_agent = header(request, "User-Agent");
    d.connection = request.connection;
    d.source = request.source;
    d.transport = request.transport;
    d.peer = peer_key(d);
    d.to = sip_address_get_text(request.from);
    d.aor = is_register(request) ? aor_of(request.to) : str();
    // A flow: the device asked for one (RFC 5626), it sits behind a NAT
    // that the UDP source shows, or it came over TCP or TLS, whose
    // connection is the one way to a phone that accepts none (RFC 5923).
    // Behind proxies the source is the nearest proxy's, and the route set
    // they gave leads (RFC 3327).
    bool asked = !str_is_empty(contact_param(request, "reg-id")) ||
                 (!request.contact.empty() &&
                  param_list_find(request.contact.front().params, "ob") != nullptr);
    bool natted = false;
    if (transport_is_udp(request.transport) && !request.contact.empty()) {
        uri& target = sip_address_uri(request.contact.front());
        str port = uri_port(target);
        int contact_port = str_is_empty(port) ? 5060 : str_to_int(port);
        natted = !str_equals(parse_ip_adr(uri_host(target)), request.source.ip) ||
                 contact_port != request.source.port;
    }
    d.flow = hops.empty() && (asked || natted || !transport_is_udp(request.transport));
    pack_texts(d);
}

void account(sip_message& request, digest_verdict verdict) {
    int kind = transport_is_udp(request.transport) ? 1 : 2;
    int weight = 0;
    str reason;
    switch (verdict) {
        case digest_verdict::passed:
            break;
        case digest_verdict::password_mismatch:
            weight = weight_password_mismatch;
            reason = str("Password does not match");
            break;
        case digest_verdict::stale_answer:
            weight = weight_stale_answer;
            reason = str("Unknown nonce");
            break;
        default:
            return;
    }
    authentication_result(time_ns_now(), request.source, weight, kind, reason);
}

// Whether the device's address for the registration moved; such a REGISTER
// is mailed to the administrator once it passed the checks.
void mail_address_change(registrar_dialog& d, sip_message& request) {
    if (!d.registered || !is_register(request)) return;
    if (adr_port_equals(d.source, request.source)) return;
    sip_address to(d.to);
    str aor = uri_print(sip_address_uri(to));
    str old_host = print_ip_adr(d.source.ip, false);
    str new_host = print_ip_adr(request.source.ip, false);
    srv_post_admin_email(int(d.domain_id), str("email_address_change"),
                         str_format("Address change for %s", aor),
                         str_format("Source address for %s has changed from %s:%d to %s:%d", aor,
                                    old_host, d.source.port, new_host, request.source.port),
                         request.text);
}

// The policy and Digest checks, given the request's source as peer text
// and its first Contact as written; true when the request was answered.
bool refuse(registrar_dialog& d, sip_message& request, const str& peer, const str& contact) {
    if (!d.found && (d.domain_id == 0 || !is_register(request))) {
        log_refused_request(request, 404, d.domain_id == 0 ? "domain not served" : "no such account");
        send_answer(d, request, 404, kw_not_found);
        return true;
    }
    if (!d.found) {
        // A served domain without this account: challenged like an account,
        // refused once answered, and counted as a wrong password.
        str realm = str_lower(uri_host(sip_address_uri(request.from)));
        digest_verdict verdict = challenge_unknown_user(request, d.nonces, realm);
        account(request, verdict);
        if (verdict == digest_verdict::password_mismatch)
            log_refused_request(request, 401, "no such account");
        return true;
    }
    // A request from another place, or that moves the binding, proves the
    // password again.
    uint64_t seen = checked_key(peer, contact);
    if (seen != d.checked) d.unchecked_passes = 0;
    if (d.unchecked_passes > 0) {
        if (check_trusted_source(request, d.trusted)) return true;
        d.unchecked_passes--;
        return false;
    }
    digest_verdict verdict = registrar_check_request(d, request);
    account(request, verdict);
    if (verdict != digest_verdict::passed) return true;
    d.unchecked_passes = int(random_range(unchecked_low, unchecked_high));
    d.checked = seen;
    return false;
}

// The values of RegisterRequest, given the request's source as peer text.
register_request_values request_values(sip_message& request, const str& peer, int expiry) {
    register_request_values v;
    v.transport = peer;
    v.from = sip_address_print(request.from);
    v.to = sip_address_print(request.to);
    v.call_id = request.call_id;
    v.cseq = request.cseq;
    v.expires = str_from_int(expiry);
    v.contact = first_contact_text(request);
    event_parts(request, v.event, v.parameters);
    v.instance = contact_param(request, "+sip.instance");
    v.www = header(request, "WWW-Contact");
    v.user_agent = header(request, "User-Agent");
    v.supported = header(request, "Supported", "k");
    v.proxy_require = header(request, "Proxy-Require");
    v.body = first_body(request);
    return v;
}

// The fields of a REGISTER or SUBSCRIBE that a refresh must repeat to be
// answered without the control half, as they came (a refresh repeats the
// texts of its binding): the source, From, To without its tag (the tag a
// dialog's later requests carry is ours, not a change), the first Contact,
// Event, WWW-Contact, User-Agent, Supported and Proxy-Require.
uint64_t registration_fingerprint(sip_message& request, const str& peer) {
    str from = sip_address_get_text(request.from);
    str to = sip_address_get_text(request.to);
    if (!str_is_empty(sip_address_get_tag(request.to))) {
        sip_address untagged = request.to;
        sip_address_clear_tag(untagged);
        to = sip_address_print(untagged);
    }
    str contact = raw_contact(request);
    str event = header(request, "Event", "o"), www = header(request, "WWW-Contact"),
        agent = header(request, "User-Agent"), supported = header(request, "Supported", "k"),
        proxy_require = header(request, "Proxy-Require");
    return text_hash(
        {&peer, &from, &to, &contact, &event, &www, &agent, &supported, &proxy_require});
}

registrar_waiting& waiting_of(registrar_dialog& d) {
    if (!d.waiting) d.waiting = std::make_unique<registrar_waiting>();
    return *d.waiting;
}

void drop_waiting_when_empty(registrar_dialog& d) {
    if (d.waiting && d.waiting->held.empty() && d.waiting->awaiting.empty()) d.waiting.reset();
}

typedef registrar_dialog::answer_state answer_state;

// What became of a request: waiting (held for the policy or handed to the
// control half), granted or refused.
answer_state process_register_request(registrar_dialog& d, sip_message& request);

// The answer to the dialog's last REGISTER over UDP, for its
// retransmissions.
void note_answer(registrar_dialog& d, uint32_t cseq, answer_state state) {
    if (d.last_state != answer_state::none && cseq == d.last_cseq) d.last_state = state;
}

// A REGISTER over UDP that repeats the dialog's last one (RFC 3261
// §17.2.2): true when it was dropped, as the first still waits, or granted
// again. Otherwise it becomes the last one.
bool absorbed_retransmission(registrar_dialog& d, sip_message& request) {
    if (!is_register(request) || !transport_is_udp(request.transport) || request.via.empty())
        return false;
    uint64_t transaction = server_transaction_id(request);
    bool repeated = request.cseq == d.last_cseq && transaction == d.last_transaction;
    if (repeated && (d.last_state == answer_state::waiting ||
                     d.last_state == answer_state::granted)) {
        if (log_enabled(LOG_SIP, 7))
            log_format(LOG_SIP, 7, "SIP: Repeated %s of %s from %s", request.method,
                       request.call_id, print_adr_port(request.source));
        if (d.last_state == answer_state::granted) send_granted(d, request, d.granted);
        return true;
    }
    d.last_cseq = request.cseq;
    d.last_transaction = transaction;
    d.last_state = answer_state::waiting;
    return false;
}

}  // namespace

int requested_expiry(sip_message& request) {
    str text = contact_param(request, "expires");
    if (str_is_empty(text)) text = trim_blanks(request.expires);
    if (str_is_empty(text)) return 3600;
    if (!str_is_number(text) || str_length(text) > 9) return -1;
    return str_to_int(text);
}

int reg_ins_size() {
    return int(reg_ins.size());
}

int ipadr2regs_size() {
    return int(ipadr2regs.size());
}

str reg_ins_info() {
    mutex_lock(srv_run_mutex, "reg_ins_info", 1);
    std::vector<const registrar_dialog*> dialogs;
    dialogs.reserve(reg_ins.size());
    for (auto& [call_id, d] : reg_ins)
        dialogs.push_back(d.get());
    std::sort(dialogs.begin(), dialogs.end(),
              [](const registrar_dialog* a, const registrar_dialog* b) {
                  return str_less(a->call_id, b->call_id);
              });
    str out;
    for (const registrar_dialog* d : dialogs) {
        int64_t left = timeout_is_armed(d->expiry) ? timeout_remaining_seconds(d->expiry) : 0;
        if (!str_is_empty(out)) str_append_cstr(out, "\r\n");
        str_append(out, str_format("%s %s %s %s %d %s", d->call_id, d->event, peer_key(*d),
                                   d->contact, int(left < 0 ? 0 : left), d->user_agent));
    }
    mutex_unlock(srv_run_mutex, "reg_ins_info", 2);
    return out;
}

registrar_dialog* find_registrar_dialog(const str& call_id) {
    auto it = reg_ins.find(call_id);
    return it == reg_ins.end() ? nullptr : it->second.get();
}

std::vector<sip_address> registrar_route_set(const registrar_dialog& d) {
    std::vector<sip_address> route;
    if (str_is_empty(d.contact)) return route;
    route.reserve(d.hops.size() + 1);
    for (const str& hop : d.hops)
        route.emplace_back(hop);
    route.emplace_back(d.contact);
    return route;
}

limit_report registrar_source_limit("Registrar: Too many registrations under way from one address");
limit_report registrar_total_limit("Registrar: Too many registrations under way");
limit_report registrar_stateless_challenges("Registrar: Under load, new registrations are challenged without state");

namespace {

// The realm of a stateless challenge: the From host, as the control half's
// policy names it for an extension.
str stateless_realm(sip_message& request) {
    return str_lower(uri_host(sip_address_uri(request.from)));
}

void answer_unavailable(sip_message& request) {
    sip_message response(503, str("Service Unavailable"), request);
    if (str_is_empty(sip_address_get_tag(response.to)))
        sip_address_set_tag(response.to, random_token(10));
    sip_message_add_header(response, str("Retry-After"), str_from_int(retry_after_seconds));
    add_agent_header(response);
    send_packet(response);
}

// Whether a new dialog from the source may be made now: a source past its
// share is dropped without an answer (an answer would only feed the flood),
// and past the totals the request gets 503 with Retry-After.
bool admit_new_dialog(sip_message& request) {
    const str& ip = request.source.ip;
    if (count_of(unbound_by_source, ip) >= max_unbound_per_source ||
        count_of(policy_by_source, ip) >= max_policy_per_source) {
        note_limit_reached(registrar_source_limit, LOG_SIP,
                           str_format("%s from %s", request.method, print_adr_port(request.source)));
        return false;
    }
    if (unbound_total >= max_unbound || policy_total >= max_policy_total) {
        note_limit_reached(registrar_total_limit, LOG_SIP,
                           str_format("%s from %s", request.method, print_adr_port(request.source)));
        answer_unavailable(request);
        return false;
    }
    return true;
}

// Under load, the first REGISTER of a Call-ID draws a challenge that keeps
// no state; the one that answers it with a valid stateless nonce gets its
// dialog (whether the load has passed by then or not), which takes that
// nonce as one it issued. True when the request was answered here.
bool challenged_without_state(sip_message& request, str& answered_nonce) {
    if (!is_register(request)) return false;
    const str& ip = request.source.ip;
    str nonce = authorization_nonce(request);
    if (!str_is_empty(nonce) &&
        is_stateless_nonce(nonce, ip, request.call_id, stateless_nonce_seconds)) {
        answered_nonce = nonce;
        return false;
    }
    bool loaded = count_of(unbound_by_source, ip) >= pressure_per_source ||
                  unbound_total >= pressure_total || policy_total >= pressure_policy_total;
    if (!loaded) return false;
    note_limit_reached(registrar_stateless_challenges, LOG_SIP,
                       str_format("%s from %s", request.method, print_adr_port(request.source)));
    send_stateless_challenge(request, stateless_realm(request));
    return true;
}

}  // namespace

registrar_dialog* registrar_dialog_of(sip_message& request) {
    mutex_must_own(srv_run_mutex, "registrar_dialog_of", 1);
    if (registrar_dialog* d = find_registrar_dialog(request.call_id)) return d;
    str answered_nonce;
    if (challenged_without_state(request, answered_nonce)) return nullptr;
    if (!admit_new_dialog(request)) return nullptr;
    auto source = unbound_by_source.find(request.source.ip);
    if (source == unbound_by_source.end())
        source = unbound_by_source.emplace(kept(request.source.ip), 0).first;
    source->second++;
    unbound_total++;
    auto it = reg_ins.try_emplace(kept(request.call_id), std::make_unique<registrar_dialog>()).first;
    registrar_dialog& d = *it->second;
    d.counted_unbound = true;
    d.call_id = it->first;
    str parameters;
    event_parts(request, d.event, parameters);
    d.event = kept(d.event);
    sip_address ours = request.to;
    if (str_is_empty(sip_address_get_tag(ours))) sip_address_set_tag(ours, random_token(10));
    d.from = kept(sip_address_get_text(ours));
    str tag = sip_address_get_tag(ours);
    int at = str_find_last(d.from, tag);
    d.tag = at < 0 ? kept(tag) : str_substr(d.from, at, str_length(tag));
    d.to = kept(sip_address_get_text(request.from));
    d.source = request.source;
    d.transport = request.transport;
    d.connection = request.connection;
    if (!str_is_empty(answered_nonce)) {
        // Its answer was made for the realm of the stateless challenge,
        // which the policy may name otherwise.
        d.stateless_nonce = kept(answered_nonce);
        d.stateless_realm = kept(stateless_realm(request));
        d.nonces.nonces.insert(d.stateless_nonce);
    }
    arm_expiry(d, unbound_dialog_seconds);
    return &d;
}

void handle_register_request(registrar_dialog& d, sip_message& request) {
    mutex_must_own(srv_run_mutex, "handle_register_request", 1);
    if (absorbed_retransmission(d, request)) return;
    uint32_t cseq = request.cseq;
    note_answer(d, cseq, process_register_request(d, request));
}

namespace {

answer_state process_register_request(registrar_dialog& d, sip_message& request) {
    str peer = request_peer(request);
    if (!d.policy_received) {
        if (!d.policy_requested) {
            d.policy_requested = true;
            d.counted_policy = true;
            policy_total++;
            auto it = policy_by_source.find(d.source.ip);
            if (it == policy_by_source.end())
                it = policy_by_source.emplace(kept(d.source.ip), 0).first;
            it->second++;
            srv_post_get_register_policy(d.call_id, peer, sip_address_print(request.from),
                                         sip_address_print(request.to));
        }
        std::vector<sip_message>& held = waiting_of(d).held;
        held.push_back(std::move(request));
        if (held.size() > max_held_requests) {
            log_format(LOG_SIP, 4, "Security has %d pending packets", int(held.size()));
            held.erase(held.begin());
        }
        return answer_state::waiting;
    }
    if (refuse(d, request, peer, raw_contact(request))) return answer_state::refused;
    int expiry = requested_expiry(request);
    if (expiry < 0) {
        send_answer(d, request, 400, str("Bad Expires"));
        return answer_state::refused;
    }
    mail_address_change(d, request);
    uint64_t fingerprint = registration_fingerprint(request, peer);
    if (d.registered && expiry > 0 && d.granted > 0 && timeout_is_armed(d.expiry) &&
        fingerprint == d.granted_fingerprint) {
        srv_post_rru(d.call_id, request.cseq, str_from_int(expiry), first_body(request));
        d.connection = request.connection;
        arm_expiry(d, d.granted + expiry_grace_seconds);
        send_granted(d, request, d.granted);
        return answer_state::granted;
    }
    srv_post_register_request(request_values(request, peer, expiry));
    // The request is not used after this call: the dialog takes it over.
    uint32_t cseq = request.cseq;
    waiting_of(d).awaiting.insert_or_assign(
        cseq, registrar_waiting::handed{std::move(request), fingerprint});
    return answer_state::waiting;
}

}  // namespace

void register_response(registrar_dialog& d, uint32_t cseq, int code, const str& explanation,
                       int expiry) {
    mutex_must_own(srv_run_mutex, "register_response", 1);
    auto* awaiting = d.waiting ? &d.waiting->awaiting : nullptr;
    auto it = awaiting ? awaiting->find(cseq) : decltype(awaiting->find(cseq))();
    if (!awaiting || it == awaiting->end()) {
        log_format(LOG_SIP, 4, "RegisterResponse %d not found", int(cseq));
        return;
    }
    auto node = awaiting->extract(it);
    drop_waiting_when_empty(d);
    sip_message& request = node.mapped().request;
    if (code > 299) {
        sip_message response = answer(d, request, code, explanation);
        // 423 carries the least expiry the registrar grants, which the
        // device may ask for at once.
        if (code == 423)
            sip_message_add_header(response, str("Min-Expires"), str_from_int(expiry));
        else if (code >= 400 && code <= 499)
            sip_message_add_header(response, str("Retry-After"), str("3600"));
        send_packet(response);
        note_answer(d, cseq, answer_state::refused);
        return;
    }
    if (expiry < 0) expiry = 0;
    // Every binding of the address of record goes with "Contact: *"; a
    // Contact bound under another Call-ID is this request's binding now
    // (RFC 3261 10.3 step 7), so its older dialog goes.
    if (is_register(request)) {
        bool clear_all = asks_to_clear(request);
        std::vector<str> targets;
        if (!clear_all)
            for (sip_address& c : request.contact)
                targets.push_back(uri_print(sip_address_uri(c)));
        for (registrar_dialog* other : bindings_of(aor_of(request.to), d)) {
            if (!clear_all) {
                const str& target = other->contact_target;
                if (std::none_of(targets.begin(), targets.end(),
                                 [&](const str& t) { return str_equals(t, target); }))
                    continue;
            }
            str call_id = other->call_id;
            remove_registrar_dialog(call_id);
        }
    }
    send_granted(d, request, expiry);
    if (expiry == 0) {
        // The binding ends; RegisterExpires follows even for a binding the
        // control half has just deleted, which it ignores.
        d.registered = true;
        remove_registrar_dialog(d.call_id);
        return;
    }
    uncount_unbound(d);
    learn_binding(d, request);
    d.registered = true;
    d.granted = expiry;
    note_answer(d, cseq, answer_state::granted);
    d.granted_fingerprint = node.mapped().fingerprint;
    d.binding_order = ++bindings_stored;
    ipadr2regs.emplace(d.peer, d.call_id);
    if (!str_is_empty(d.aor)) aor2regs.emplace(d.aor, d.call_id);
    arm_expiry(d, expiry + expiry_grace_seconds);
}

void set_register_policy(registrar_dialog& d, bool found, uint32_t domain, const str& trusted,
                         const str& realm, const str& username, const str& password) {
    mutex_must_own(srv_run_mutex, "set_register_policy", 1);
    d.policy_received = true;
    uncount_policy(d);
    d.found = found;
    d.domain_id = domain;
    if (found) {
        d.trusted = kept(trusted);
        d.realm = kept(realm);
        d.username = kept(username);
        d.password = kept(password);
        if (d.registered) pack_texts(d);
    }
    if (!d.waiting) return;
    std::vector<sip_message> held;
    held.swap(d.waiting->held);
    drop_waiting_when_empty(d);
    str call_id = d.call_id;
    for (sip_message& request : held) {
        // A held request's answer may end the dialog.
        registrar_dialog* still = find_registrar_dialog(call_id);
        if (!still) return;
        uint32_t cseq = request.cseq;
        note_answer(*still, cseq, process_register_request(*still, request));
    }
}

void set_registrar_password(const str& call_id, const str& password) {
    mutex_must_own(srv_run_mutex, "set_registrar_password", 1);
    registrar_dialog* d = find_registrar_dialog(call_id);
    if (!d) return;
    d->password = kept(password);
    // The old password leaves the packed texts too.
    if (d->registered) pack_texts(*d);
    d->unchecked_passes = 0;
}

void remove_registrar_dialog(const str& call_id) {
    auto it = reg_ins.find(call_id);
    if (it == reg_ins.end()) return;
    // Out of the map, and alive until the end of this call.
    std::unique_ptr<registrar_dialog> gone = std::move(it->second);
    reg_ins.erase(it);
    registrar_dialog& d = *gone;
    uncount_unbound(d);
    uncount_policy(d);
    clear(d.expiry);
    delete_registrar_cseqs(d);
    if (!d.registered) return;
    drop_from_address_index(d);
    srv_post_register_expires(d.call_id);
}

void clear_registrar_dialogs() {
    for (auto& [call_id, d] : reg_ins)
        clear(d->expiry);
    reg_ins.clear();
    ipadr2regs.clear();
    aor2regs.clear();
    unbound_by_source.clear();
    unbound_total = 0;
    policy_by_source.clear();
    policy_total = 0;
    // The CSeq store keeps the dialogs' entries: a device that comes back
    // with the same dialog counts on from them.
    forget_registrar_requests();
}

void registrar_connection_closed(const str& connection) {
    mutex_must_own(srv_run_mutex, "registrar_connection_closed", 1);
    std::vector<str> gone;
    for (auto& [call_id, d] : reg_ins)
        if (d->registered && str_equals(d->connection, connection)) gone.push_back(call_id);
    for (const str& call_id : gone) {
        log_format(LOG_SIP, 5, "Registration %s closed connection, removing it", call_id);
        remove_registrar_dialog(call_id);
    }
}
