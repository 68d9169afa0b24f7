#include "sip/dispatch/response_dispatch.h"

#include "base/log.h"
#include "base/mutex.h"
#include "link/message_post.h"
#include "link/server_messages.h"
#include "net/run_locks.h"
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

void travel_backward(sip_message& response, bool internal) {
    (void)internal;
    if (response.status == 100) return;
    if (str_equals_cstr(response.cseq_method, "MESSAGE"))
        srv_post_message_receipt(response.call_id);
}
