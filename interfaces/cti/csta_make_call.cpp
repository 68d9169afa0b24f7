// CSTA MakeCall: the calling device is checked (an account the session may
// act on, with a registered phone) before a click-to-dial call is started
// for it; the answer carries the new call's id, which the events report too.
#include "interfaces/cti/csta_make_call.h"

#include "accounts/account_lookup.h"
#include "calls/call_log.h"
#include "calls/registration_list.h"
#include "interfaces/cti/csta_dispatch.h"
#include "interfaces/cti/csta_messages.h"
#include "interfaces/cti/csta_monitors.h"
#include "interfaces/cti/csta_sessions.h"

csta_call_starter_table csta_call_starters;

namespace {

// A device written with a domain names its account by address; a bare user
// name, or one followed by a bare "@", is a user of the session's domain.
int calling_account(const str& device, const csta_session& session) {
    int at = str_find(device, str("@"));
    if (at >= 0 && at + 1 < str_length(device)) return csta_device_account(device);
    return find_account(session.domain, at >= 0 ? str_left(device, at) : device);
}

}  // namespace

void csta_make_call(const str& header, const str& content, str& answer,
                    csta_request_extra& extra) {
    if (!extra.session) {
        answer = csta_error_reply(header, "invalidSessionID");
        return;
    }
    const csta_session& session = *extra.session;
    str device = csta_read_element(content, "callingdevice");
    str number = csta_read_element(content, "calleddirectorynumber");
    bool prompt = !str_equals_cstr(str_lower(csta_read_element(content, "autooriginate")),
                                   "donotprompt");

    int account = calling_account(device, session);
    if (!account) {
        answer = csta_error_reply(header, "invalidDeviceID");
        return;
    }
    if (!csta_may_watch(session, account)) {
        answer = csta_error_reply(header, "privilegeViolation");
        return;
    }
    if (str_is_empty(number)) {
        answer = csta_error_reply(header, "invalidCalledDeviceID");
        return;
    }
    int domain = get_account_domain(account);
    if (get_valid_registrations(account, str()).empty()) {
        call_log(domain, LOG_WEBSERVER, 5, "CSTA: MakeCall from %m: the device is not registered",
                 device);
        answer = csta_error_reply(header, "invalidDeviceState");
        return;
    }
    auto start = prompt ? csta_call_starters.start_click_to_dial
                        : csta_call_starters.start_click_to_dial2;
    str call_id;
    if (start) call_id = start(account, get_account_user(account), number);
    if (str_is_empty(call_id)) {
        // A positive answer without a callID would leave the client waiting
        // for a call that never comes.
        call_log(domain, LOG_WEBSERVER, 5,
                 start ? "CSTA: MakeCall from %m to %m could not start the call"
                       : "CSTA: MakeCall from %m to %m: click-to-dial calls are not available",
                 device, number);
        answer = csta_error_reply(header, "invalidDeviceState");
        return;
    }
    str xml = csta_response_head("MakeCallResponse", false) +
              str_format("<callingDevice><callID>%m</callID><deviceID>%m</deviceID></callingDevice>"
                         "</MakeCallResponse>\r\n",
                         call_id, device);
    answer = csta_frame(csta_invoke_id(header), xml);
}
