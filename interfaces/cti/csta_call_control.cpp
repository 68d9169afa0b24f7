// CSTA call control requests: each resolves its connections to legs of the
// exchange's calls, checks that the session may act on every device named,
// and only then acts through call control; every failure is an error answer
// that changes nothing (ConsultationCall puts its call back when the second
// call cannot start).
#include "interfaces/cti/csta_dispatch.h"

#include "accounts/account_lookup.h"
#include "calls/call_events.h"
#include "calls/call_log.h"
#include "calls/call_objects.h"
#include "calls/dialog_events.h"
#include "calls/transfer.h"
#include "interfaces/cti/csta_make_call.h"
#include "interfaces/cti/csta_messages.h"
#include "interfaces/cti/csta_monitors.h"
#include "interfaces/cti/csta_sessions.h"
#include "link/control/writers_dialog.h"
#include "store/row_query.h"
#include "store/table.h"
#include "store/table_catalogue.h"

namespace {

// A connection named by a request: the account of its device, that
// account's leg in the call, or the error to answer.
struct resolved_connection {
    int account = 0;
    int32_t leg = 0;
    const char* error = "";
};

// The device is checked before the call is looked up, so that a session
// learns nothing of the calls of devices it may not act on. A device that
// names no account answers `no_account`.
resolved_connection resolve(const str& raw, const csta_session& session,
                            const char* no_account) {
    resolved_connection r;
    str call_id = csta_read_element(raw, "callid");
    str device = csta_read_element(raw, "deviceid");
    r.account = csta_check_device(session, device, r.error);
    if (!r.account) {
        r.error = no_account;
        return r;
    }
    if (*r.error) return r;
    r.leg = csta_find_connection(call_id, device);
    if (!r.leg) r.error = "invalidCallID";
    return r;
}

bool is_privilege_error(const resolved_connection& c) {
    return str_equals_cstr(str(c.error), "privilegeViolation");
}

// "heldcall" and "activecall", resolved. The error is the first check that
// failed over both: an active device naming no account, a held one naming
// none, either device the session may not act on, either leg missing.
struct two_connections {
    resolved_connection held, active;
    const char* error = "";
};

two_connections read_two(const str& content, const csta_session& session,
                         const char* active_no_account) {
    two_connections t;
    t.active = resolve(csta_read_raw(content, "activecall"), session, active_no_account);
    t.held = resolve(csta_read_raw(content, "heldcall"), session, "invalidCallID");
    if (!t.active.account)
        t.error = t.active.error;
    else if (!t.held.account)
        t.error = t.held.error;
    else if (is_privilege_error(t.active) || is_privilege_error(t.held))
        t.error = "privilegeViolation";
    else if (*t.active.error || *t.held.error)
        t.error = "invalidCallID";
    return t;
}

str dialog_of(int32_t leg) {
    return get(legs, leg, "id");
}

void hold_leg(int32_t leg) {
    handle_dialog_hold(dialog_of(leg), str("recvonly"));
}

void retrieve_leg(int32_t leg) {
    handle_dialog_hold(dialog_of(leg), str("sendrecv"));
}

int32_t call_of(int32_t leg) {
    return str_to_int(get(legs, leg, "ref"));
}

// The dispatch has checked the session of every request that acts on a
// device; without one nothing is done.
bool has_session(const str& header, str& answer, const csta_request_extra& extra) {
    if (extra.session) return true;
    answer = csta_error_reply(header, "invalidSessionID");
    return false;
}

// A request that names one connection: resolved, or its error answered.
bool one_connection(const str& header, const str& content, str& answer,
                    const csta_request_extra& extra, const char* element,
                    const char* no_account, resolved_connection& c) {
    if (!has_session(header, answer, extra)) return false;
    c = resolve(csta_read_raw(content, element), *extra.session, no_account);
    if (!*c.error) return true;
    answer = csta_error_reply(header, c.error);
    return false;
}

bool two_connections_of(const str& header, const str& content, str& answer,
                        const csta_request_extra& extra, const char* active_no_account,
                        two_connections& t) {
    if (!has_session(header, answer, extra)) return false;
    t = read_two(content, *extra.session, active_no_account);
    if (!*t.error) return true;
    answer = csta_error_reply(header, t.error);
    return false;
}

// DeflectCall and SingleStepTransferCall: the device's leg is let go and
// the call goes to the destination on the side of its remaining party,
// the last other leg by row id.
void redirect(const str& header, const str& content, str& answer, csta_request_extra& extra,
              const char* element, const char* destination_element, bool mark_diversion,
              const char* response) {
    resolved_connection c;
    if (!one_connection(header, content, answer, extra, element, "invalidCallID", c)) return;
    str destination = csta_read_element(content, destination_element);
    if (str_is_empty(destination)) {
        answer = csta_error_reply(header, "invalidCalledDeviceID");
        return;
    }
    int32_t call = call_of(c.leg);
    int32_t remaining = 0;
    for (int32_t leg : select_rows(legs, str("ref"), str_from_int(call)))
        if (leg != c.leg) remaining = leg;
    if (!remaining) {
        answer = csta_error_reply(header, "invalidCallID");
        return;
    }
    if (mark_diversion) {
        // The end of the leg is then reported to monitors as a diversion.
        set_cell(legs, c.leg, "redirect", destination, true, false);
        set_cell(legs, c.leg, "reason", str("redirected"), true, false);
    }
    redirect_call_to(call, remaining, get_account_domain(c.account), destination);
    answer = csta_response_reply(header, response);
}

}  // namespace

