// Every request of a call port's dialog passes through send_dialog_request:
// identity headers, routing by the route set of the far end's tag (loose or
// strict), our Contact, proxy, socket and credentials, the records of open
// requests, then the transport. Also the port's trunk binding and SRTP keys.
#include "sip/callport/port_requests.h"

#include "base/format.h"
#include "base/log.h"
#include "base/mutex.h"
#include "link/srv_registry.h"
#include "net/run_locks.h"
#include "sip/callport/call_port.h"
#include "sip/callport/call_port_hooks.h"
#include "sip/callport/port_sdp.h"
#include "sip/callport/port_shared.h"
#include "sip/digest_auth.h"
#include "sip/sip_message.h"
#include "sip/sip_transport.h"
#include "sip/transport/sip_sockets.h"
#include "sip/trunk/srvtrunk.h"

namespace {

bool is_method(const sip_message& m, const char* name) {
    return str_equals_cstr(m.method, name);
}

str setting(const char* name) {
    return srv_read_registry(srv_setting_index(name));
}

// A header value from the control half: peer text in it (display names,
// numbers) must not be filled with our addresses, and a line break would
// add headers of its own.
void add_identity_header(sip_message& request, const char* name, const str& value) {
    if (str_is_empty(value)) return;
    if (str_contains_char(value, '\r') || str_contains_char(value, '\n')) {
        log_format(LOG_SIP, 3, "Port %d: %S with a line break left out", request.call_port_index,
                   name);
        return;
    }
    str text = value;
    defuse_placeholders(text);
    sip_message_add_header(request, str(name), text);
}

// user_header: "name: value", or several such lines joined by CR LF.
void add_user_headers(sip_message& request, const str& user_header) {
    for (const str& raw : split_to_list(user_header, '\n')) {
        str line = str_trim_right(raw, str("\r"));
        int colon = str_find(line, str(":"));
        if (colon <= 0) continue;
        str name = str_trim(str_left(line, colon), str(" \t"));
        str value = str_trim(str_from(line, colon + 1), str(" \t"));
        if (str_is_empty(name) || str_contains_char(line, '\r')) continue;
        defuse_placeholders(value);
        sip_message_add_header(request, name, value);
    }
}

// Our Contact as seen from the trunk: its STUN-mapped address and port.
void contact_from_mapped_address(call_port& port) {
    str port_text = str_from_int(port.trunk_mapped_address.port);
    port.local_contact =
        uri(str("sip"), str(), print_ip_adr(port.trunk_mapped_address.ip, true), port_text);
}

void update_rtp_destination(call_port& port) {
    if (call_port_hooks.update_rtp_destination) call_port_hooks.update_rtp_destination(port);
}

// The kept value of log_sip_routing, read until it is not empty.
str routing_setting;

}  // namespace

bool dialog_takes_requests(call_port& port) {
    return port.incoming ? port.tag_sent != 0 : !str_is_empty(sip_address_get_tag(port.to));
}

