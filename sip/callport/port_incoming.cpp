// A call port's received requests. An incoming port first asks the control
// half for the dialog policy (GetDialogPolicy) and then for the dialog state
// (GetDialogState), holding what arrives meanwhile; once the control half
// has taken the dialog, every request is answered or reported by method.
#include "sip/callport/port_incoming.h"

#include <deque>
#include <list>
#include <map>
#include <utility>

#include "base/format.h"
#include "base/limit_report.h"
#include "base/log.h"
#include "base/mutex.h"
#include "base/random.h"
#include "base/text_utils.h"
#include "base/time_values.h"
#include "link/dialog_messages.h"
#include "link/message_post.h"
#include "link/srv_registry.h"
#include "names/char_classes.h"
#include "net/run_locks.h"
#include "sip/callport/call_port.h"
#include "sip/callport/call_port_hooks.h"
#include "sip/callport/port_invite.h"
#include "sip/callport/port_life.h"
#include "sip/callport/port_requests.h"
#include "sip/callport/port_responses.h"
#include "sip/callport/port_responses_in.h"
#include "sip/callport/port_sdp.h"
#include "sip/callport/port_shared.h"
#include "sip/digest_auth.h"
#include "sip/registrar/registrar_send.h"
#include "sip/sip_message_parse.h"
#include "sip/sip_transport.h"
#include "sip/transaction/pending_packet.h"

limit_report call_port_state_queue_full("SIP: Requests waiting for a call's state are too many");

