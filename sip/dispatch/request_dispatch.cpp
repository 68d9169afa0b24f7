// Request dispatch: a new INVITE gets a call port, and a request of a call
// port's dialog goes to its port. Requests without a call port or dialog
// (RFC 3261 §8.2, §11.2, §12.2.2, RFC 3428): OPTIONS is answered with our
// capabilities, REGISTER and
// SUBSCRIBE go to the registrar, a MESSAGE from a registration or a trunk to
// the control half, requests inside a dialog that does not exist get 481, an
// ACK without a transaction is dropped, and methods the system does not serve
// get 501.
#include "sip/dispatch/request_dispatch.h"

#include <atomic>

#include "base/keywords.h"
#include "base/limit_report.h"
#include "base/log.h"
#include "base/mutex.h"
#include "base/random.h"
#include "link/dialog_messages.h"
#include "link/message_post.h"
#include "link/srv_registry.h"
#include "names/char_classes.h"
#include "net/ip_address.h"
#include "net/run_locks.h"
#include "sip/callport/call_port.h"
#include "sip/callport/call_port_hooks.h"
#include "sip/callport/port_incoming.h"
#include "sip/callport/port_life.h"
#include "sip/callport/port_requests.h"
#include "sip/callport/port_responses.h"
#include "sip/callport/port_routes.h"
#include "sip/callport/port_webrtc.h"
#include "sip/registrar/pnp_answer.h"
#include "sip/registrar/registrar_dialog.h"
#include "sip/registrar/registrar_send.h"
#include "sip/rtp_thread.h"
#include "sip/sip_message.h"
#include "sip/sip_transport.h"
#include "sip/trunk/trunk_identify.h"

limit_report calls_per_source_limit("SIP: Too many calls from one address");

