// SetDialogState, SetDialogTimeout, ClearDialogTimeout, SendReinvite,
// SendNotifyTalk, SendRefer, ReferResponse, DeleteCallPort, Reset, SetPcap, MoveIVR and
// SendAOC: children taken in document order by their local names, a
// repeated child overwriting the earlier one.
#include "sip/callport/dialog_control_soap.h"

#include <cstdint>
#include <vector>

#include "base/format.h"
#include "base/log.h"
#include "base/mutex.h"
#include "base/random.h"
#include "link/dialog_messages.h"
#include "link/server_dispatch.h"
#include "names/media_names.h"
#include "net/run_locks.h"
#include "sip/callport/call_port.h"
#include "sip/callport/call_port_hooks.h"
#include "sip/callport/dialog_timers.h"
#include "sip/callport/port_incoming.h"
#include "sip/callport/port_invite.h"
#include "sip/callport/port_life.h"
#include "sip/callport/port_responses.h"
#include "sip/callport/port_shared.h"
#include "sip/callport/soap_children.h"
#include "sip/registrar/registrar_dialog.h"
#include "sip/registrar/registrar_send.h"
#include "sip/sip_message.h"
#include "sip/transaction/pending_packet.h"
#include "sip/transport/sip_connection.h"
#include "sip/trunk/srvtrunk.h"

namespace {

void run(void (*hook)(call_port&), call_port& port) {
    if (hook) hook(port);
}

void log_general(const char* format, const str& identifier) {
    log_format(LOG_GENERAL, 5, format, identifier);
}

}  // namespace

void soap_dialog_state_set(const link_message& message) {
    mutex_must_own(srv_run_mutex, "soap_dialog_state_set", 1);
    message_reader m("SetDialogState", message);
    int code = int(m.number("StateCode", 0));
    // Mix numbers fill the unsigned range: rooms below 2^31, schedules above.
    uint32_t group = uint32_t(m.number("ConfDest", 0, 0, UINT32_MAX));
    int duration = int(m.number("Duration", 600));
    if (m.bad) return;
    str identifier = m.text("CallID");
    int number = lookup_index(identifier);
    if (number < 0 || is_port_free(get_call_port(number))) {
        if (code < 300) {
            log_general("Not setting dialog state of non-existing call port (call-id=%s)",
                        identifier);
        } else if (code >= 400) {
            log_general("Cannot terminate non-existing call port (call-id=%s)", identifier);
            srv_post_dialog_hangup_nomedia(identifier);
        }
        return;
    }
    call_port& port = get_call_port(number);
    if (port.route_sets.empty()) {
        if (code < 300) return;
        srv_post_dialog_hangup(number, str("bye"), str());
        erase_call_port(number);
        return;
    }
    set_max_call_duration(port, duration);
    port.dialog_active = 1;
    if (call_port_hooks.set_play_file)
        call_port_hooks.set_play_file(port, allowed_play_list(m.text("PlayFile")),
                                      m.any_case("Cache"));
    if (call_port_hooks.set_port_group) call_port_hooks.set_port_group(port, group);
    port.play_loop = m.any_case("PlayLoop");
    port.play_alert = m.any_case("PlayAlert");
    if (!str_is_empty(m.text("Ring180"))) port.ring_180 = m.any_case("Ring180");
    str picture = m.line("Picture");
    if (!str_is_empty(picture)) port.picture = picture;
    set_state_code(port, code, m.line("StateReason"));
    if (port.number != number) return;
    port.moderator = m.any_case("Moderator");
    run(call_port_hooks.start_sending, port);
}

void soap_dialog_timeout_set(const link_message& message) {
    mutex_must_own(srv_run_mutex, "soap_dialog_timeout_set", 1);
    message_reader m("SetDialogTimeout", message);
    bool cancel = str_is_empty(m.text("Expires"));
    int expires = int(m.number("Expires", 0));
    if (m.bad) return;
    int number = used_port(m.message, m.text("CallID"));
    if (number < 0) return;
    call_port& port = get_call_port(number);
    if (cancel)
        remove_dialog_timer(port, m.text("Arg1"));
    else
        set_dialog_timer(port, expires, m.text("Arg1"), m.text("Arg2"), m.exact("Sticky"));
}

void soap_dialog_timeout_clear(const link_message& message) {
    mutex_must_own(srv_run_mutex, "soap_dialog_timeout_clear", 1);
    message_reader m("ClearDialogTimeout", message);
    int number = used_port(m.message, m.text("CallID"));
    if (number >= 0) clear_dialog_timers(get_call_port(number));
}

void soap_send_reinvite(const link_message& message) {
    mutex_must_own(srv_run_mutex, "soap_send_reinvite", 1);
    message_reader m("SendReinvite", message);
    int number = used_port(m.message, m.text("CallID"));
    if (number < 0) return;
    call_port& port = get_call_port(number);
    if (port.state_code < 200 || port.send_to.size() != 1) return;
    int other = *port.send_to.begin();
    if (!is_port_number(other) || get_call_port(other).state_code < 200) return;
    set_other_port(port, other);
    if (port.other_port >= 0) send_reinvite(port, get_call_port(port.other_port));
}