namespace {

// Requests held before the policy arrives; one more drops them all.
const size_t policy_queue_limit = 10;
// Requests held until the control half takes the dialog; one more is
// refused with 503 and Retry-After, the ones held kept.
const size_t state_queue_limit = 16;

// The nonces of ports ended by the ACK of their challenge, by Call-ID and
// From tag, for as long as a server transaction lasts (64 T1); the oldest
// go first beyond the limit, so a flood of challenged calls costs a bounded
// amount of memory.
const size_t kept_nonces_limit = 1024;
const int kept_nonces_seconds = 32;

struct kept_nonces {
    nonce_set nonces;
    time_ns due = 0;
};
std::map<str, kept_nonces, str_less_fn> kept_nonces_by_dialog;
std::deque<std::pair<time_ns, str>> kept_nonces_order;

str kept_nonces_key(const str& call_id, const str& from_tag) {
    str key = call_id;
    str_append_cstr(key, "\n");
    str_append(key, from_tag);
    return key;
}

void drop_kept_nonces(size_t room, time_ns now) {
    while (!kept_nonces_order.empty() &&
           (kept_nonces_order.size() > room || kept_nonces_order.front().first <= now)) {
        auto it = kept_nonces_by_dialog.find(kept_nonces_order.front().second);
        if (it != kept_nonces_by_dialog.end() && it->second.due == kept_nonces_order.front().first)
            kept_nonces_by_dialog.erase(it);
        kept_nonces_order.pop_front();
    }
}

bool is_method(const sip_message& m, const char* name) {
    return str_equals_cstr(m.method, name);
}

// A response built on the request itself, sent at once.
void answer_request(call_port& port, sip_message& request, int code, const str& reason,
                    bool contact = false) {
    sip_message response(code, reason, request);
    response.call_port_index = port.number;
    if (contact) add_response_contact(port, response, request);
    if (code > 100) add_agent_header(response);
    send_packet(response);
}

void answer_request(call_port& port, sip_message& request, int code, const char* reason) {
    answer_request(port, request, code, str(reason));
}

str vq_report(call_port& port) {
    return call_port_hooks.build_vq_session_report ? call_port_hooks.build_vq_session_report(port)
                                                   : str();
}

void post_hangup(call_port& port, const char* reason) {
    srv_post_dialog_hangup(port.number, str(reason), vq_report(port));
}

void cleanup(call_port& port, const char* reason) {
    forced_cleanup(port, str(reason));
}

int setting_seconds_at_least_10(const char* name) {
    int seconds = str_to_int(sip_read_setting(srv_setting_index(name)));
    return seconds < 10 ? 10 : seconds;
}

void set_rtp_timeout(call_port& port, int seconds) {
    if (call_port_hooks.set_rtp_timeout) call_port_hooks.set_rtp_timeout(port, seconds);
}

void determine_pt_mode(call_port& port) {
    if (call_port_hooks.determine_pt_mode) call_port_hooks.determine_pt_mode(port);
}

// A name-address reduced to its display name and URI.
str bare_address(sip_address& a) {
    sip_address out(sip_address_uri(a));
    str display = sip_address_display(a);
    if (!str_is_empty(display)) sip_address_set_display(out, display);
    return sip_address_print(out);
}

dialog_request_values request_fields(call_port& port, sip_message& request) {
    dialog_request_values v;
    v.from = bare_address(request.from);
    v.to = bare_address(request.to);
    str called = sip_message_get_header(request, "P-Called-Party-ID");
    if (!str_is_empty(called)) {
        sip_address a(called);
        v.uri = uri_print(sip_address_uri(a));
    } else {
        v.uri = uri_print(request.request_uri);
    }
    v.trunk = port.trunk_name;
    v.identity = sip_message_get_header(request, "P-Preferred-Identity");
    v.id = registration_of_request(request);
    v.transport = print_transport_adr_port(request.transport.code, request.source);
    v.pai = sip_message_get_header(request, "P-Asserted-Identity");
    v.rpi = sip_message_get_header(request, "Remote-Party-ID");
    return v;
}

void post_policy_request(call_port& port, sip_message& request) {
    srv_post_get_dialog_policy(port.number, request_fields(port, request));
}

void post_state_request(call_port& port, sip_message& request) {
    dialog_request_values v = request_fields(port, request);
    v.sip_id = port.call_id;
    v.codec = port.send_codec;
    v.replaces = sip_message_get_header(request, "Replaces");
    v.privacy = privacy_requested(request);
    if (auto_answer_requested(request)) v.alert_info = str("true");
    v.from_tag = sip_address_get_tag(request.from);
    v.to_tag = sip_address_get_tag(port.from);
    srv_post_get_dialog_state(port.number, v);
}

// Optional blanks, an optional minus, digits, optional blanks, worth 0.
bool is_zero_number(const str& text) {
    str t = str_trim(text, str(" "));
    int i = 0, n = str_length(t);
    if (i < n && str_char_at(t, i) == '-') i++;
    if (i >= n) return false;
    for (int j = i; j < n; j++) {
        char c = str_char_at(t, j);
        if (c < '0' || c > '9') return false;
    }
    return str_to_int(t) == 0;
}

std::vector<sip_address> header_addresses(sip_message& m, const char* name) {
    std::vector<sip_address> out;
    for (const str& value : sip_message_get_header_list(m, name, "", false, ','))
        parse_address_list(out, value);
    return out;
}

enum class check_result { passed, exempt, answered };

// The dialog's policy on one request: 403 from outside the trusted
// addresses, a Digest challenge when the policy asks for one. ACK is never
// challenged, CANCEL and BYE only when their flag is set, other requests
// after the INVITE only with ChallengeOther, and a port bound to a trunk
// only by the address check.
check_result dialog_challenge(call_port& port, sip_message& request) {
    if (request.authenticated) return check_result::passed;
    if (is_method(request, "ACK")) return check_result::exempt;
    if (is_method(request, "CANCEL")) {
        if (!port.challenge_cancel) return check_result::exempt;
    } else if (is_method(request, "BYE")) {
        if (!port.challenge_bye) return check_result::exempt;
    } else if (port.invite_sent && !port.challenge_other) {
        return check_result::exempt;
    }
    if (check_trusted_source(request, port.trusted)) return check_result::answered;
    bool trusted_passed = !str_is_empty(trim_blanks(port.trusted));
    if (!str_is_empty(port.trunk_name))
        return trusted_passed ? check_result::passed : check_result::exempt;
    if (challenge_request(request, port.issued_nonces, port.realm, port.username, port.password))
        return check_result::answered;
    return check_result::passed;
}

void dispatch_request(call_port& port, sip_message& request) {
    if (is_method(request, "INVITE")) {
        if (!sip_message_is_empty(port.received_invite) &&
            port.received_invite.cseq >= request.cseq)
            return;
        port.received_invite = std::move(request);
        handle_port_invite(port, port.received_invite);
        return;
    }
    if (is_method(request, "CANCEL")) {
        // RFC 3261 §9.2: a CANCEL that matches no open INVITE gets 481.
        if (sip_message_is_empty(port.received_invite)) {
            answer_request(port, request, 481, "Call/Transaction Does Not Exist");
            return;
        }
        if (port.received_invite.cseq != request.cseq) return;
        port.received_request = request;
        handle_port_cancel(port, request);
        return;
    }
    if (!sip_message_is_empty(port.received_request) && port.received_request.cseq >= request.cseq)
        return;
    port.received_request = request;
    if (is_method(request, "BYE"))
        handle_port_bye(port, request);
    else if (is_method(request, "INFO"))
        handle_port_info(port, request);
    else if (is_method(request, "REFER"))
        handle_port_refer(port, request);
    else if (is_method(request, "PRACK"))
        handle_port_prack(port, request);
    else if (is_method(request, "UPDATE"))
        handle_port_update(port, request);
    else if (is_method(request, "OPTIONS"))
        handle_port_options(port, request);
    else if (is_method(request, "NOTIFY"))
        handle_port_notify(port, request);
    else
        send_request_response(port, 501, str("Not Implemented"), request.cseq, request.method);
}

void answer_trying(call_port& port, sip_message& request) {
    if (port.trying_sent) return;
    answer_request(port, request, 100, "Trying");
    port.trying_sent = 1;
}

// Until SetDialogPolicy the port holds what arrives, asking once; a flood
// of held requests is dropped whole. The queue takes the request over.
void hold_for_policy(call_port& port, sip_message& request) {
    if (!port.policy_requested) {
        post_policy_request(port, request);
        port.policy_requested = 1;
    }
    answer_trying(port, request);
    port.policy_wait_queue.push_back(std::move(request));
    if (port.policy_wait_queue.size() > policy_queue_limit) {
        log_format(LOG_SIP, 4, "Security has %d pending packets",
                   int(port.policy_wait_queue.size()));
        port.policy_wait_queue.clear();
    }
}

// Until the control half takes the dialog the port holds what it admitted,
// asking for the state once. The queue takes the request over.
void hold_for_state(call_port& port, sip_message& request) {
    if (!port.state_requested) {
        post_state_request(port, request);
        port.state_requested = 1;
    }
    if (port.state_wait_queue.size() >= state_queue_limit) {
        note_limit_reached(call_port_state_queue_full, LOG_SIP,
                           str_format("port %d, %s from %s", port.number, request.method,
                                      print_adr_port(request.source)));
        if (!is_method(request, "ACK")) {
            sip_message response(503, str("Service Unavailable"), request);
            response.call_port_index = port.number;
            sip_message_add_header(response, str("Retry-After"), str("1"));
            add_agent_header(response);
            send_packet(response);
        }
        return;
    }
    answer_trying(port, request);
    port.state_wait_queue.push_back(std::move(request));
}

// A request the dialog's policy applies to: challenged, its description
// taken, then handled by method or held for the state. A request passes
// here once, whether it arrived after the policy or waited for it.
void admit_request(call_port& port, sip_message& request) {
    check_result checked = dialog_challenge(port, request);
    if (checked == check_result::answered) {
        // The first INVITE got its final answer here; its ACK, or the end of
        // that answer's repetition, ends the port.
        if (is_method(request, "INVITE") && port.incoming && !port.state_requested &&
            !port.dialog_active)
            port.refused_invite_cseq = request.cseq;
        return;
    }
    if (checked == check_result::passed) request.authenticated = true;
    // A description that cannot be read refuses the offer and leaves the
    // port as it was.
    if (!process_port_sdp(port, request) &&
        (is_method(request, "INVITE") || is_method(request, "UPDATE"))) {
        answer_request(port, request, 488, "Not Acceptable Here");
        return;
    }
    if (port.dialog_active) {
        dispatch_request(port, request);
        return;
    }
    hold_for_state(port, request);
}

// A request held for the state, once the control half has taken the
// dialog: admitted and its description taken already, it is handled by
// method.
void continue_after_state(call_port& port, sip_message& request) {
    if (port.dialog_active)
        dispatch_request(port, request);
    else
        hold_for_state(port, request);
}

// A request as it arrives from request dispatch.
void handle_request(call_port& port, sip_message& request) {
    read_peer_capabilities(port, request);
    port.sip_peer = request.source;
    port.sip_transport = request.transport;

    if (is_method(request, "ACK")) {
        if (sip_message_is_empty(port.received_invite) || request.cseq != port.received_invite.cseq)
            return;
        sip_message_clear(port.received_invite);
        process_port_sdp(port, request);
        return;
    }
    if (is_own_request_looped(port, request)) {
        answer_request(port, request, 482, "Loop Detected");
        return;
    }
    if (port.incoming && !port.policy_set)
        hold_for_policy(port, request);
    else
        admit_request(port, request);
}

// Walks a taken copy of a queue, each held request continuing at the step
// it waited before; a port erased meanwhile ends the walk.
void replay(call_port& port, std::list<sip_message>& queue,
            void (*next_step)(call_port&, sip_message&)) {
    std::list<sip_message> held;
    held.swap(queue);
    int number = port.number;
    for (sip_message& request : held) {
        if (port.number != number) return;
        next_step(port, request);
    }
}

str line_of_port(call_port& port) {
    str out = str_format("Packets (Tx/Rx): %d %d\r\nCodec (Tx/Rx): %s %s\r\nAddress: %s\r\n",
                         int(port.packets_sent), int(port.packets_received), send_codec_name(port),
                         port.receive_codec >= 0 && call_port_hooks.codec_name
                             ? call_port_hooks.codec_name(port.receive_codec)
                             : str(),
                         print_ip_adr(port.sip_peer.ip, false));
    str_append(out, str_format("SDP-State (Local/Remote): %s %s\r\nSequence-Number (Tx/Rx): %d "
                               "%d\r\nUser-Agent: %s\r\nCall-Quality:\r\n%s\r\n",
                               sdp_get_audio_direction(port.local_sdp),
                               sdp_get_audio_direction(port.remote_sdp), port.send_seq,
                               port.highest_seq, port.user_agent, vq_report(port)));
    return out;
}

// The far end hung up while the other leg had heard nothing for a while:
// the administrators get the two legs' figures and SIP traces.
void report_missing_media(call_port& port) {
    if (!port.media_started || port.send_to.size() != 1) return;
    int other_number = *port.send_to.begin();
    if (!is_port_number(other_number)) return;
    call_port& other = get_call_port(other_number);
    if (!other.last_rtp_time) return;
    int64_t ms = (time_ns_now() - other.last_rtp_time) / 1000000;
    if (ms <= 5000 || ms > 299999) return;
    if (log_enabled(LOG_APP, 6))
        log_format(LOG_APP, 6,
                   "The call port %d local sdp mode %s, remote sdp mode %s, other port %d local "
                   "sdp mode %s, remote sdp mode %s",
                   port.number, sdp_get_audio_direction(port.local_sdp),
                   sdp_get_audio_direction(port.remote_sdp), other.number,
                   sdp_get_audio_direction(other.local_sdp),
                   sdp_get_audio_direction(other.remote_sdp));
    str body = str_format(
        "One side of the call between %s and %s did not receive media for %d.%d "
        "s. It seems the user disconnected the call because of that. The SIP "
        "messages are attached.\r\n\r\n",
        uri_print(sip_address_uri(port.from)), uri_print(sip_address_uri(port.to)), int(ms / 1000),
        int((ms % 1000) / 100));
    str_append_cstr(body, "The call leg that disconectecd the call:\r\n\r\n");
    str_append(body, line_of_port(port));
    str_append_cstr(body, "The other call leg:\r\n\r\n");
    str_append(body, line_of_port(other));
    str attachment = str_format("\n\n%s\n\n==============================\n\n%s\n\n",
                                port.sip_trace, other.sip_trace);
    if (log_enabled(LOG_SIP, 6)) log_add_message(LOG_SIP, 6, 0, attachment, str_empty);
    srv_post_admin_email(int(port.log_domain), str("email_bye_no_media"),
                         str("User disconnects call "), body, attachment);
}

// RAck: response number, CSeq number and method, separated by blanks.
bool parse_rack(const str& value, uint32_t& cseq, str& method) {
    str_list fields = split_to_list(str_trim(value, str_whitespace), ' ');
    if (fields.size() != 3) return false;
    auto it = fields.begin();
    if (!str_is_number(*it)) return false;
    ++it;
    if (!str_is_number(*it)) return false;
    cseq = str_to_unsigned(*it);
    ++it;
    method = *it;
    return true;
}

int info_dtmf_event(const str& signal) {
    if (str_is_number(signal)) return str_to_int(signal);
    if (str_equals_cstr(signal, "*")) return 10;
    if (str_equals_cstr(signal, "#")) return 11;
    if (str_length(signal) == 1) {
        char c = str_char_at(signal, 0);
        if (c >= 'A' && c <= 'D') return 12 + (c - 'A');
    }
    return 16;
}

void info_dtmf(call_port& port, const str& body) {
    for (const str& line : split_to_list(body, '\n')) {
        str clean = str_trim_right(line, str("\r"));
        int eq = str_find(clean, str("="));
        if (eq < 0 || !str_equals_cstr(str_left(clean, eq), "Signal")) continue;
        int event = info_dtmf_event(str_trim(str_from(clean, eq + 1), str_whitespace));
        if (log_enabled(LOG_SIP, 8)) log_format(LOG_SIP, 8, "Received INFO DTMF %d", event);
        if (port.report_dtmf && (event < 12 || event > 15))
            report_dtmf_digit(port, (unsigned char)event);
        // A browser offers telephone-event but sends its keys by INFO only,
        // never in its RTP: nothing else carries them to the far end.
        if (port.webrtc)
            pass_info_dtmf(port, event);
        else
            relay_info_dtmf(port, event);
    }
}

}  // namespace

