// The receive pipeline's judgement of a parsed message (RFC 3261 §8.2.2 and
// §18.1.2): a request with a fault is answered with the parser's 400 or 505
// and reason when it has a Via to answer along, else dropped like a response
// with a fault.
#include "sip/transport/message_check.h"

#include "sip/sip_message.h"

message_verdict check_sip_message(sip_message& m, int& code, str& reason, str& why) {
    code = 0;
    if (m.request ? str_is_empty(m.method) : m.status == 0) {
        why = str("no request or status line");
        return message_drop;
    }
    if (m.fault == sip_fault::none) return message_usable;
    why = sip_fault_reason(m);
    if (!m.request || m.via.empty()) return message_drop;
    code = sip_fault_status(m);
    reason = why;
    return message_refuse;
}
