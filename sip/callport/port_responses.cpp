// Responses of a call port's dialog, the answer of an incoming call, the
// far end's capabilities, the forced hang-up, the voice-quality times of the
// SIP side and packet capture on request.
#include "sip/callport/port_responses.h"

#include <vector>

#include "base/files.h"
#include "base/format.h"
#include "base/keywords.h"
#include "base/log.h"
#include "base/mutex.h"
#include "base/random.h"
#include "base/timer.h"
#include "link/dialog_messages.h"
#include "link/srv_registry.h"
#include "names/char_classes.h"
#include "net/black_white.h"
#include "net/run_locks.h"
#include "sip/address_placeholders.h"
#include "sip/callport/call_port.h"
#include "sip/callport/call_port_hooks.h"
#include "sip/callport/port_incoming.h"
#include "sip/callport/port_invite.h"
#include "sip/callport/port_life.h"
#include "sip/callport/port_requests.h"
#include "sip/callport/port_responses_in.h"
#include "sip/callport/port_routes.h"
#include "sip/callport/port_sdp.h"
#include "sip/sip_message.h"
#include "sip/sip_transport.h"
#include "sip/transaction/pending_packet.h"
#include "sip/trunk/srvtrunk.h"

namespace {

// The capability headers, in this order; built once, each message shares
// their texts.
const header_pair capability_headers[] = {
    {str("Supported"), str("100rel, replaces, norefersub")},
    {str("Allow-Events"), str("refer")},
    {str("Allow"), str("INVITE, ACK, CANCEL, BYE, REFER, PRACK, INFO, UPDATE")},
    {str("Accept"), str("application/sdp")},
};

str setting(const char* name) {
    return sip_read_setting(srv_setting_index(name));
}

// The first RSeq of an INVITE's reliable responses lies in 1 to 2^31 - 1
// (RFC 3262 §3), so counting on never wraps.
uint32_t next_rseq(call_port& port) {
    str invite = str_format("%s %u", port.received_invite.call_id, port.received_invite.cseq);
    if (port.rseq == 0 || !str_equals(port.rseq_invite, invite)) {
        port.rseq = random_range(1, 0x80000000u);
        port.rseq_invite = invite;
    } else {
        port.rseq++;
    }
    return port.rseq;
}

// A provisional response goes reliably to a peer that takes 100rel, unless
// the port's trunk has its PRACK flag clear or is not known.
bool sends_reliably(call_port& port, int code) {
    if (code <= 100 || code >= 200 || !port.supports_100rel) return false;
    if (str_is_empty(port.trunk_name)) return true;
    srvtrunk* trunk = find_srvtrunk(port.trunk_name);
    return trunk && trunk->prack;
}

// The response to received_invite with what every form carries.
sip_message invite_response(call_port& port, int code, const str& reason) {
    sip_message response(code, reason, port.received_invite);
    if (str_is_empty(sip_address_get_tag(response.to)))
        sip_address_set_tag(response.to, sip_address_get_tag(port.from));
    add_response_contact(port, response, port.received_invite);
    return response;
}

void add_invite_response_headers(call_port& port, sip_message& response, int code) {
    add_capability_headers(response);
    add_outside_header(response, "P-Asserted-Identity", port.pai);
    add_outside_header(response, "Remote-Party-ID", port.rpi);
    if (sends_reliably(port, code)) {
        sip_message_add_header(response, str("Require"), str("100rel"));
        sip_message_add_header(response, str("RSeq"), str_from_unsigned(next_rseq(port)));
    }
    if (!str_is_empty(port.picture))
        add_outside_header(response, "Call-Info", str_format("<%s>;purpose=icon", port.picture));
}

void send_tagged(call_port& port, sip_message& response) {
    if (response.status > 100 && response.status < 300) port.tag_sent = 1;
    response.call_port_index = port.number;
    response.domain_id = port.log_domain;
    response.transaction_timeout = int32_t(port.invite_timeout);
    send_packet(response);
}

// Success of a request that passed the dialog's challenge or trusted check.
void record_authenticated(const sip_message& request) {
    if (!request.authenticated) return;
    authentication_result(time_ns_now(), request.source, 0,
                          transport_is_udp(request.transport) ? 1 : 2, str_empty);
}

void forced_cleanup_fired(int number) {
    if (call_port_hooks.media_timer_expired) call_port_hooks.media_timer_expired(number);
}

// The hang-up itself: BYE when answered, the final response when we were
// called, CANCEL while our INVITE is open.
void hang_up(call_port& port) {
    if (port.connect_time) {
        send_port_bye(port, sip_address_get_tag(port.to));
    } else if (port.incoming) {
        // Only a final code ends the caller's INVITE.
        if (port.state_code >= 300)
            send_invite_response(port, port.state_code, port.state_reason);
        else
            send_invite_response(port, 480, str("Temporarily Unavailable"));
    } else if (port.invite_pending) {
        send_cancel(port);
    } else {
        port_log(port, LOG_MEDIA, 1, str("Could not cancel the call"));
    }
}

}  // namespace