namespace {

// Methods that only make sense inside a dialog or transaction.
const char* const dialog_methods[] = {"BYE", "INFO", "UPDATE", "PRACK", "REFER", "NOTIFY", "CANCEL"};

bool is_method(const sip_message& m, const char* name) {
    return str_equals_cstr(m.method, name);
}

uint64_t tag_salt() {
    static const uint64_t salt = [] {
        uint64_t s;
        random_fill(&s, sizeof s);
        return s;
    }();
    return salt;
}

void mix(uint64_t& h, const str& text) {
    const unsigned char* d = (const unsigned char*)str_data(text);
    for (int i = 0, n = str_length(text); i < n; i++) {
        h ^= d[i];
        h *= 0x100000001b3ull;
    }
    h ^= 0xff;
    h *= 0x100000001b3ull;
}

// FNV-1a over the request's transaction and a secret of this process, so a
// retransmission gets the tag its first copy got.
str stateless_tag(sip_message& request) {
    uint64_t h = 0xcbf29ce484222325ull ^ tag_salt();
    mix(h, request.call_id);
    mix(h, sip_address_get_tag(request.from));
    mix(h, str_from_unsigned(request.cseq));
    static const char digits[] = "0123456789abcdef";
    char text[16];
    for (int i = 15; i >= 0; i--, h >>= 4)
        text[i] = digits[h & 15];
    return str(text, 16);
}

bool has_to_tag(sip_message& request) {
    return !str_is_empty(sip_address_get_tag(request.to));
}

// REGISTER and SUBSCRIBE outside a call: the registrar, or for the event
// "ua-profile" the plug-and-play answer. A SUBSCRIBE inside a dialog we do
// not know gets 481 (RFC 6665 §4.2.1.2).
void to_registrar(sip_message& request) {
    bool subscribe = is_method(request, "SUBSCRIBE");
    if (subscribe) {
        str event = sip_message_get_header(request, "Event", "o");
        str package = str_lower(trim_blanks(str_field(event, 0, ';')));
        if (str_equals_cstr(package, "ua-profile")) {
            answer_ua_profile(request);
            return;
        }
        if (has_to_tag(request) && !find_registrar_dialog(request.call_id)) {
            answer_stateless(request, 481, "Call/Transaction Does Not Exist");
            return;
        }
    }
    // Without a dialog the registrar has answered or dropped the request.
    registrar_dialog* dialog = registrar_dialog_of(request);
    if (!dialog) return;
    handle_register_request(*dialog, request);
}

// RFC 3428: a MESSAGE is taken when it comes from a registration, or from
// a trunk once it passes the trunk's Digest check; the control half gets
// its texts and the sender 200.
// A trunk's MESSAGE names the trunk, so that the control half checks its
// sender as it checks the caller of a call from that trunk.
void receive_message(sip_message& request) {
    str id = registration_of_request(request);
    str trunk;
    if (str_is_empty(id)) {
        trunk = identify_trunk(request);
        if (str_is_empty(trunk)) {
            answer_stateless(request, 403, "Forbidden");
            return;
        }
        if (authenticate_trunk_request(request)) return;
    }
    srv_post_message(sip_address_print(request.from), sip_address_print(request.to),
                     request.content_type, request.bodies.empty() ? str() : request.bodies.front(),
                     sip_message_get_header(request, "Subject", "s"), id, trunk,
                     str_is_empty(trunk) ? str() : uri_print(request.request_uri),
                     str_is_empty(trunk) ? str() : sip_message_get_header(request, "P-Asserted-Identity"));
    answer_stateless(request, 200, "Ok");
}

str vq_report(call_port& port) {
    return call_port_hooks.build_vq_session_report ? call_port_hooks.build_vq_session_report(port)
                                                   : str();
}

// A UDP request whose source is not the sent-by of its top Via came through
// a NAT: the port's requests go back to the source.
bool came_through_nat(sip_message& request) {
    if (request.transport.code != 1 || request.via.empty()) return false;
    str& via = request.via.front();
    int semicolon = str_find(via, str(";"));
    str head = semicolon < 0 ? via : str_left(via, semicolon);
    str sent_by = trim_blanks(str_rest_set(trim_blanks(head), 1, str_whitespace));
    str host = get_host_part(sent_by);
    str port_text = get_port_part(sent_by);
    int port = str_is_empty(port_text) ? 5060 : str_to_int(port_text);
    return !str_equals_nocase(host, print_ip_adr(request.source.ip, false)) ||
           port != request.source.port;
}

// A request of a port's dialog. After a BYE, or the ACK of a failure (the
// challenge or refusal of its first INVITE included), the call is over and
// its port goes.
void to_port(int number, sip_message& request) {
    call_port& port = get_call_port(number);
    str call_id = port.call_id;
    port.trying_sent = 0;
    if (!has_to_tag(request)) sip_address_set_tag(request.to, sip_address_get_tag(port.from));
    request.call_port_index = number;
    request.domain_id = port.log_domain;
    capture_port_sip(number, request.text, request.connection, request.transport, request.source,
                     true);
    bool is_ack = is_method(request, "ACK"), is_bye = is_method(request, "BYE");
    handle_port_request(port, request);
    // The request may have ended the port already (a refused dialog). An
    // ACK is still ours; any other request the port may have taken over.
    if (is_port_free(port) || port.number != number || !str_equals(port.call_id, call_id)) return;
    bool ended_by_ack = is_ack && ack_ends_port(port, request);
    if (!is_bye && !ended_by_ack) return;
    // A call the policy challenged or refused never reached the control
    // half's call handling: the port just goes, as a refused dialog's does.
    if (ended_by_ack && port.state_code < 300) {
        keep_issued_nonces(port);
        erase_call_port(number);
        return;
    }
    srv_post_dialog_hangup(number, str("reject"), vq_report(port));
    erase_call_port(number);
}

// The RTP thread's load is over performance_limit: the new call is refused
// and the administrator told.
bool over_cpu_limit(sip_message& invite) {
    static const int limit_slot = srv_setting_index("performance_limit");
    int limit = str_to_int(sip_read_setting(limit_slot));
    int load, preempted;
    get_rtp_load(load, preempted);
    if (limit <= 0 || load <= limit) return false;
    str body = str_format(
        "CPU meter shows %d, which is over the threshold of %d. Therefore, a new call has been "
        "rejected",
        load, limit);
    log_format(LOG_SIP, 2, "%s", body);
    srv_post_admin_email(0, str("email_cpu_limit"), str("CPU Limit"), body, str());
    answer_stateless(invite, 503, "Service Unavailable");
    return true;
}

// One address may hold a quarter of the call ports with calls it opened,
// so that it cannot take every port; a trunk's calls are not bounded so.
const int max_calls_per_source = call_port_count / 4;

bool over_source_share(sip_message& invite) {
    if (str_is_empty(invite.source.ip)) return false;
    int n = 0;
    for (int i = 0; i < call_port_count; i++) {
        const call_port& port = get_call_port(i);
        if (!is_port_free(port) && port.incoming && str_equals(port.sip_peer.ip, invite.source.ip))
            n++;
    }
    if (n < max_calls_per_source) return false;
    if (!str_is_empty(invite.trunk_name) || !str_is_empty(identify_trunk(invite))) return false;
    note_limit_reached(calls_per_source_limit, LOG_SIP,
                       str_format("INVITE from %s, %d calls", print_adr_port(invite.source), n));
    answer_stateless(invite, 503, "Service Unavailable");
    return true;
}

// A new call: a port of its own, whose local tag our responses carry.
void new_call(sip_message& invite) {
    if (over_cpu_limit(invite)) return;
    if (over_source_share(invite)) return;
    str tag = sip_address_get_tag(invite.to);
    if (str_is_empty(tag)) tag = str_from_unsigned(random_range(1, 0x7fffffff));
    int number = allocate_call_port(invite.call_id, tag);
    if (number < 0) {
        log_format(LOG_SIP, 2, "No call ports: Not accepting more calls");
        answer_stateless(invite, 501, "Temporarily Unavailable");
        return;
    }
    call_port& port = get_call_port(number);
    setup_call_port(port, invite.call_id);
    port.from = invite.to;
    sip_address_set_tag(port.from, tag);
    port.to = invite.from;
    learn_route_set(port, invite);
    port.incoming = 1;
    take_issued_nonces(port, invite.call_id, sip_address_get_tag(invite.from));
    str trunk = str_is_empty(invite.trunk_name) ? identify_trunk(invite) : invite.trunk_name;
    set_trunk(port, trunk);
    if (came_through_nat(invite)) port.behind_nat = 1;
    port.socket_key = invite.connection;
    note_webrtc_message(port, invite);
    add_sip_trace(port, invite.text, "Rx", print_adr_port(invite.source), true);
    sip_address_set_tag(invite.to, tag);
    invite.call_port_index = number;
    invite.domain_id = port.log_domain;
    capture_port_sip(number, invite.text, invite.connection, invite.transport, invite.source, true);
    handle_port_request(port, invite);
}

}  // namespace