void send_dialog_request(call_port& port, sip_message& request) {
    request.call_port_index = port.number;
    // A caller that does not know our tag answers 481 (RFC 3261 12.2.2).
    if (port.incoming && !dialog_takes_requests(port)) {
        port_log(port, LOG_SIP, 5,
                 str_format("%s before the dialog is set up, not sent", request.method));
        return;
    }

    // 1. Identity headers, ACK and CANCEL included.
    add_identity_header(request, "P-Asserted-Identity", port.pai);
    add_identity_header(request, "P-Preferred-Identity", port.ppi);
    add_identity_header(request, "Remote-Party-ID", port.rpi);
    add_identity_header(request, "Privacy", port.privacy);
    add_identity_header(request, "P-Charging-Vector", port.pcv);
    if (!str_is_empty(port.user_header)) add_user_headers(request, port.user_header);

    // 2. The route set of the far end's tag.
    str tag = sip_address_get_tag(request.to);
    auto entry = port.route_sets.find(tag);
    if (entry == port.route_sets.end() && is_method(request, "ACK")) {
        tag = str();
        entry = port.route_sets.find(tag);
    }
    if (entry == port.route_sets.end() || entry->second.hops.empty()) return;
    std::vector<sip_address>& hops = entry->second.hops;

    // 3. Loose or strict routing by the first hop.
    request.route.clear();
    if (uri_has_param(sip_address_uri(hops.front()), "lr")) {
        request.route.assign(hops.begin(), hops.end() - 1);
        request.request_uri = sip_address_uri(hops.back());
        request.strict_route = false;
    } else {
        request.route.assign(hops.begin() + 1, hops.end());
        request.request_uri = sip_address_uri(hops.front());
        request.strict_route = true;
    }

    // 4. Contact: the From user when username names a user at a domain.
    str from_user = uri_user(sip_address_uri(request.from));
    int at = str_find(port.username, str("@"));
    str user;
    if (at >= 0 && at + 1 < str_length(port.username))
        user = from_user;
    else
        user = str_is_empty(port.username) ? from_user : port.username;
    set_message_contact(port, request, user);

    // 5. The outbound proxy for the dialog's first request, or always
    // behind NAT.
    if (str_is_empty(tag) || port.behind_nat) request.outbound_proxy = port.outbound_proxy;

    // 6. Socket and credentials for the transport's challenge answer.
    request.connection = port.socket_key;
    request.auth_user = port.username;
    request.auth_password = port.password;

    // 7. Our Digest answer from the last challenge with qop "auth".
    if (!str_is_empty(port.auth.header_name)) {
        str answer = port_digest_authorization(port.auth, request.method,
                                               uri_print(request.request_uri));
        if (!str_is_empty(answer)) sip_message_add_header(request, port.auth.header_name, answer);
    }

    // 8. For the transport: the port, its log domain and its trunk.
    request.domain_id = port.log_domain;
    request.trunk_name = port.trunk_name;

    // 9. The records of open requests.
    if (is_method(request, "INVITE")) {
        if (!sip_message_is_empty(port.sent_invite))
            port_log(port, LOG_SIP, 5, str("Last INVITE request not finished"));
        port.sent_invite = request;
    } else if (!is_method(request, "ACK")) {
        if (!sip_message_is_empty(port.sent_request))
            port_log(port, LOG_SIP, 5,
                     str_format("Sending %s before the last request %s is finished",
                                request.method, port.sent_request.method));
        port.sent_request = request;
    }

    send_packet(request);
}

void log_route_sets(call_port& port, const str& tag) {
    if (str_is_empty(routing_setting)) routing_setting = setting("log_sip_routing");
    if (!str_equals_cstr(routing_setting, "true")) return;
    str text;
    for (auto& [entry_tag, entry] : port.route_sets) {
        if (str_is_empty(entry_tag))
            str_append_cstr(text, "Route:");
        else
            str_append(text, str_format("Route %s:", entry_tag));
        bool first = true;
        for (sip_address& hop : entry.hops) {
            if (!first) str_append_char(text, ',');
            first = false;
            str_append_char(text, ' ');
            str_append(text, sip_address_print(hop));
        }
        if (entry.fixed) str_append_cstr(text, " (fixed)");
        str_append_cstr(text, "\r\n");
    }
    if (!str_is_empty(port.outbound_proxy))
        str_append(text, str_format("Outbound Proxy: %s\r\n", port.outbound_proxy));
    str line = str_is_empty(tag) ? str_format("Port %d: Route Set:", port.number)
                                 : str_format("Port %d: Route Set (tag=%s):", port.number, tag);
    if (log_enabled(LOG_SIP, 5)) log_add_message(LOG_SIP, 5, 0, line, text);
    int domain = int(port.log_domain);
    if (domain > 0 && log_enabled_domain(LOG_SIP, 5, domain))
        log_add_message(LOG_SIP, 5, domain, line, text);
}

void build_local_contact(call_port& port) {
    if (!str_is_empty(port.socket_key)) {
        port.local_contact = sip_get_contact(port.socket_key);
        return;
    }
    uri_clear(port.local_contact);
    port.local_contact = uri(str("sip"), str(), str("{x-pre-adr}"), str("{x-pre-port}"));
    uri_set_param(port.local_contact, str("transport"), str("{x-pre-trans}"));
}

void set_message_contact(call_port& port, sip_message& message, const str& user) {
    uri_set_user(port.local_contact, user);
    message.contact.clear();
    if (message.request && is_method(message, "CANCEL")) return;
    message.contact.push_back(sip_address(port.local_contact));
}