void add_capability_headers(sip_message& m) {
    for (const header_pair& h : capability_headers)
        sip_message_add_header(m, h.name, h.value);
    add_agent_header(m);
}

void add_outside_header(sip_message& m, const str& name, const str& value) {
    if (str_is_empty(value)) return;
    if (has_line_break(value)) {
        log_format(LOG_SIP, 3, "%s with a line break left out of %s %s", name,
                   m.request ? m.method : str_from_int(m.status), m.call_id);
        return;
    }
    sip_message_add_header(m, name, defuse_address_placeholders(value));
}

void add_outside_header(sip_message& m, const char* name, const str& value) {
    add_outside_header(m, str(name), value);
}

bool has_option_tag(const sip_message& m, const char* name, const char* compact,
                    const char* tag) {
    for (const str& item : sip_message_get_header_list(m, name, compact, true, ','))
        if (str_equals_nocase_cstr(trim_blanks(item), tag)) return true;
    return false;
}

bool is_repeated_final(call_port& port, int code) {
    if (code >= 200 && code == port.last_response_code &&
        port.received_invite.cseq == port.last_response_cseq)
        return true;
    port.last_response_code = code;
    port.last_response_cseq = port.received_invite.cseq;
    return false;
}

void send_invite_response(call_port& port, int code, const str& reason, const sdp* body,
                          bool secure) {
    (void)secure;  // the printer writes keys only on TLS
    if (!body) {
        send_invite_response(port, code, reason);
        return;
    }
    if (sip_message_is_empty(port.received_invite) || is_repeated_final(port, code)) return;
    sip_message response = invite_response(port, code, reason);
    response.content_type = str("application/sdp");
    response.sdps.push_back(*body);
    add_invite_response_headers(port, response, code);
    send_tagged(port, response);
}

void send_invite_response(call_port& port, int code, const str& reason) {
    if (sip_message_is_empty(port.received_invite) || is_repeated_final(port, code)) return;
    sip_message response = invite_response(port, code, reason);
    record_authenticated(port.received_invite);
    add_invite_response_headers(port, response, code);
    send_tagged(port, response);
}

void add_response_contact(call_port& port, sip_message& response, sip_message& request) {
    str user;
    int at = str_find(port.username, str("@"));
    if (at >= 0 && at + 1 < str_length(port.username))
        user = uri_user(sip_address_uri(request.to));
    else if (!str_is_empty(port.username))
        user = port.username;
    else
        user = uri_user(sip_address_uri(request.to));
    set_message_contact(port, response, user);
}

void send_request_response(call_port& port, int code, const str& reason, uint32_t cseq,
                           const str& method, const str& header_name, const str& header_value) {
    sip_message& request = port.received_request;
    if (sip_message_is_empty(request) || request.cseq != cseq || !str_equals(request.method, method))
        return;
    sip_message response(code, reason, request);
    response.call_port_index = port.number;
    response.domain_id = port.log_domain;
    add_response_contact(port, response, request);
    add_agent_header(response);
    add_outside_header(response, "P-Asserted-Identity", port.pai);
    if (!str_is_empty(header_name)) {
        if (is_token(header_name))
            add_outside_header(response, header_name, header_value);
        else
            log_format(LOG_SIP, 3, "Header name %s is no token, left out", header_name);
    }
    send_packet(response);
    if (code >= 200 && code <= 299) record_authenticated(request);
    if (code >= 200) sip_message_clear(request);
}

