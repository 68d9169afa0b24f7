// The INVITE of an outgoing call, the caller-ID update, the small requests
// inside the dialog, UPDATE and re-INVITE with our SDP, and the re-INVITE
// that the control half asks for.
#include "sip/callport/port_invite.h"

#include <map>
#include <vector>

#include "base/format.h"
#include "base/log.h"
#include "base/regex_rule.h"
#include "base/timer.h"
#include "link/srv_registry.h"
#include "sip/address_placeholders.h"
#include "sip/callport/call_port.h"
#include "sip/callport/call_port_hooks.h"
#include "sip/callport/port_incoming.h"
#include "sip/callport/port_requests.h"
#include "sip/callport/port_responses.h"
#include "sip/callport/port_sdp.h"
#include "sip/registrar/pnp_answer.h"
#include "sip/sip_message.h"
#include "sip/sip_transport.h"
#include "sip/trunk/srvtrunk.h"

namespace {

// The reason of a CANCEL for a call that was answered elsewhere.
const char cancel_reason[] = "SIP;cause=200;text=\"Call completed elsewhere\"";

str setting(const char* name) {
    return sip_read_setting(srv_setting_index(name));
}

sip_message dialog_request(call_port& port, const char* method) {
    return sip_message(str(method), port.from, port.to, port.call_id, str());
}

void set_body(sip_message& m, const char* content_type, const str& body) {
    m.content_type = str(content_type);
    m.bodies.push_back(body);
}

void send_info(call_port& port, const char* content_type, const str& body) {
    sip_message info = dialog_request(port, "INFO");
    set_body(info, content_type, body);
    send_dialog_request(port, info);
}

bool uses_trunk(const call_port& port) {
    return !str_is_empty(port.trunk_name);
}

bool sdp_answered(const call_port& port) {
    return port.sdp_state == 4 || port.sdp_state == 5;
}

// The leg that offers anew; null when none may.
call_port* reinvite_target(call_port& port, call_port& other) {
    bool own_trunk = uses_trunk(port), other_trunk = uses_trunk(other);
    if (!own_trunk && !other_trunk) {
        if (sdp_answered(port)) return &other;
        if (sdp_answered(other)) return &port;
        return nullptr;
    }
    if (!own_trunk) return &port;
    if (!other_trunk) return &other;
    log_format(LOG_SIP, 5, "Re-INVITE on trunk");
    return str_equals_nocase_cstr(setting("trunk_reinvite"), "true") ? &port : nullptr;
}

}  // namespace

void send_invite(call_port& port) {
    sip_message invite = dialog_request(port, "INVITE");
    port.sdp_state = 3;
    invite.content_type = str("application/sdp");
    invite.sdps.push_back(port.local_sdp);
    add_capability_headers(invite);
    if (!str_is_empty(port.alert_info)) add_ringtone_header(invite, port.alert_info, port.user_agent);
    if (!uses_trunk(port) || port.accept_redirect)
        add_outside_header(invite, "Diversion", port.diversion);
    add_outside_header(invite, "In-Reply-To", port.in_reply_to);
    if (!str_is_empty(port.picture))
        add_outside_header(invite, "Call-Info", str_format("<%s>;purpose=icon", port.picture));
    port.invite_pending = 1;
    int ring_seconds = str_to_int(setting("max_ring_duration"));
    if (!port.invite_sent && ring_seconds > 0)
        callback(port.ring_timer, sip_timer_scheduler, time_ns_from_seconds(ring_seconds),
                 callback_argument(ring_timeout_callback, port.number));
    invite.transaction_timeout = int32_t(port.invite_timeout);
    port.invite_timeout = 0;
    port.invite_sent = 1;
    send_dialog_request(port, invite);
}

void add_ringtone_header(sip_message& invite, const str& tone, const str& user_agent) {
    std::vector<ringtone_vendor_entry> entries;
    if (call_port_hooks.ringtone_entries && call_port_hooks.ringtone_entries(tone, entries)) {
        for (const ringtone_vendor_entry& e : entries) {
            // The engine ignores case in classes only; literals match in
            // lower case.
            if (!str_is_empty(e.user_agent) &&
                str_is_empty(regex_find(str_lower(user_agent), str_lower(e.user_agent), true)))
                continue;
            if (str_is_empty(e.text)) return;
            std::map<str, str, str_less_fn> values;
            values[str("from-uri")] = uri_print(sip_address_uri(invite.from));
            values[str("to-uri")] = uri_print(sip_address_uri(invite.to));
            values[str("domain")] = str_lower(uri_host(sip_address_uri(invite.to)));
            for (auto& v : values)
                v.second = defuse_address_placeholders(v.second);
            const char* name = e.kind == 1 ? "Call-Info" : e.kind == 2 ? "Answer-Mode" : "Alert-Info";
            add_outside_header(invite, name, fill_pnp_placeholders(e.text, values));
            return;
        }
    }
    log_format(LOG_SIP, 3, "Could not find ringtone in ringtones.xml %s", tone);
}