void csta_alternate_call(const str& header, const str& content, str& answer,
                         csta_request_extra& extra) {
    two_connections t;
    if (!two_connections_of(header, content, answer, extra, "invalidDeviceID", t)) return;
    hold_leg(t.active.leg);
    retrieve_leg(t.held.leg);
    answer = csta_response_reply(header, "AlternateCallResponse");
}

void csta_answer_call(const str& header, const str& content, str& answer,
                      csta_request_extra& extra) {
    resolved_connection c;
    if (!one_connection(header, content, answer, extra, "calltobeanswered", "invalidDeviceID", c))
        return;
    // The phone is asked to answer; the answer does not wait for it.
    ctrl_post_send_notify_talk(dialog_of(c.leg), str("talk"));
    answer = csta_response_reply(header, "AnswerCallResponse");
}

void csta_clear_connection(const str& header, const str& content, str& answer,
                           csta_request_extra& extra) {
    resolved_connection c;
    if (!one_connection(header, content, answer, extra, "connectiontobecleared", "invalidCallID",
                        c))
        return;
    // Only the named device leaves; the call's handler decides whether the
    // others go on or end with it, as when that phone hangs up.
    clear_leg(c.leg, 486, str("Busy Here"));
    answer = csta_response_reply(header, "ClearConnectionResponse");
}

void csta_consultation_call(const str& header, const str& content, str& answer,
                            csta_request_extra& extra) {
    resolved_connection c;
    if (!one_connection(header, content, answer, extra, "existingcall", "invalidCallID", c))
        return;
    str consulted = csta_read_element(content, "consulteddevice");
    if (str_is_empty(consulted)) {
        answer = csta_error_reply(header, "invalidCalledDeviceID");
        return;
    }
    str device = csta_read_element(csta_read_raw(content, "existingcall"), "deviceid");
    hold_leg(c.leg);
    str call_id;
    if (csta_call_starters.start_click_to_dial2)
        call_id = csta_call_starters.start_click_to_dial2(c.account, get_account_user(c.account),
                                                           consulted);
    if (str_is_empty(call_id)) {
        // The existing call must not stay on hold for a call that never was.
        if (leg_exists(c.leg)) retrieve_leg(c.leg);
        call_log(get_account_domain(c.account), LOG_WEBSERVER, 5,
                 "CSTA: ConsultationCall from %m to %m could not start the call", device,
                 consulted);
        answer = csta_error_reply(header, "invalidDeviceState");
        return;
    }
    str xml = csta_response_head("ConsultationCallResponse", false) +
              str_format("<initiatedCall><callID>%m</callID><deviceID>%m</deviceID></initiatedCall>"
                         "</ConsultationCallResponse>\r\n",
                         call_id, device);
    answer = csta_frame(csta_invoke_id(header), xml);
}

void csta_deflect_call(const str& header, const str& content, str& answer,
                       csta_request_extra& extra) {
    redirect(header, content, answer, extra, "calltobediverted", "newdestination", true,
             "DeflectCallResponse");
}

void csta_generate_digits(const str& header, const str&, str& answer, csta_request_extra&) {
    answer = csta_error_reply(header, "serviceNotSupported");
}

void csta_hold_call(const str& header, const str& content, str& answer,
                    csta_request_extra& extra) {
    resolved_connection c;
    if (!one_connection(header, content, answer, extra, "calltobeheld", "invalidCallID", c))
        return;
    // A held leg is taken off hold: clients use the one request as a toggle.
    if (str_equals_cstr(get(legs, c.leg, "state"), "holding"))
        retrieve_leg(c.leg);
    else
        hold_leg(c.leg);
    answer = csta_response_reply(header, "HoldCallResponse");
}

void csta_reconnect_call(const str& header, const str& content, str& answer,
                         csta_request_extra& extra) {
    two_connections t;
    if (!two_connections_of(header, content, answer, extra, "invalidCallID", t)) return;
    // The device leaves the active call as ClearConnection lets it leave,
    // then takes the held one back.
    clear_leg(t.active.leg, 486, str("Busy Here"));
    if (leg_exists(t.held.leg)) retrieve_leg(t.held.leg);
    answer = csta_response_reply(header, "ReconnectCallResponse");
}

void csta_retrieve_call(const str& header, const str& content, str& answer,
                        csta_request_extra& extra) {
    resolved_connection c;
    if (!one_connection(header, content, answer, extra, "calltoberetrieved", "invalidCallID", c))
        return;
    retrieve_leg(c.leg);
    answer = csta_response_reply(header, "RetrieveCallResponse");
}

void csta_single_step_transfer_call(const str& header, const str& content, str& answer,
                                    csta_request_extra& extra) {
    redirect(header, content, answer, extra, "activecall", "transferredto", false,
             "SingleStepTransferCallResponse");
}

void csta_transfer_call(const str& header, const str& content, str& answer,
                        csta_request_extra& extra) {
    two_connections t;
    if (!two_connections_of(header, content, answer, extra, "invalidCallID", t)) return;
    log_format(LOG_WEBSERVER, 5, "CSTA: Attended transfer not supported yet");
    answer = csta_error_reply(header, "serviceNotSupported");
}

void csta_directed_pickup_call(const str& header, const str&, str& answer, csta_request_extra&) {
    answer = csta_error_reply(header, "serviceNotSupported");
}

void csta_unsupported_request(const str& header, const str&, str& answer, csta_request_extra&) {
    answer = csta_error_reply(header, "serviceNotSupported");
}