void answer_call(call_port& port) {
    update_media(port);
    if (!port.codecs.empty()) {
        port.connect_time = time_ns_now();
        open_rtp_source_window(port);
        return;
    }
    port.state_code = 415;
    port.state_reason = str("Unsupported Media Type");
    port_log(port, LOG_MEDIA, 5, str("Available codec list is empty when trying to connect"));
    forced_cleanup(port, str("bye"));
}

void read_peer_capabilities(call_port& port, sip_message& message) {
    for (const str& item : sip_message_get_header_list(message, "Supported", "k", true, ',')) {
        str tag = trim_blanks(item);
        if (str_equals_nocase_cstr(tag, "callerid")) port.supports_callerid = 1;
        if (str_equals_nocase_cstr(tag, "100rel")) port.supports_100rel = 1;
        if (str_equals_nocase_cstr(tag, "from-change")) port.supports_from_change = 1;
    }
    // A request that requires 100rel takes it as well (RFC 3262 §3).
    if (message.request && has_option_tag(message, "Require", "", "100rel"))
        port.supports_100rel = 1;
    for (const str& item : sip_message_get_header_list(message, "Allow-Events", "u", true, ','))
        if (str_equals_nocase_cstr(trim_blanks(str_field(item, 0, ';')), "telephone-event"))
            port.allows_telephone_event = 1;
    bool update_allowed = !str_equals_nocase_cstr(setting("support_update"), "false");
    for (const str& item : sip_message_get_header_list(message, "Allow", "", true, ','))
        if (update_allowed && str_equals_nocase_cstr(trim_blanks(str_field(item, 0, ';')), "UPDATE"))
            port.supports_update = 1;
    str agent = sip_message_get_header(message, "User-Agent");
    if (!str_is_empty(agent)) port.user_agent = agent;
}

void forced_cleanup(call_port& port, const str& reason) {
    if (port.cleanup_started) {
        if (!str_equals_cstr(port.disconnect_cause, "forced_cleanup")) {
            callback(port.rtp_timer, sip_timer_scheduler, time_ns_from_seconds(30),
                     callback_argument(forced_cleanup_fired, port.number));
            port.disconnect_cause = str("forced_cleanup");
            port_log(port, LOG_MEDIA, 5, str("30 seconds callback set for force cleanup"));
        } else {
            port_log(port, LOG_MEDIA, 5,
                     str_format("Port was already in state %s", port.disconnect_cause));
        }
        return;
    }
    port.cleanup_started = 1;
    port_log(port, LOG_MEDIA, 8, str_format("Send hangup with reason %s", reason));
    port.disconnect_cause = reason;
    port.sdr = str("OR");
    hang_up(port);
    if (call_port_hooks.send_rtcp_bye) call_port_hooks.send_rtcp_bye(port, str("Disconnect Call"));
    port.send_active = 0;
    sdp_set_audio_direction(port.local_sdp, str("sendrecv"));
    port.rtp_timeout_report = 0;
    if (call_port_hooks.set_rtp_timeout) call_port_hooks.set_rtp_timeout(port, 8);
}

void measure_disconnect_delay(call_port& port) {
    if (port.vq_bye_time) port.sdd = int(time_ns_diff_ms(time_ns_now(), port.vq_bye_time));
}

void drop_unacknowledged_call(int number) {
    if (!is_port_number(number)) return;
    call_port& port = get_call_port(number);
    if (is_port_free(port)) return;
    port.disconnect_cause = str("timeout");
    port.sdr = str("OR");
    str report = call_port_hooks.build_vq_session_report
                     ? call_port_hooks.build_vq_session_report(port)
                     : str();
    srv_post_dialog_hangup(number, port.disconnect_cause, report);
    erase_call_port(number);
}

void set_capture_file(call_port& port, const str& name) {
    if (is_capture_active(port.capture)) {
        if (str_is_empty(name) && call_port_hooks.stop_capture) call_port_hooks.stop_capture(port);
        return;
    }
    if (str_is_empty(name)) return;
    if (!is_safe_file_name(name)) {
        port_log(port, LOG_MEDIA, 3, str_format("Capture file %s refused", name));
        return;
    }
    if (call_port_hooks.start_capture)
        call_port_hooks.start_capture(port, str_format("%s-%04x.pcap", name, port.number));
}