void handle_port_request(call_port& port, sip_message& request) {
    mutex_must_own(srv_run_mutex, "handle_port_request", 1);
    handle_request(port, request);
}

void replay_policy_queue(call_port& port) {
    mutex_must_own(srv_run_mutex, "replay_policy_queue", 1);
    replay(port, port.policy_wait_queue, admit_request);
}

void refuse_dialog(call_port& port) {
    mutex_must_own(srv_run_mutex, "refuse_dialog", 1);
    port_log(port, LOG_SIP, 5, str("No dialog policy, refusing the call"));
    std::list<sip_message> held;
    held.swap(port.policy_wait_queue);
    for (sip_message& request : held)
        if (!is_method(request, "ACK")) answer_request(port, request, 403, "Forbidden", true);
    port.state_code = 403;
    port.state_reason = str("Forbidden");
    erase_call_port(port.number);
}

bool ack_ends_port(const call_port& port, const sip_message& ack) {
    if (port.state_code > 299) return true;
    return port.refused_invite_cseq != 0 && ack.cseq == port.refused_invite_cseq &&
           !port.state_requested && !port.dialog_active;
}

void keep_issued_nonces(call_port& port) {
    mutex_must_own(srv_run_mutex, "keep_issued_nonces", 1);
    if (port.refused_invite_cseq == 0 || port.issued_nonces.nonces.empty()) return;
    time_ns now = time_ns_now();
    drop_kept_nonces(kept_nonces_limit - 1, now);
    time_ns due = now + time_ns_from_seconds(kept_nonces_seconds);
    str key = kept_nonces_key(port.call_id, sip_address_get_tag(port.to));
    kept_nonces& kept = kept_nonces_by_dialog[key];
    kept.nonces.nonces.swap(port.issued_nonces.nonces);
    kept.due = due;
    kept_nonces_order.emplace_back(due, key);
}

