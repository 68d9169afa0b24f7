#include "sip/dispatch/response_dispatch.h"

#include "base/log.h"
#include "base/mutex.h"
#include "link/dialog_messages.h"
#include "link/message_post.h"
#include "link/server_messages.h"
#include "net/run_locks.h"
#include "sip/callport/call_port.h"
#include "sip/callport/call_port_hooks.h"
#include "sip/callport/port_life.h"
#include "sip/callport/port_responses.h"
#include "sip/callport/port_responses_in.h"
#include "sip/callport/port_webrtc.h"
#include "sip/registrar/registrar_send.h"
#include "sip/sip_message.h"
#include "sip/transaction/pending_packet.h"
#include "sip/trunk/trunk_registration.h"

void (*response_observer)(const sip_message& response, bool internal) = nullptr;

void receive_response(sip_message& response) {
    mutex_must_own(srv_run_mutex, "receive_response", 1);
    if (receive_client_response(response)) return;
    if (response.status == 100) return;
    log_format(LOG_SIP, 6, "SIP: Response %d to %s of %s matches no transaction", response.status,
               response.cseq_method, response.call_id);
}

void dispatch_response(sip_message& response, bool internal) {
    mutex_must_own(srv_run_mutex, "dispatch_response", 1);
    if (response.status == 100) return;
    if (response_observer) response_observer(response, internal);
    if (handle_trunk_response(response)) return;
    if (handle_registrar_response(response)) return;
    travel_backward(response, internal);
}

namespace {

// Ends the port's call: DialogHangup with the reason and the quality
// report, then the port goes.
void end_port(call_port& port, const str& reason) {
    str report = call_port_hooks.build_vq_session_report
                     ? call_port_hooks.build_vq_session_report(port)
                     : str();
    srv_post_dialog_hangup(port.number, reason, report);
    erase_call_port(port.number);
}

}  // namespace

void travel_backward(sip_message& response, bool internal) {
    if (response.status == 100) return;
    if (str_equals_cstr(response.cseq_method, "MESSAGE"))
        srv_post_message_receipt(response.call_id);
    int number = response.call_port_index;
    if (!is_port_number(number)) return;
    call_port& port = get_call_port(number);
    // The port may have ended, and its number gone to another call, while
    // the request was out.
    if (is_port_free(port) || !str_equals(port.call_id, response.call_id)) return;
    str call_id = port.call_id;
    if (!internal)
        capture_port_sip(number, response.text, response.connection, response.transport,
                         response.source, true);
    note_webrtc_message(port, response);
    handle_port_response(port, response);
    if (is_port_free(port) || port.number != number || !str_equals(port.call_id, call_id)) return;

    const str& method = response.cseq_method;
    if (str_equals_cstr(method, "INVITE")) {
        if (response.status < 300 || port.connect_time != 0) return;
        log_format(LOG_SIP, 5, "INVITE Response %d %s: Terminate %s", response.status,
                   response.reason, call_id);
        end_port(port, port.disconnect_cause);
    } else if (str_equals_cstr(method, "CANCEL")) {
        if (!internal || response.status < 300) return;
        log_format(LOG_SIP, 5, "CANCEL Response: Terminate %s", call_id);
        end_port(port, str("timeout"));
    } else if (str_equals_cstr(method, "BYE")) {
        if (response.status < 200) return;
        log_format(LOG_SIP, 5, "BYE Response: Terminate %s", call_id);
        measure_disconnect_delay(port);
        end_port(port, port.disconnect_cause);
    }
}
