// The registrar's own requests towards registered devices: NOTIFY and the
// control half's messages, routed over the dialog's route set, and their
// responses.
#include "sip/registrar/registrar_send.h"

#include <deque>
#include <memory>

#include "base/format.h"
#include "base/keywords.h"
#include "base/log.h"
#include "base/mutex.h"
#include "base/random.h"
#include "link/message_post.h"
#include "net/run_locks.h"
#include "names/char_classes.h"
#include "sip/registrar/registrar_dialog.h"
#include "sip/sip_message.h"
#include "sip/sip_transport.h"
#include "sip/transaction/cseq_store.h"
#include "sip/transport/sip_connection.h"

namespace {

// Requests sent and not yet answered finally. Without an answer an entry
// leaves when this many newer ones came after it.
const size_t max_waiting_requests = 1024;

struct sent_request {
    str method;
    str dialog;      // the registrar dialog's Call-ID
    bool own_event;  // a NOTIFY of the dialog's own subscription
    // The request's CSeq store entry, and whether it was made for this
    // request alone and goes when it is answered.
    str call_id, tag;
    bool own_entry;
};

std::map<str, sent_request, str_less_fn> waiting;
std::deque<str> waiting_order;

str waiting_key(const str& call_id, uint32_t cseq) {
    str key = call_id;
    str_append_char(key, ' ');
    str_append(key, str_from_unsigned(cseq));
    return key;
}

void drop_entry(const sent_request& sent) {
    if (sent.own_entry) cseq_delete(sent.call_id, sent.tag);
}

void remember(sip_message& request, const registrar_dialog& d, bool own_event, bool own_entry) {
    str key = waiting_key(request.call_id, request.cseq);
    sent_request sent{request.method, d.call_id, own_event, request.call_id,
                      sip_address_get_tag(request.from), own_entry};
    if (waiting.emplace(key, sent).second) waiting_order.push_back(key);
    while (waiting_order.size() > max_waiting_requests) {
        auto it = waiting.find(waiting_order.front());
        if (it != waiting.end()) {
            drop_entry(it->second);
            waiting.erase(it);
        }
        waiting_order.pop_front();
    }
}

void forget(const str& key) {
    waiting.erase(key);
    for (auto it = waiting_order.begin(); it != waiting_order.end(); ++it)
        if (str_equals(*it, key)) {
            waiting_order.erase(it);
            return;
        }
}

// Numbers the request from the CSeq store entry of its Call-ID and From tag
// before it goes to the transactions (which then keep the number), so that
// an answer they make at once, for a request that cannot be sent, finds it
// remembered. True when the entry was made for this request.
bool number_request(sip_message& request) {
    size_t entries = cseq_store.size();
    request.cseq = 0;
    cseq_number_request(request);
    return cseq_store.size() > entries;
}

// The per-event Call-ID: made at first use and kept with the dialog.
str event_call_id(registrar_dialog& d, const str& event) {
    if (!d.event_call_ids) d.event_call_ids = std::make_unique<std::map<str, str, str_less_fn>>();
    auto it = d.event_call_ids->find(event);
    if (it != d.event_call_ids->end()) return it->second;
    str call_id = random_token(8);
    str_append_cstr(call_id, "@pbx");
    (*d.event_call_ids)[str(str_data(event), str_length(event))] = call_id;
    return call_id;
}

// Contact with the placeholders of the socket it leaves on, Content-Type,
// body and, for a multipart body, MIME-Version.
void add_contact_and_body(sip_message& request, const str& content_type, const str& body) {
    request.contact.emplace_back(str("<sip:{x-pre-adr}:{x-pre-port};transport={x-pre-trans}>"));
    request.content_type = content_type;
    if (!str_is_empty(body)) request.bodies.push_back(body);
    str media = str_lower(trim_blanks(str_field(content_type, 0, ';')));
    if (str_equals_cstr(media, "multipart/mixed"))
        sip_message_add_header(request, str("MIME-Version"), str("1.0"));
}

// A flow over TCP or TLS lasts as long as its connection: once that is
// gone the Contact is the target again.
str flow_proxy(const registrar_dialog& d) {
    if (!d.flow) return str();
    if (!transport_is_udp(d.transport) && !find_sip_connection(d.connection)) return str();
    return str_format("sip:%s:%d;transport=%s", print_ip_adr(d.source.ip, true), d.source.port,
                      transport_to_text(d.transport));
}

// A request numbered here: one that carries a number keeps it.
void send_routed(registrar_dialog& d, sip_message& request, bool own_event) {
    request.connection = d.connection;
    if (!route_request(request, registrar_route_set(d), flow_proxy(d), d.domain_id)) return;
    bool own_entry = request.cseq == 0 && number_request(request);
    remember(request, d, own_event, own_entry);
    send_packet(request);
}

}  // namespace

str registration_of_request(sip_message& request) {
    str peer = print_transport_adr_port(request.transport.code, request.source);
    str user = uri_user(sip_address_uri(request.from));
    str found;
    int matches = 0;
    uint64_t latest = 0;
    auto range = ipadr2regs.equal_range(peer);
    for (auto it = range.first; it != range.second; ++it) {
        registrar_dialog* d = find_registrar_dialog(it->second);
        if (!d) continue;
        sip_address to(d->to);
        if (!str_equals(uri_user(sip_address_uri(to)), user)) continue;
        matches++;
        // Of several, the binding stored last.
        if (matches > 1 && d->binding_order < latest) continue;
        found = d->call_id;
        latest = d->binding_order;
    }
    if (matches > 1)
        log_format(LOG_SIP, 4, "Cannot determine from what registration the request was sent");
    return found;
}