void set_trunk(call_port& port, const str& trunk) {
    port.trunk_name = trunk;
    if (str_is_empty(trunk)) {
        clear_adr_port(port.trunk_mapped_address);
        build_local_contact(port);
        port.invite_timeout = unsigned(str_to_int(setting("max_ring_duration")) + 32);
        port.rtp_port_begin = unsigned(str_to_int(setting("port_begin")));
        port.rtp_port_end = unsigned(str_to_int(setting("port_end")));
        port.analog_trunk = 0;
        port.trunk_dtmf = 0;
        port.rtcp_xr = 1;
        unsigned char symmetric = str_equals_nocase_cstr(setting("symmetrical_rtp"), "true");
        if (symmetric != port.symmetric_rtp) {
            port.symmetric_rtp = symmetric;
            update_rtp_destination(port);
        }
        return;
    }
    if (str_equals_cstr(trunk, "lo")) {
        if (!adr_port_is_empty(port.trunk_mapped_address))
            contact_from_mapped_address(port);
        else
            build_local_contact(port);
        return;
    }
    mutex_must_own(srv_run_mutex, "set_trunk", 1);
    srvtrunk* t = find_srvtrunk(trunk);
    if (!t) return;
    port.trunk_mapped_address = t->mapped_address;
    if (t->rfc_rtp) port.symmetric_rtp = 0;
    port.behind_nat = t->behind_nat;
    port.rtcp_xr = t->rtcp_xr;
    port.analog_trunk = t->analog_trunk;
    port.trunk_dtmf = t->dtmf;
    port.rtp_port_begin =
        unsigned(t->rtp_begin != 0 ? t->rtp_begin : str_to_int(setting("port_begin")));
    port.rtp_port_end = unsigned(t->rtp_end != 0 ? t->rtp_end : str_to_int(setting("port_end")));
    if (!adr_port_is_empty(port.trunk_mapped_address))
        contact_from_mapped_address(port);
    else
        build_local_contact(port);
}

void apply_remote_srtp_key(call_port& port) {
    if (str_equals(port.srtp_remote_key, port.applied_remote_key)) return;
    port.applied_remote_key = port.srtp_remote_key;
    if (log_enabled(LOG_MEDIA, 7))
        log_format(LOG_MEDIA, 7, "Port %d: SRTP receive keys set", port.number);
    if (call_port_hooks.srtp_set_keys)
        call_port_hooks.srtp_set_keys(port.srtp_in, str_left(port.srtp_remote_key, 16),
                                      str_substr(port.srtp_remote_key, 16, 14),
                                      str_bytes(0, 0, 0, 0));
}

void apply_local_srtp_key(call_port& port) {
    if (str_equals(port.srtp_local_key, port.applied_local_key) &&
        str_equals(port.ssrc, port.applied_ssrc))
        return;
    port.applied_local_key = port.srtp_local_key;
    port.applied_ssrc = port.ssrc;
    if (log_enabled(LOG_MEDIA, 7))
        log_format(LOG_MEDIA, 7, "Port %d: SRTP send keys set for SSRC %h", port.number, port.ssrc);
    if (call_port_hooks.srtp_set_keys)
        call_port_hooks.srtp_set_keys(port.srtp_out, str_left(port.srtp_local_key, 16),
                                      str_substr(port.srtp_local_key, 16, 14), port.ssrc);
}

void clear_srtp_keys(call_port& port) {
    if (log_enabled(LOG_MEDIA, 1)) log_format(LOG_MEDIA, 1, "%d: Clear SRTP", port.number);
    str_clear(port.srtp_local_key);
    str_clear(port.srtp_remote_key);
    port.srtp_in = srtp_context();
    port.srtp_out = srtp_context();
    str_clear(port.srtp_suite);
    str_clear(port.applied_remote_key);
    str_clear(port.applied_local_key);
    str_clear(port.applied_ssrc);
}

void reset_port_jitter_buffer(call_port& port, int source_port, int source_kind) {
    if (jitter_buffer* b = find_jitter_buffer(port, source_port, source_kind))
        clear_jitter_indexes(*b);
}

str get_disconnect_cause(const call_port& port) {
    return port.disconnect_cause;
}