// The phone answers (event "talk") or holds the call by itself.
void soap_send_notify_talk(const link_message& message) {
    mutex_must_own(srv_run_mutex, "soap_send_notify_talk", 1);
    message_reader m("SendNotifyTalk", message);
    int number = used_port(m.message, m.text("CallID"));
    if (number < 0) return;
    str event = m.text("Event");
    if (str_is_empty(event) || has_line_break(event)) {
        log_format(LOG_SIP, 3, "SendNotifyTalk: an empty event or one with a line break, dropped");
        return;
    }
    send_notify_talk(get_call_port(number), event);
}

// Out of any dialog, through the registration: a Call-ID of its own, our
// tag in From, none in To.
void soap_send_refer(const link_message& message) {
    mutex_must_own(srv_run_mutex, "soap_send_refer", 1);
    message_reader m("SendRefer", message);
    registrar_dialog* registration = find_registrar_dialog(m.text("Registration"));
    if (!registration) return;
    str from_text = m.text("From"), target = m.text("To");
    if (has_line_break(from_text) || has_line_break(target)) {
        log_format(LOG_SIP, 3, "SendRefer: a value with a line break, message dropped");
        return;
    }
    sip_address from(from_text), to(from_text);
    if (str_is_empty(sip_address_get_tag(from)))
        sip_address_set_tag(from, str_from_unsigned(random_range(1, 0x7fffffff)));
    sip_address_clear_tag(to);
    str call_id = random_token(16);
    str_append_cstr(call_id, "@pbx");
    sip_message request(str("REFER"), from, to, call_id, str("REFER"));
    request.cseq = 1;
    request.contact.emplace_back(str("<sip:{x-pre-adr}:{x-pre-port};transport={x-pre-trans}>"));
    sip_message_add_header(request, str("Refer-To"), target);
    send_via_registration(*registration, request);
}

void soap_refer_response(const link_message& message) {
    mutex_must_own(srv_run_mutex, "soap_refer_response", 1);
    message_reader m("ReferResponse", message);
    uint32_t cseq = uint32_t(m.number("CSeq", 0, 0, UINT32_MAX));
    int code = int(m.number("Code", 200, 100, 699));
    if (m.bad) return;
    str identifier = m.text("CallID");
    int number = lookup_index(identifier);
    if (number < 0 || is_port_free(get_call_port(number))) {
        log_format(LOG_SOAP, 7, "ReferResponse: Can't find Call-ID %s", identifier);
        return;
    }
    respond_to_refer(get_call_port(number), code, cseq, m.line("Explanation"));
}

void soap_delete_callport(const link_message& message) {
    mutex_must_own(srv_run_mutex, "soap_delete_callport", 1);
    message_reader m("DeleteCallPort", message);
    int number = int(m.number("Index", -1));
    if (m.bad || number == -1) return;
    if (!is_port_number(number) || is_port_free(get_call_port(number))) {
        log_format(LOG_SIP, 3, "DeleteCallPort: Call port %d is not in use", number);
        return;
    }
    erase_call_port(number);
}

void soap_reset(const link_message&) {
    mutex_must_own(srv_run_mutex, "soap_reset", 1);
    clear_registrar_dialogs();
    for (int number = 0; number < call_port_count; number++) {
        call_port& port = get_call_port(number);
        if (is_port_free(port)) continue;
        forced_cleanup(port, str("bye"));
        erase_call_port(number);
    }
    clear_call_id_map();
    clear_sip_connections();
    clear_registrar_dialogs();
    if (call_port_hooks.clear_port_groups) call_port_hooks.clear_port_groups();
    clear_pending_packets();
    clear_srvtrunks();
}

void soap_set_pcap(const link_message& message) {
    mutex_must_own(srv_run_mutex, "soap_set_pcap", 1);
    message_reader m("SetPcap", message);
    str file = m.text("Pcap");
    if (!media_name_allowed(file)) {
        log_format(LOG_SIP, 3, "SetPcap: capture file %s refused", file);
        return;
    }
    int number = used_port(m.message, m.text("CallID"));
    if (number >= 0) set_capture_file(get_call_port(number), file);
}

void soap_move_ivr(const link_message& message) {
    mutex_must_own(srv_run_mutex, "soap_move_ivr", 1);
    message_reader m("MoveIVR", message);
    int from = int(m.number("From", 0));
    int to = int(m.number("To", 0));
    if (m.bad || !is_port_number(from) || !is_port_number(to)) return;
    if (is_port_free(get_call_port(from)) || is_port_free(get_call_port(to))) {
        log_format(LOG_SIP, 3, "MoveIVR: Call port %d or %d is not in use", from, to);
        return;
    }
    move_media_state(get_call_port(to), get_call_port(from));
}

void soap_send_aoc(const link_message& message) {
    mutex_must_own(srv_run_mutex, "soap_send_aoc", 1);
    message_reader m("SendAOC", message);
    int number = used_port(m.message, m.text("CallID"));
    if (number >= 0) send_info_aoc(get_call_port(number), m.text("AOC"));
}