void take_issued_nonces(call_port& port, const str& call_id, const str& from_tag) {
    mutex_must_own(srv_run_mutex, "take_issued_nonces", 1);
    drop_kept_nonces(kept_nonces_limit, time_ns_now());
    auto it = kept_nonces_by_dialog.find(kept_nonces_key(call_id, from_tag));
    if (it == kept_nonces_by_dialog.end()) return;
    port.issued_nonces.nonces.swap(it->second.nonces.nonces);
    kept_nonces_by_dialog.erase(it);
}

void set_state_code(call_port& port, int code, const str& reason) {
    mutex_must_own(srv_run_mutex, "set_state_code", 1);
    if (port.state_code > 199 && code < 200) return;
    if (port.state_code > 299) return;
    port_log(port, LOG_MEDIA, 8, str_format("state code from %d to %d", port.state_code, code));
    if (code > 1000) {
        code -= 1000;
        port.completed_elsewhere = 1;
    }
    int before = port.state_code;
    port.state_code = code;
    port.state_reason = reason;
    int number = port.number;
    replay(port, port.state_wait_queue, continue_after_state);
    if (port.number != number || port.state_code == before) return;
    if (port.state_code > 299) {
        cleanup(port, "bye");
    } else if (port.state_code >= 200) {
        if (port.incoming) answer_call(port);
    } else if (!port.incoming) {
        build_codec_list(port);
        build_local_media(port);
        port.vq_invite_time = time_ns_now();
        port.sva = str("NR");
        send_invite(port);
    } else {
        update_media(port);
        if (port.codecs.empty()) {
            port_log(port, LOG_MEDIA, 5, str("Available codec list is empty"));
            port.state_code = 415;
            port.state_reason = str("Unsupported Media Type");
            cleanup(port, "bye");
        }
    }
}

