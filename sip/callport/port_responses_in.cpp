// What a call port does with the responses to its own requests: clears its
// records of open requests, sends PRACK, ACK and BYE as the answers to its
// INVITE ask, follows a redirection to one new target, and reports every
// answer to the INVITE to the control half.
#include "sip/callport/port_responses_in.h"

#include <cstdint>

#include "base/format.h"
#include "base/limit_report.h"
#include "base/log.h"
#include "link/dialog_messages.h"
#include "names/char_classes.h"
#include "sip/callport/call_port.h"
#include "sip/callport/call_port_hooks.h"
#include "sip/callport/port_incoming.h"
#include "sip/callport/port_invite.h"
#include "sip/callport/port_requests.h"
#include "sip/callport/port_responses.h"
#include "sip/callport/port_routes.h"
#include "sip/digest_auth.h"
#include "sip/dispatch/response_dispatch.h"
#include "sip/sip_message.h"
#include "sip/trunk/srvtrunk.h"

limit_report call_port_redirects_limit("SIP: A call was redirected too often, the redirection ends it");

namespace {

bool is_cseq_method(const sip_message& m, const char* name) {
    return str_equals_cstr(m.cseq_method, name);
}

void determine_pt_mode(call_port& port) {
    if (call_port_hooks.determine_pt_mode) call_port_hooks.determine_pt_mode(port);
}

// The audio direction of the far end's description, sendrecv without one.
str remote_direction(call_port& port) {
    str direction = sdp_get_audio_direction(port.remote_sdp);
    return str_is_empty(direction) ? str("sendrecv") : direction;
}

bool has_sdp_body(const sip_message& m) {
    return !m.sdps.empty();
}

// The credentials the port was given (a trunk's, mostly) go with a
// redirection only to the host they were meant for: a Contact naming any
// other host would be handed our password's Digest answers.
void drop_credentials_unless_same_host(call_port& port, sip_address& contact) {
    str old_host;
    auto entry = port.route_sets.find(str());
    if (entry != port.route_sets.end() && !entry->second.hops.empty())
        old_host = uri_host(sip_address_uri(entry->second.hops.back()));
    str new_host = uri_host(sip_address_uri(contact));
    if (!str_is_empty(old_host) && str_equals_nocase(old_host, new_host)) return;
    if (str_is_empty(port.username) && str_is_empty(port.password) &&
        str_is_empty(port.auth.header_name))
        return;
    port_log(port, LOG_SIP, 5,
             str_format("Redirect to another host %s, credentials dropped", new_host));
    str_clear(port.username);
    str_clear(port.password);
    port.auth = digest_client_state();
}

// Redirections a call follows at most.
const int max_redirects = 5;

// A 3xx with one Contact on a port that accepts redirection: a new INVITE
// to the Contact, and nothing reported.
void follow_redirect(call_port& port, sip_message& response) {
    log_format(LOG_SIP, 5, "Redirecting call");
    response.status = 299;
    port.invite_pending = 1;
    port.invite_sent = 0;
    sip_address_clear_tag(port.to);
    // The new remote target is the Contact's URI alone: headers embedded
    // in it would become a Request-URI no request may carry.
    ::uri contact_uri = sip_address_uri(response.contact.front());
    uri_clear_headers(contact_uri);
    sip_address target(contact_uri);
    drop_credentials_unless_same_host(port, target);
    route_set_entry& entry = port.route_sets[str()];
    entry.hops.clear();
    entry.hops.push_back(target);
    log_route_sets(port, str());
    str_clear(port.outbound_proxy);
    send_invite(port);
}

// Our CANCEL timed out: the INVITE it was meant to end gets a made-up 408,
// dispatched as if it had been received (it ends the INVITE and the port).
// The INVITE is given up here: the made-up answer sends no further CANCEL,
// which could time out in turn and end here again without end.
void time_out_invite(call_port& port) {
    port.invite_pending = 0;
    sip_message timeout(408, str("Request Timeout"), port.sent_invite);
    timeout.local_response = true;
    timeout.call_port_index = port.number;
    timeout.trunk_name = port.trunk_name;
    dispatch_response(timeout, true);
}

}  // namespace

