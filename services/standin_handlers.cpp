// Refusing stand-ins for the call classes whose service is not built yet.
#include "services/standin_handlers.h"

#include "calls/call_handler.h"
#include "calls/call_log.h"
#include "calls/call_objects.h"
#include "store/table.h"
#include "store/table_catalogue.h"

namespace {

void refuse(int32_t call) {
    call_log(get_call_domain(call), LOG_APP, 3, "Port %d: No %s handler, call refused", call,
             get(cobjs, call, "type"));
    hangup_call(call, 503, str("Service Unavailable"));
}

}  // namespace

const char* const standin_call_classes[] = {
    "attendant", "hoot",
};
const int standin_call_class_count = int(sizeof standin_call_classes / sizeof(const char*));

const call_handler_methods refusing_call_methods = {
    [](int32_t call, const dialog_response&) { refuse(call); },
    [](int32_t call, const dialog_response&) {
        refuse(call);
        return false;
    },
    [](int32_t call, const dialog_response&) { refuse(call); },
    [](int32_t call, int32_t, int32_t) { refuse(call); },
    [](int32_t call, const new_call_request&) { refuse(call); },
};