void handle_port_invite(call_port& port, sip_message& invite) {
    (void)invite;
    // Our own call, once answered, takes re-INVITEs as an answered call
    // does: its state code may still be the one that sent the INVITE out,
    // and the answer to the offer goes out only from 200 on.
    if (!port.incoming && port.connect_time && port.state_code < 200) {
        port.state_code = 200;
        port.state_reason = str("Ok");
    }
    int code = port.state_code;
    if (code >= 300) {
        send_invite_response(port, code, port.state_reason);
    } else if (code >= 200) {
        if (!port.invite_sent) {
            answer_call(port);
        } else if (call_port_hooks.fax_running && call_port_hooks.fax_running(port)) {
            // The fax side took the offer (the port's T.38 description is the
            // answer); the INVITE is open only now, so the answer goes here.
            send_invite_response(port, 200, str("Ok"), &port.local_sdp, false);
        } else if (port.sdp_relay_state != 0) {
            set_rtp_timeout(port, setting_seconds_at_least_10("timeout_hold"));
        } else {
            build_codec_list(port);
            if (port.held_by_peer && !str_is_empty(port.srtp_local_key)) {
                port.srtp_local_key = random_bytes(30);
                refresh_crypto_attribute(port);
                port.local_sdp.session_version = str_increment(port.local_sdp.session_version);
                apply_local_srtp_key(port);
            }
            sdp before = port.local_sdp;
            build_local_media(port);
            if (sdp_differs(port.local_sdp, before))
                port.local_sdp.session_version = str_increment(port.local_sdp.session_version);
            update_codecs(port);
            str direction = sdp_get_audio_direction(port.remote_sdp);
            if (str_is_empty(direction)) direction = str("sendrecv");
            srv_post_dialog_hold(port.number, direction);
            if (str_equals_cstr(direction, "recvonly") || str_equals_cstr(direction, "sendonly") ||
                str_equals_cstr(direction, "inactive")) {
                port.held_by_peer = 1;
                port.hold_ticks = 0;
                set_rtp_timeout(port, setting_seconds_at_least_10("timeout_hold"));
                determine_pt_mode(port);
            } else {
                if (port.held_by_peer && !str_is_empty(port.srtp_local_key)) {
                    port.ssrc = random_bytes(4);
                    port.send_seq = (do_rand() & 0x7FFF) + 0x4000;
                    apply_local_srtp_key(port);
                }
                port.held_by_peer = 0;
                port.encoder_ready = 0;
                for (int target : port.send_to)
                    if (is_port_number(target) && !is_port_free(get_call_port(target)))
                        reset_port_jitter_buffer(get_call_port(target), port.number, 0);
                set_rtp_timeout(port, setting_seconds_at_least_10("timeout_connected"));
                determine_pt_mode(port);
            }
        }
    }
    port.invite_sent = 1;
}