void handle_port_response(call_port& port, sip_message& response) {
    int status = response.status;
    bool internal = response.local_response;

    // 1. Session-setup figures at the first ringing or answer.
    if (status >= 180 && status <= 299 && str_equals_cstr(port.sva, "NR")) {
        int64_t elapsed = time_ns_diff_ms(time_ns_now(), port.vq_invite_time);
        port.srd = elapsed > INT32_MAX ? INT32_MAX : int(elapsed);
        port.sva = str("RG");
        if (!str_is_empty(port.trunk_name) && !str_equals_cstr(port.trunk_name, "0")) {
            port.sfc = unsigned(get_service_access_fail_count(port.trunk_name));
            reset_service_access_fail_count(port.trunk_name);
        }
    }

    // 2. Our INVITE timed out or could not be sent.
    if (status >= 300 && internal && is_cseq_method(response, "INVITE")) {
        port_log(port, LOG_SIP, 7, str("Send CANCEL because of internally generated response"));
        bool open = !sip_message_is_empty(port.sent_invite);
        send_cancel(port);
        // A CANCEL that could not be sent at all has ended the INVITE already,
        // with the made-up 408 of its own failure: this answer comes too late.
        if (open && sip_message_is_empty(port.sent_invite)) return;
    }

    // 3. A final response closes the open request of its method.
    if (status >= 200) {
        if (!sip_message_is_empty(port.sent_request) &&
            str_equals(response.cseq_method, port.sent_request.method)) {
            port_log(port, LOG_SIP, 7, str("Clear last request"));
            sip_message_clear(port.sent_request);
            if (status >= 400 && internal && is_cseq_method(response, "CANCEL") &&
                !sip_message_is_empty(port.sent_invite)) {
                time_out_invite(port);
                return;
            }
        } else if (!sip_message_is_empty(port.sent_invite) &&
                   str_equals(response.cseq_method, port.sent_invite.method)) {
            port_log(port, LOG_SIP, 7, str("Clear last INVITE"));
            sip_message_clear(port.sent_invite);
        } else {
            port_log(port, LOG_SIP, 8, str("Response does not correspond to open request"));
        }
    }

    // 4 and 5. The far end's description and capabilities.
    process_port_sdp(port, response);
    read_peer_capabilities(port, response);

    // 6. The next nonce for our next Digest answer.
    update_next_nonce(port.auth, response);

    // 7.
    if (is_cseq_method(response, "INVITE"))
        handle_invite_response(port, response);
    else
        clear_sent_request(port);
}

void handle_invite_response(call_port& port, sip_message& response) {
    learn_route_set(port, response);
    str tag = sip_address_get_tag(response.to);

    // PRACK for a reliable provisional response; the option tag counts
    // wherever the list has it ("timer, 100rel"), in any case.
    if (has_option_tag(response, "Require", "", "100rel")) {
        str rack = str_format("%s %u %s", trim_blanks(sip_message_get_header(response, "RSeq")),
                              response.cseq, response.cseq_method);
        send_prack(port, tag, rack);
    }

    bool report = true;
    int status = response.status;
    if (status >= 200 && status <= 299) {
        clear(port.ring_timer);
        if (port.cleanup_started) {
            if (log_enabled(LOG_MEDIA, 7))
                log_format(LOG_MEDIA, 7, "Port %d: Call disconnected, sending BYE", port.number);
            send_ack(port, tag);
            send_port_bye(port, tag);
        } else {
            port.connect_time = time_ns_now();
            sip_address_set_tag(port.to, tag);
            send_ack(port, tag);
            if (port.secure_rtp && str_is_empty(port.srtp_remote_key)) {
                send_port_bye(port, tag);
                if (log_enabled(LOG_MEDIA, 5))
                    log_format(LOG_MEDIA, 5,
                               "Port %d: Did not receive a SRTP key, sending 415 Unsupported "
                               "Media Type",
                               port.number);
                srv_post_dialog_response(port.number, 415, str("Unsupported Media Type"),
                                         response.cseq, response.cseq_method, str(), str(), false);
            }
            if (log_enabled(LOG_MEDIA, 7))
                log_format(LOG_MEDIA, 7,
                           "Port %d: Determine pass-through mode after receiving response",
                           port.number);
            determine_pt_mode(port);
            for (int other : port.send_to)
                if (is_port_number(other)) determine_pt_mode(get_call_port(other));
        }
        port.invite_pending = 0;
    } else if (status >= 300) {
        if (!response.local_response) send_error_ack(port, tag);
        port.invite_pending = 0;
        if (port.accept_redirect && response.contact.size() == 1 && status < 400) {
            if (port.redirects_followed < max_redirects) {
                port.redirects_followed++;
                report = false;
                follow_redirect(port, response);
            } else {
                // A loop of redirections, or a chain too long: the 3xx goes
                // to the control half as the call's answer.
                note_limit_reached(call_port_redirects_limit, LOG_SIP,
                                   str_format("port %d, %d redirections", port.number,
                                              port.redirects_followed));
            }
        }
    }

    if (!report) return;
    str redirect;
    if (response.contact.size() == 1) redirect = sip_address_print(response.contact.front());
    srv_post_dialog_response(port.number, response.status, response.reason, response.cseq,
                             response.cseq_method, remote_direction(port), redirect,
                             has_sdp_body(response), sip_address_get_tag(port.from), tag);
}

void clear_sent_request(call_port& port) {
    sip_message_clear(port.sent_request);
}

void send_port_bye(call_port& port, const str& remote_tag) {
    // The transferor learns the outcome of its REFER before the dialog
    // ends; the control half ends it only once the transfer is under way.
    if (port.refer_notify_cseq) send_refer_notify(port, "SIP/2.0 200 OK", true);
    sip_message bye(str("BYE"), port.from, port.to, port.call_id, str("BYE"));
    sip_address_set_tag(bye.to, remote_tag);
    if (!str_is_empty(port.bye_reason))
        sip_message_add_header(bye, str("Reason"), port.bye_reason);
    port.vq_bye_time = time_ns_now();
    send_dialog_request(port, bye);
}