void answer_stateless(sip_message& request, int code, const char* reason) {
    answer_stateless(request, code, str(reason));
}

void answer_stateless(sip_message& request, int code, const str& reason) {
    sip_message response(code, reason, request);
    if (!has_to_tag(request) && code > 100) sip_address_set_tag(response.to, stateless_tag(request));
    if (code == 200 && is_method(request, "OPTIONS"))
        add_capability_headers(response);
    else if (code > 100)
        add_agent_header(response);
    send_packet(response);
}

bool answer_keep_alive(sip_message& request) {
    if (is_method(request, "PING") || (is_method(request, "OPTIONS") && !has_to_tag(request))) {
        answer_stateless(request, 200, kw_ok);
        return true;
    }
    return false;
}

void travel_forward(sip_message& request) {
    mutex_must_own(srv_run_mutex, "travel_forward", 1);
    // REGISTER, and SUBSCRIBE or MESSAGE outside a dialog, are never a call
    // port's, whatever their Call-ID and tags.
    bool out_of_call = is_method(request, "REGISTER") ||
                       ((is_method(request, "SUBSCRIBE") || is_method(request, "MESSAGE")) &&
                        !has_to_tag(request));
    int number = out_of_call ? -1
                             : find_port(request.call_id, sip_address_get_tag(request.to),
                                         sip_address_get_tag(request.from));
    if (number >= 0) {
        to_port(number, request);
        return;
    }
    if (is_method(request, "ACK")) return;
    if (is_method(request, "OPTIONS")) {
        answer_stateless(request, 200, kw_ok);
        return;
    }
    for (const char* method : dialog_methods)
        if (is_method(request, method)) {
            answer_stateless(request, 481, "Call/Transaction Does Not Exist");
            return;
        }
    if (is_method(request, "INVITE")) {
        if (has_to_tag(request)) {
            answer_stateless(request, 481, "Call/Transaction Does Not Exist");
            return;
        }
        new_call(request);
        return;
    }
    if (is_method(request, "REGISTER") || is_method(request, "SUBSCRIBE")) {
        to_registrar(request);
        return;
    }
    if (is_method(request, "MESSAGE")) {
        receive_message(request);
        return;
    }
    if (log_enabled(LOG_SIP, 6))
        log_format(LOG_SIP, 6, "SIP: %s from %s is not served", request.method,
                   print_adr_port(request.source));
    answer_stateless(request, 501, "Not Implemented");
}