void handle_port_cancel(call_port& port, sip_message& cancel) {
    send_request_response(port, 200, str("Ok"), cancel.cseq, str("CANCEL"));
    if (port.connect_time) {
        send_port_bye(port, sip_address_get_tag(port.to));
    } else {
        send_invite_response(port, 487, str("Request Terminated"));
        port.state_code = 487;
    }
    post_hangup(port, "cancel");
}

void handle_port_bye(call_port& port, sip_message& bye) {
    answer_request(port, bye, 200, "Ok", true);
    sip_message_clear(port.received_request);
    report_missing_media(port);
    if (call_port_hooks.send_rtcp_bye)
        call_port_hooks.send_rtcp_bye(port, str("Call Disconnected"));
    port.sdr = str("AN");
    post_hangup(port, "bye");
}

void handle_port_refer(call_port& port, sip_message& refer) {
    srv_post_dialog_refer(port.number, sip_message_get_header(refer, "Refer-To", "r"),
                          sip_message_get_header(refer, "Referred-By", "b"), port.user_agent,
                          refer.cseq);
}

void respond_to_refer(call_port& port, int code, uint32_t cseq, const str& reason) {
    mutex_must_own(srv_run_mutex, "respond_to_refer", 1);
    sip_message& refer = port.received_request;
    bool accepted = code >= 200 && code <= 299 && !sip_message_is_empty(refer) &&
                    refer.cseq == cseq && is_method(refer, "REFER");
    // A transferor that asked for no subscription (RFC 4488) gets none and
    // is told so in the 2xx.
    bool unsubscribed =
        accepted &&
        str_equals_nocase_cstr(trim_blanks(sip_message_get_header(refer, "Refer-Sub")), "false");
    if (unsubscribed) {
        send_request_response(port, code, reason, cseq, str("REFER"), str("Refer-Sub"),
                              str("false"));
        return;
    }
    send_request_response(port, code, reason, cseq, str("REFER"));
    if (!accepted) return;
    port.refer_notify_cseq = cseq;
    send_refer_notify(port, "SIP/2.0 100 Trying", false);
}