bool route_request(sip_message& request, std::vector<sip_address> route_set,
                   const str& flow_proxy, uint32_t domain) {
    request.domain_id = domain;
    if (route_set.empty()) {
        const char* line = "Empty Route set, not sending NOTIFY";
        log_format(LOG_SIP, 5, line);
        if (domain > 0 && log_enabled_domain(LOG_SIP, 5, int(domain)))
            log_add_message(LOG_SIP, 5, int(domain), str(line), str_empty);
        return false;
    }
    // RFC 3261 §12.2.1.1: a loose router first keeps the target as the
    // Request-URI; a strict one takes the Request-URI, and the target goes
    // last into the Route set.
    request.route.clear();
    if (uri_has_param(sip_address_uri(route_set.front()), "lr")) {
        request.request_uri = sip_address_uri(route_set.back());
        route_set.pop_back();
        request.route = route_set;
    } else {
        request.request_uri = sip_address_uri(route_set.front());
        request.route.assign(route_set.begin() + 1, route_set.end());
        request.strict_route = !request.route.empty();
    }
    if (!str_is_empty(flow_proxy)) {
        if (log_enabled(LOG_SIP, 9))
            log_format(LOG_SIP, 9, "Using outbound proxy %s because of flow-label", flow_proxy);
        request.outbound_proxy = flow_proxy;
    }
    return true;
}

void send_in_registrar_dialog(registrar_dialog& d, sip_message& request) {
    send_routed(d, request, false);
}

void send_via_registration(registrar_dialog& d, sip_message& request) {
    request.auth_user = d.username;
    request.auth_password = d.password;
    send_routed(d, request, false);
}

void notify_registrar_dialog(registrar_dialog& d, const str& event, const str& content_type,
                             const str& body) {
    mutex_must_own(srv_run_mutex, "notify_registrar_dialog", 1);
    bool own = str_equals(event, d.event);
    str call_id = own ? d.call_id : event_call_id(d, event);
    sip_message request(str("NOTIFY"), sip_address(d.from), sip_address(d.to), call_id, str());
    // The entry lives as long as the dialog, so that its NOTIFYs count on
    // across a restart (CSeqSet, CSeqLoad).
    cseq_create(call_id, d.tag, false);
    sip_message_add_header(request, kw_event, event);
    add_contact_and_body(request, content_type, body);
    if (own && timeout_is_armed(d.expiry) && d.registered) {
        int64_t left = timeout_remaining_seconds(d.expiry);
        str state(kw_active_expires);
        str_append(state, str_from_int(int(left < 0 ? 0 : left)));
        sip_message_add_header(request, str("Subscription-State"), state);
    } else {
        sip_message_add_header(request, str("Subscription-State"),
                               str("terminated;reason=noresource"));
        sip_address_clear_tag(request.to);
    }
    send_routed(d, request, own);
}

void request_to_registrar_dialog(registrar_dialog& d, const str& method, const str& to,
                                 const str& from, const str& call_id, const str& content_type,
                                 const str& body, const std::map<str, str, str_less_fn>& headers) {
    mutex_must_own(srv_run_mutex, "request_to_registrar_dialog", 1);
    sip_address from_address(from), to_address(to);
    if (str_is_empty(sip_address_get_tag(from_address)))
        sip_address_set_tag(from_address, str_from_unsigned(random_range(1, 0x7fffffff)));
    sip_message request(method, from_address, to_address, call_id, method);
    for (const auto& [name, value] : headers)
        sip_message_add_header(request, name, value);
    add_contact_and_body(request, content_type, body);
    send_in_registrar_dialog(d, request);
}

bool handle_registrar_response(sip_message& response) {
    mutex_must_own(srv_run_mutex, "handle_registrar_response", 1);
    str key = waiting_key(response.call_id, response.cseq);
    auto it = waiting.find(key);
    if (it == waiting.end() || !str_equals(it->second.method, response.cseq_method)) return false;
    sent_request sent = it->second;
    if (str_equals_cstr(sent.method, "MESSAGE")) srv_post_message_receipt(response.call_id);
    if (response.status < 200) return true;
    forget(key);
    drop_entry(sent);
    // RFC 6665 §4.2.2: a NOTIFY that finds no subscription, or gets no
    // answer at all, ends the subscription.
    bool gone = response.status == 481 || (response.local_response && response.status == 408);
    if (sent.own_event && gone) {
        if (log_enabled(LOG_SIP, 5))
            log_format(LOG_SIP, 5, "NOTIFY of %s answered %d: removing the subscription",
                       sent.dialog, response.status);
        remove_registrar_dialog(sent.dialog);
    }
    return true;
}

int registrar_requests_waiting() {
    return int(waiting.size());
}

void forget_registrar_requests() {
    for (const auto& entry : waiting)
        drop_entry(entry.second);
    waiting.clear();
    waiting_order.clear();
}

void delete_registrar_cseqs(const registrar_dialog& d) {
    cseq_delete(d.call_id, d.tag);
    if (!d.event_call_ids) return;
    for (const auto& [event, call_id] : *d.event_call_ids)
        cseq_delete(call_id, d.tag);
}