void send_cid(call_port& port, const str& caller_id) {
    if (has_line_break(caller_id)) {
        port_log(port, LOG_SIP, 3, str("Caller-ID with a line break refused"));
        return;
    }
    if (uses_trunk(port)) {
        srvtrunk* trunk = find_srvtrunk(port.trunk_name);
        if (trunk && str_is_empty(trunk->cid_update)) return;
    }
    port.pai = defuse_address_placeholders(caller_id);
    // A caller that named itself by Remote-Party-ID reads the called party
    // there too.
    if (port.incoming && !str_is_empty(sip_message_get_header(port.received_invite,
                                                              "Remote-Party-ID")))
        port.rpi = port.pai + str(";party=called");
    // Before the caller knows our tag, the identity rides on the next
    // 18x or 200 instead.
    if (!dialog_takes_requests(port)) return;
    sip_message info = dialog_request(port, "INFO");
    send_dialog_request(port, info);
}

char dtmf_signal_of(int event) {
    if (event >= '0' && event <= '9') return char(event);
    if (event >= 0 && event <= 9) return char('0' + event);
    if (event == 10) return '*';
    if (event == 11) return '#';
    if (event >= 12 && event <= 15) return char('A' + event - 12);
    return 'F';
}

void send_info_dtmf(call_port& port, int event) {
    send_info(port, "application/dtmf-relay",
              str_format("Signal= %c\r\nDuration= 160", dtmf_signal_of(event)));
}

void send_info_aoc(call_port& port, const str& body) {
    send_info(port, "application/vnd.etsi.aoc+xml", body);
}

void send_info_text(call_port& port, const str& body) {
    send_info(port, "text/plain", body);
}

void send_notify_talk(call_port& port, const str& event) {
    sip_message notify = dialog_request(port, "NOTIFY");
    add_outside_header(notify, "Event", event);
    send_dialog_request(port, notify);
}

void send_notify_dialog(call_port& port, const str& event, const str& content_type,
                        const str& body, const str& subscription_state) {
    sip_message notify = dialog_request(port, "NOTIFY");
    if (!has_line_break(content_type)) notify.content_type = content_type;
    notify.bodies.push_back(body);
    add_outside_header(notify, "Subscription-State",
                       str_is_empty(subscription_state) ? str("terminated;reason=noresource")
                                                        : subscription_state);
    add_outside_header(notify, "Event", event);
    send_dialog_request(port, notify);
}

void send_refer_notify(call_port& port, const char* status_line, bool final) {
    send_notify_dialog(port, str_format("refer;id=%u", port.refer_notify_cseq),
                       str("message/sipfrag;version=2.0"), str(status_line),
                       final ? str() : str("active;expires=60"));
    if (final) port.refer_notify_cseq = 0;
}

void send_prack(call_port& port, const str& to_tag, const str& rack) {
    sip_address_set_tag(port.to, to_tag);
    sip_message prack = dialog_request(port, "PRACK");
    add_outside_header(prack, "RAck", rack);
    send_dialog_request(port, prack);
}

void send_cancel(call_port& port) {
    if (uses_trunk(port) && port.srd < 0) increase_service_access_fail_count(port.trunk_name);
    if (!port.invite_pending) return;
    sip_message cancel = dialog_request(port, "CANCEL");
    if (port.completed_elsewhere)
        sip_message_add_header(cancel, str("Reason"), str(cancel_reason));
    sip_address_clear_tag(cancel.to);
    cancel.invite_branch = true;
    send_dialog_request(port, cancel);
}

void send_ack(call_port& port, const str& to_tag) {
    sip_address_set_tag(port.to, to_tag);
    sip_message ack = dialog_request(port, "ACK");
    ack.connection = port.socket_key;
    send_dialog_request(port, ack);
}

void send_error_ack(call_port& port, const str& to_tag) {
    sip_message ack = dialog_request(port, "ACK");
    ack.connection = port.socket_key;
    ack.invite_branch = true;
    if (!str_is_empty(to_tag) && str_is_empty(sip_address_get_tag(ack.to)))
        sip_address_set_tag(ack.to, to_tag);
    send_dialog_request(port, ack);
}

void send_sdp_request(call_port& port, const char* method, const sdp& body, bool secure) {
    (void)secure;  // the printer writes keys only on TLS
    sip_message request = dialog_request(port, method);
    request.content_type = str("application/sdp");
    request.sdps.push_back(body);
    add_capability_headers(request);
    send_dialog_request(port, request);
}

bool both_sides_answered(call_port& port) {
    if (port.state_code < 200 || port.send_to.size() != 1) return false;
    int other = *port.send_to.begin();
    return is_port_number(other) && !is_port_free(get_call_port(other)) &&
           get_call_port(other).state_code >= 200;
}

void set_other_side(call_port& port) {
    port.other_port = -1;
    if (port.send_to.size() == 1) set_other_port(port, *port.send_to.begin());
}

void send_reinvite(call_port& port, call_port& other) {
    call_port* target = reinvite_target(port, other);
    if (!target) {
        log_format(LOG_SIP, 5, "Cannot perform Re-INVITE");
        return;
    }
    if (target->sdp_state == 3 && !target->supports_update) {
        log_format(LOG_SIP, 5,
                   "Cannot send Re-INVITE (offer has already been sent and UA does not support "
                   "UPDATE)");
        return;
    }
    log_format(LOG_SIP, 7, "Performing Re-INVITE");
    build_codec_list(*target);
    target->local_sdp.session_version = str_increment(target->local_sdp.session_version);
    build_local_media(*target);
    update_codecs(*target);
}