void handle_port_prack(call_port& port, sip_message& prack) {
    uint32_t cseq = 0;
    str method;
    if (!parse_rack(sip_message_get_header(prack, "RAck"), cseq, method)) {
        send_request_response(port, 400, str("Bad RAck"), prack.cseq, str("PRACK"));
        return;
    }
    send_request_response(port, 200, str("Ok"), prack.cseq, str("PRACK"));
    stop_message_repetition(port.call_id, cseq, method);
}

void handle_port_update(call_port& port, sip_message& update) {
    bool offer = !update.sdps.empty();
    if (offer) {
        build_codec_list(port);
        port.local_sdp.session_version = str_increment(port.local_sdp.session_version);
        build_local_media(port);
        port.sdp_state = 5;
        choose_answer_codec(port);
    }
    sip_message response(200, str("Ok"), update);
    response.call_port_index = port.number;
    add_response_contact(port, response, update);
    add_agent_header(response);
    if (offer) {
        response.content_type = str("application/sdp");
        response.sdps.push_back(port.local_sdp);
    }
    send_packet(response);
    sip_message_clear(port.received_request);
}

void handle_port_info(call_port& port, sip_message& info) {
    str type = str_lower(str_trim(str_field(info.content_type, 0, ';'), str_whitespace));
    str body = info.bodies.empty() ? str() : info.bodies.front();
    if (!str_is_empty(body)) {
        if (str_equals_cstr(type, "application/dtmf-relay")) {
            info_dtmf(port, body);
        } else if (str_equals_cstr(type, "application/vnd.etsi.aoc+xml")) {
            relay_info_aoc(port, body);
        } else if (str_equals_cstr(type, "text/plain")) {
            relay_info_text(port, body);
        }
    }
    str client_code = sip_message_get_header(info, "X-ClientCode");
    if (!str_is_empty(client_code)) srv_post_cmc(port.number, client_code);
    str record = sip_message_get_header(info, "Record");
    if (!str_is_empty(record) && !has_line_break(record)) {
        srv_post_dialog_rec(port.number, record);
        send_request_response(port, 200, str("Ok"), info.cseq, str("INFO"), str("Record"), record);
        return;
    }
    send_request_response(port, 200, str("Ok"), info.cseq, str("INFO"));
}

