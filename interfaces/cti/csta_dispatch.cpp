// The CSTA request dispatch: the session check, the table of request names
// and the sending of the answer (and of the device list that follows a
// GetSwitchingFunctionDevices answer).
#include "interfaces/cti/csta_dispatch.h"

#include "base/log.h"
#include "base/xml.h"
#include "interfaces/cti/csta_messages.h"
#include "interfaces/cti/csta_sessions.h"
#include "interfaces/cti/cti_hooks.h"

const csta_request_entry csta_request_names[] = {
    {"startapplicationsession", csta_start_application_session},
    {"stopapplicationsession", csta_stop_application_session},
    {"resetapplicationsessiontimer", csta_reset_application_session_timer},
    {"getswitchingfunctioncaps", csta_get_switching_function_caps},
    {"getlogicaldeviceinformation", csta_get_logical_device_information},
    {"getcstafeatures", csta_get_csta_features},
    {"snapshotdevice", csta_snapshot_device},
    {"getswitchingfunctiondevices", csta_get_switching_function_devices},
    {"monitorstart", csta_monitor_start},
    {"monitorstop", csta_monitor_stop},
    {"alternatecall", csta_alternate_call},
    {"answercall", csta_answer_call},
    {"clearconnection", csta_clear_connection},
    {"consultationcall", csta_consultation_call},
    {"deflectcall", csta_deflect_call},
    {"generatedigits", csta_generate_digits},
    {"holdcall", csta_hold_call},
    {"makecall", csta_make_call},
    {"reconnectcall", csta_reconnect_call},
    {"retrievecall", csta_retrieve_call},
    {"singlesteptransfercall", csta_single_step_transfer_call},
    {"transfercall", csta_transfer_call},
    {"getmessagewaitingindicator", csta_get_message_waiting_indicator},
    {"setmessagewaitingindicator", csta_set_mwi},
    {"getdonotdisturb", csta_get_do_not_disturb},
    {"setdonotdisturb", csta_set_dnd},
    {"getforwarding", csta_get_forwarding},
    {"setforwarding", csta_set_forwarding},
    {"directedpickupcall", csta_directed_pickup_call},
    {"getagentstate", csta_get_agent_state},
    {"getpresencestate", csta_get_presence_state},
};
const int csta_request_name_count = int(sizeof csta_request_names / sizeof csta_request_names[0]);

namespace {

csta_request_handler find_handler(const str& name) {
    for (const csta_request_entry& e : csta_request_names)
        if (str_equals_cstr(name, e.name)) return e.handler;
    return nullptr;
}

}  // namespace

bool csta_dispatch_request(int connection, const str& header, const str& xml) {
    xml_node root(xml, 1);
    str name = xml_node_name(root);
    int colon = str_find(name, str(":"));
    name = str_lower(colon < 0 ? name : str_from(name, colon + 1));
    csta_session session;
    csta_request_extra extra;
    extra.connection = connection;
    if (!str_equals_cstr(name, "startapplicationsession")) {
        if (!csta_find_session(cti_hooks.connection_session(connection), session)) {
            cti_hooks.send(connection,
                           csta_invalid_session_answer(header, str("invalidSessionID")));
            return false;
        }
        extra.session = &session;
    }
    int domain = cti_hooks.connection_domain(connection);
    // Element names hold only letters, digits, "-", "_" and ":", so the name
    // needs no escaping in the log.
    log_format_domain(domain, LOG_WEBSERVER, 8, "CSTA: Processing %s", name);
    csta_request_handler handler = find_handler(name);
    if (!handler) {
        log_format_domain(domain, LOG_WEBSERVER, 6, "Unsupported CSTA request %s", name);
        handler = csta_unsupported_request;
    }
    str answer;
    handler(header, xml_content(root), answer, extra);
    if (!str_is_empty(answer)) cti_hooks.send(connection, answer);
    if (extra.session && !str_is_empty(extra.service_cross_ref)) {
        for (const str& frame :
             csta_send_switching_function_devices(extra.service_cross_ref, session))
            cti_hooks.send(connection, frame);
    }
    return true;
}
