// Refusing stand-ins for the call classes whose service is not built yet.
#include "services/standin_handlers.h"

#include "calls/call_handler.h"
#include "calls/call_log.h"
#include "calls/call_objects.h"
#include "store/table.h"
#include "store/table_catalogue.h"

namespace {

// The type words whose class is not built yet.
const char* const standin_words[] = {
    "acd",  "attendant", "caller",  "conference", "extcall", "hoot",
    "hunt", "ivrnode",   "mailbox", "orbit",      "srvflag", "starcode",
};

void refuse(int32_t call) {
    call_log(get_call_domain(call), LOG_APP, 3, "Port %d: No %s handler, call refused", call,
             get(cobjs, call, "type"));
    hangup_call(call, 503, str("Service Unavailable"));
}

const call_handler_methods refusing = {
    [](int32_t call, const dialog_response&) { refuse(call); },
    [](int32_t call, const dialog_response&) {
        refuse(call);
        return false;
    },
    [](int32_t call, const dialog_response&) { refuse(call); },
    [](int32_t call, int32_t, int32_t) { refuse(call); },
    [](int32_t call, const new_call_request&) { refuse(call); },
};

}  // namespace

void connect_standin_handlers() {
    for (const char* word : standin_words)
        if (!find_call_handler(str(word))) register_call_handler(word, refusing);
}