void handle_port_notify(call_port& port, sip_message& notify) {
    send_request_response(port, 200, str("Ok"), notify.cseq, str("NOTIFY"));
}

void handle_port_options(call_port& port, sip_message& options) {
    send_request_response(port, 200, str("Ok"), options.cseq, str("OPTIONS"));
}

bool process_port_sdp(call_port& port, sip_message& message) {
    if (!message.sdps.empty()) {
        if (!process_remote_sdp(port, message.sdps.front(), message.transport.code == 3))
            return false;
        if (message.request && port.sdp_relay_state != 0)
            answer_request(port, message, 100, "Trying");
        return true;
    }
    if (message.request) {
        if (is_method(message, "INVITE")) sdp_clear(port.remote_sdp);
        return true;
    }
    if (message.status < 300 || port.sdp_relay_state != 2) return true;
    if (log_enabled(LOG_SIP, 5)) log_format(LOG_SIP, 5, "Re-INVITE was rejected");
    port.sdp_relay_state = 0;
    for (int target : port.send_to) {
        if (!is_port_number(target)) continue;
        call_port& other = get_call_port(target);
        if (is_port_free(other)) continue;
        other.sdp_relay_state = 0;
        if (!sip_message_is_empty(other.received_invite))
            send_invite_response(other, message.status, message.reason);
    }
    return true;
}

bool is_same_request(sip_message& a, sip_message& b) {
    return a.cseq == b.cseq && str_equals(a.method, b.method) &&
           str_equals(sip_address_get_tag(a.from), sip_address_get_tag(b.from));
}

bool is_own_request_looped(call_port& port, sip_message& request) {
    return (!sip_message_is_empty(port.sent_invite) &&
            is_same_request(port.sent_invite, request)) ||
           (!sip_message_is_empty(port.sent_request) &&
            is_same_request(port.sent_request, request));
}

void ring_timeout_callback(int number) {
    if (!is_port_number(number)) return;
    cleanup(get_call_port(number), "timeout");
}

bool privacy_requested(sip_message& request) {
    str value = sip_message_get_header(request, "Privacy");
    for (const str& word : split_to_list(value, ' ')) {
        str cut = str_trim(str_field(word, 0, ';'), str(" \t\r\n"));
        if (str_equals_cstr(cut, "id")) return true;
    }
    return false;
}

bool auto_answer_requested(sip_message& request) {
    for (sip_address& a : header_addresses(request, "Alert-Info")) {
        if (str_equals_cstr(str_lower(sip_address_get_param(a, "info")), "alert-autoanswer") &&
            is_zero_number(sip_address_get_param(a, "delay")))
            return true;
        if (is_zero_number(sip_address_get_param(a, "auto-answer")) ||
            is_zero_number(sip_address_get_param(a, "answer-after")))
            return true;
    }
    for (sip_address& a : header_addresses(request, "Call-Info"))
        if (is_zero_number(sip_address_get_param(a, "auto-answer")) ||
            is_zero_number(sip_address_get_param(a, "answer-after")))
            return true;
    str mode = sip_message_get_header(request, "Answer-Mode");
    return str_equals_cstr(str_lower(str_trim(str_field(mode, 0, ';'), str_whitespace)), "auto");
}

bool has_line_break(const str& text) {
    for (int i = 0, n = str_length(text); i < n; i++) {
        unsigned char c = str_char_at(text, i);
        if (c == '\r' || c == '\n') return true;
    }
    return false;
}
