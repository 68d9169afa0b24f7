// Responses from the network. The server half sends no request of its own
// yet, so no response can match one: 100 is dropped quietly, others with a
// log line.
#include "sip/dispatch/response_dispatch.h"

#include "base/log.h"
#include "base/mutex.h"
#include "net/run_locks.h"
#include "sip/sip_message.h"

void receive_response(sip_message& response) {
    mutex_must_own(srv_run_mutex, "receive_response", 1);
    if (response.status == 100) return;
    log_format(LOG_SIP, 6, "SIP: Response %d to %s of %s matches no transaction", response.status,
               response.cseq_method, response.call_id);
}
