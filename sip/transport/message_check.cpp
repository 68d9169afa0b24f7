// The receive pipeline's judgement of a parsed message (RFC 3261 §8.2.2 and
// §18.1.2): a start line and a Via are needed to answer at all; a request
// also needs From, To, Call-ID and a CSeq of its own method (400), and the
// version SIP/2.0 (505).
#include "sip/transport/message_check.h"

#include "sip/sip_message.h"

namespace {

bool is_status(int32_t status) {
    return status >= 100 && status <= 699;
}

message_verdict refuse(int c, const char* r, const char* w, int& code, str& reason, str& why) {
    code = c;
    reason = str(r);
    why = str(w);
    return message_refuse;
}

}  // namespace

message_verdict check_sip_message(sip_message& m, int& code, str& reason, str& why) {
    code = 0;
    if (m.request ? str_is_empty(m.method) : !is_status(m.status)) {
        why = str("no request or status line");
        return message_drop;
    }
    if (m.via.empty()) {
        why = str("no Via");
        return message_drop;
    }
    if (!m.request) {
        if (str_is_empty(m.call_id) || str_is_empty(m.cseq_method)) {
            why = str("response without Call-ID or CSeq");
            return message_drop;
        }
        return message_usable;
    }
    if (!str_equals_cstr(m.version, sip_version))
        return refuse(505, "Version Not Supported", "version is not SIP/2.0", code, reason, why);
    if (uri_is_empty(m.request_uri))
        return refuse(400, "Bad Request", "no Request-URI", code, reason, why);
    if (str_is_empty(sip_address_get_text(m.from)))
        return refuse(400, "Bad Request", "no From", code, reason, why);
    if (str_is_empty(sip_address_get_text(m.to)))
        return refuse(400, "Bad Request", "no To", code, reason, why);
    if (str_is_empty(m.call_id)) return refuse(400, "Bad Request", "no Call-ID", code, reason, why);
    if (str_is_empty(m.cseq_method) || !str_equals(m.cseq_method, m.method))
        return refuse(400, "Bad Request", "no CSeq of the request's method", code, reason, why);
    return message_usable;
}
