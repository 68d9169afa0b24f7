// The registrar of the server half: its dialogs by Call-ID and by source,
// the policy and Digest checks of REGISTER and SUBSCRIBE, the RRU test, the
// control half's answers and the expiry of bindings.
#include "sip/registrar/registrar_dialog.h"

#include "base/format.h"
#include "base/keywords.h"
#include "base/log.h"
#include "base/mutex.h"
#include "base/random.h"
#include "crypto/md5.h"
#include "link/message_post.h"
#include "link/registrar_post.h"
#include "net/black_white.h"
#include "net/run_locks.h"
#include "names/char_classes.h"
#include "sip/registrar/registrar_send.h"
#include "sip/sip_figures.h"
#include "sip/sip_transport.h"

registrar_dialog_map reg_ins;
std::multimap<str, str, str_less_fn> ipadr2regs;

namespace {

// More held requests than this drop the oldest.
const size_t max_held_requests = 10;
// The control half keeps a binding this much longer than it granted.
const int expiry_grace_seconds = 15;
// A dialog that never gets a binding is forgotten after this: it only
// holds the policy and nonces of an attempt.
const int unbound_dialog_seconds = 64;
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

sip_address kept(sip_address& a) {
    return sip_address(kept(sip_address_get_text(a)));
}

// A kept text equal to one the dialog already keeps shares that one's block.
str kept_like(const str& value, const str& same) {
    return str_equals(value, same) ? same : kept(value);
}

bool is_register(const sip_message& m) {
    return str_equals_cstr(m.method, "REGISTER");
}

str peer_key(const registrar_dialog& d) {
    return print_transport_adr_port(d.transport.code, d.source);
}

str request_peer(const sip_message& m) {
    return print_transport_adr_port(m.transport.code, m.source);
}

str first_contact_text(sip_message& m) {
    return m.contact.empty() ? str() : sip_address_print(m.contact.front());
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

void drop_from_address_index(const registrar_dialog& d) {
    auto range = ipadr2regs.equal_range(peer_key(d));
    for (auto it = range.first; it != range.second; ++it)
        if (str_equals(it->second, d.call_id)) {
            ipadr2regs.erase(it);
            return;
        }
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
    sip_message_add_header(response, kw_user_agent, get_user_agent());
    return response;
}

void send_answer(registrar_dialog& d, sip_message& request, int code, const str& reason) {
    sip_message response = answer(d, request, code, reason);
    send_packet(response);
}

// The positive answer: every Contact with the granted expiry (RFC 3261
// §10.3 step 8), and the Expires header.
void send_granted(registrar_dialog& d, sip_message& request, int expiry) {
    sip_message response = answer(d, request, 200, kw_ok);
    str seconds = str_from_int(expiry);
    if (is_register(request)) {
        for (sip_address& c : request.contact) {
            if (!c.needs_print && str_equals_cstr(c.text, "*")) continue;
            sip_address granted = c;
            sip_address_replace_param(granted, kw_expires, seconds);
            response.contact.push_back(granted);
        }
    }
    response.expires = seconds;
    send_packet(response);
}

// The route set (RFC 3327 for REGISTER: the Path headers; RFC 6665 for
// SUBSCRIBE: the Record-Route headers), then the Contact as target.
void learn_binding(registrar_dialog& d, sip_message& request) {
    if (d.registered) drop_from_address_index(d);
    d.route_set.clear();
    std::vector<sip_address>& hops = is_register(request) ? request.path : request.record_route;
    for (sip_address& hop : hops)
        d.route_set.push_back(kept(hop));
    d.contact = kept_like(first_contact_text(request), d.checked_contact);
    if (!request.contact.empty())
        d.route_set.emplace_back(
            kept_like(sip_address_get_text(request.contact.front()), d.contact));
    d.user_agent = kept(header(request, "User-Agent"));
    d.connection = request.connection;
    d.source = request.source;
    d.transport = request.transport;
    d.to = kept_like(sip_address_get_text(request.from), d.to);
    // A flow: the device asked for one (RFC 5626), or it sits behind a NAT
    // that the UDP source shows. Behind proxies the source is the nearest
    // proxy's, and the route set they gave leads (RFC 3327).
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
    d.flow = hops.empty() && (asked || natted);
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

// The policy and Digest checks; true when the request was answered.
bool refuse(registrar_dialog& d, sip_message& request) {
    if (!d.found) {
        send_answer(d, request, 404, kw_not_found);
        return true;
    }
    str peer = request_peer(request);
    str contact = first_contact_text(request);
    // A request from another place, or that moves the binding, proves the
    // password again.
    if (!str_equals(peer, d.checked_peer) || !str_equals(contact, d.checked_contact))
        d.unchecked_passes = 0;
    if (d.unchecked_passes > 0) {
        if (check_trusted_source(request, d.trusted)) return true;
        d.unchecked_passes--;
        return false;
    }
    digest_verdict verdict = registrar_check_request(d, request);
    account(request, verdict);
    if (verdict != digest_verdict::passed) return true;
    d.unchecked_passes = int(random_range(unchecked_low, unchecked_high));
    d.checked_peer = kept(peer);
    d.checked_contact = kept(contact);
    return false;
}

register_request_values request_values(sip_message& request, int expiry) {
    register_request_values v;
    v.transport = request_peer(request);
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

}  // namespace

int requested_expiry(sip_message& request) {
    str text = contact_param(request, "expires");
    if (str_is_empty(text)) text = trim_blanks(request.expires);
    if (str_is_empty(text)) return 3600;
    if (!str_is_number(text) || str_length(text) > 9) return -1;
    return str_to_int(text);
}

str registration_fingerprint(sip_message& request) {
    register_request_values v = request_values(request, 0);
    // The To tag that a dialog's later requests carry is ours, not a change.
    sip_address to = request.to;
    sip_address_clear_tag(to);
    v.to = sip_address_print(to);
    str out;
    for (const str* piece : {&v.transport, &v.from, &v.to, &v.contact, &v.event, &v.parameters,
                             &v.instance, &v.www, &v.user_agent, &v.supported, &v.proxy_require}) {
        str_append(out, *piece);
        str_append_char(out, '\n');
    }
    return out;
}

int reg_ins_size() {
    return int(reg_ins.size());
}

int ipadr2regs_size() {
    return int(ipadr2regs.size());
}

str reg_ins_info() {
    mutex_lock(srv_run_mutex, "reg_ins_info", 1);
    str out;
    for (auto& [call_id, d] : reg_ins) {
        int64_t left = timeout_is_armed(d->expiry) ? timeout_remaining_seconds(d->expiry) : 0;
        if (!str_is_empty(out)) str_append_cstr(out, "\r\n");
        str_append(out, str_format("%s %s %s %s %d %s", call_id, d->event, peer_key(*d), d->contact,
                                   int(left < 0 ? 0 : left), d->user_agent));
    }
    mutex_unlock(srv_run_mutex, "reg_ins_info", 2);
    return out;
}

registrar_dialog* find_registrar_dialog(const str& call_id) {
    auto it = reg_ins.find(call_id);
    return it == reg_ins.end() ? nullptr : it->second.get();
}

registrar_dialog& registrar_dialog_of(sip_message& request) {
    mutex_must_own(srv_run_mutex, "registrar_dialog_of", 1);
    if (registrar_dialog* d = find_registrar_dialog(request.call_id)) return *d;
    auto d = std::make_unique<registrar_dialog>();
    d->call_id = kept(request.call_id);
    event_parts(request, d->event, d->parameters);
    d->event = kept(d->event);
    d->parameters = kept(d->parameters);
    sip_address ours = request.to;
    if (str_is_empty(sip_address_get_tag(ours))) sip_address_set_tag(ours, random_token(10));
    d->from = kept(sip_address_get_text(ours));
    str tag = sip_address_get_tag(ours);
    int at = str_find_last(d->from, tag);
    d->tag = at < 0 ? kept(tag) : str_substr(d->from, at, str_length(tag));
    d->to = kept(sip_address_get_text(request.from));
    d->source = request.source;
    d->transport = request.transport;
    d->connection = request.connection;
    registrar_dialog& dialog = *d;
    reg_ins[d->call_id] = std::move(d);
    arm_expiry(dialog, unbound_dialog_seconds);
    return dialog;
}

void handle_register_request(registrar_dialog& d, sip_message& request) {
    mutex_must_own(srv_run_mutex, "handle_register_request", 1);
    if (!d.policy_received) {
        if (!d.policy_requested) {
            d.policy_requested = true;
            srv_post_get_register_policy(d.call_id, request_peer(request),
                                         sip_address_print(request.from),
                                         sip_address_print(request.to));
        }
        d.held.push_back(std::move(request));
        if (d.held.size() > max_held_requests) {
            log_format(LOG_SIP, 4, "Security has %d pending packets", int(d.held.size()));
            d.held.erase(d.held.begin());
        }
        return;
    }
    if (refuse(d, request)) return;
    int expiry = requested_expiry(request);
    if (expiry < 0) {
        send_answer(d, request, 400, str("Bad Expires"));
        return;
    }
    mail_address_change(d, request);
    if (d.registered && expiry > 0 && d.granted > 0 && timeout_is_armed(d.expiry) &&
        str_equals(md5(registration_fingerprint(request)), d.granted_fingerprint)) {
        srv_post_rru(d.call_id, request.cseq, str_from_int(expiry), first_body(request));
        d.connection = request.connection;
        arm_expiry(d, d.granted + expiry_grace_seconds);
        send_granted(d, request, d.granted);
        return;
    }
    srv_post_register_request(request_values(request, expiry));
    // The request is not used after this call: the dialog takes it over.
    d.awaiting.insert_or_assign(request.cseq, std::move(request));
}

void register_response(registrar_dialog& d, uint32_t cseq, int code, const str& explanation,
                       int expiry) {
    mutex_must_own(srv_run_mutex, "register_response", 1);
    auto it = d.awaiting.find(cseq);
    if (it == d.awaiting.end()) {
        log_format(LOG_SIP, 4, "RegisterResponse %d not found", int(cseq));
        return;
    }
    auto node = d.awaiting.extract(it);
    sip_message& request = node.mapped();
    if (code > 299) {
        sip_message response = answer(d, request, code, explanation);
        if (code >= 400 && code <= 499) sip_message_add_header(response, str("Retry-After"), str("3600"));
        send_packet(response);
        return;
    }
    if (expiry < 0) expiry = 0;
    send_granted(d, request, expiry);
    if (expiry == 0) {
        // The binding ends; RegisterExpires follows even for a binding the
        // control half has just deleted, which it ignores.
        d.registered = true;
        remove_registrar_dialog(d.call_id);
        return;
    }
    learn_binding(d, request);
    d.registered = true;
    d.granted = expiry;
    d.granted_fingerprint = md5(registration_fingerprint(request));
    ipadr2regs.emplace(kept_like(peer_key(d), d.checked_peer), d.call_id);
    arm_expiry(d, expiry + expiry_grace_seconds);
}

void set_register_policy(registrar_dialog& d, bool found, uint32_t domain, const str& trusted,
                         const str& realm, const str& username, const str& password) {
    mutex_must_own(srv_run_mutex, "set_register_policy", 1);
    d.policy_received = true;
    d.found = found;
    d.domain_id = domain;
    if (found) {
        d.trusted = kept(trusted);
        d.realm = kept(realm);
        d.username = kept(username);
        d.password = kept(password);
    }
    std::vector<sip_message> held;
    held.swap(d.held);
    str call_id = d.call_id;
    for (sip_message& request : held) {
        // A held request's answer may end the dialog.
        registrar_dialog* still = find_registrar_dialog(call_id);
        if (!still) return;
        handle_register_request(*still, request);
    }
}

void set_registrar_password(const str& call_id, const str& password) {
    mutex_must_own(srv_run_mutex, "set_registrar_password", 1);
    registrar_dialog* d = find_registrar_dialog(call_id);
    if (!d) return;
    d->password = kept(password);
    d->unchecked_passes = 0;
}

void remove_registrar_dialog(const str& call_id) {
    auto it = reg_ins.find(call_id);
    if (it == reg_ins.end()) return;
    std::unique_ptr<registrar_dialog> d = std::move(it->second);
    reg_ins.erase(it);
    clear(d->expiry);
    delete_registrar_cseqs(*d);
    if (!d->registered) return;
    drop_from_address_index(*d);
    srv_post_register_expires(d->call_id);
}

void clear_registrar_dialogs() {
    for (auto& [call_id, d] : reg_ins)
        clear(d->expiry);
    reg_ins.clear();
    ipadr2regs.clear();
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
