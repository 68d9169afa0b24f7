// CSTA operations inside SOAP envelopes: each reads its elements, resolves
// its device by exact domain name, checks that the session may act on that
// device or call, and only then acts; every failure is a SOAP fault with a
// 500 reply that changes nothing.
#include "interfaces/cti/csta_soap.h"

#include "accounts/account_lookup.h"
#include "accounts/account_settings.h"
#include "accounts/change_log.h"
#include "base/format.h"
#include "base/log.h"
#include "calls/call_objects.h"
#include "calls/transfer.h"
#include "interfaces/cti/csta_features.h"
#include "interfaces/cti/csta_make_call.h"
#include "interfaces/cti/csta_messages.h"
#include "interfaces/cti/csta_namespaces.h"
#include "link/common/envelope.h"
#include "store/row_query.h"
#include "store/table.h"
#include "store/table_catalogue.h"

namespace {

const char* const call_failure = "Internal Server Error";

str envelope(const str& body) {
    return str_format(CSTA_XML_DECLARATION
                      "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"%S\" xmlns:csta=\"" CSTA_NS323_ED4
                      "\"><SOAP-ENV:Body>%s</SOAP-ENV:Body></SOAP-ENV:Envelope>\r\n",
                      soap_envelope_namespace, body);
}

void succeed(int& status, str& reason, str& reply, const str& body) {
    status = 200;
    reason = str("Ok");
    reply = envelope(body);
}

void fail(int& status, str& reason, str& reply, const char* why, const char* operation) {
    status = 500;
    reason = str(why);
    reply = envelope(
        str_format("<SOAP-ENV:Fault><SOAP-ENV:faultcode>Client</SOAP-ENV:faultcode>"
                   "<SOAP-ENV:faultstring>CSTA Error</SOAP-ENV:faultstring><SOAP-ENV:detail>"
                   "<csta:CSTAErrorCode xmlns:csta=\"" CSTA_NS323_ED4 "\"><csta:operation>%S"
                   "</csta:operation></csta:CSTAErrorCode></SOAP-ENV:detail></SOAP-ENV:Fault>",
                   operation));
}

// The setting operations answer their fault name as the reason too.
void fail_setting(int& status, str& reason, str& reply, const char* operation) {
    fail(status, reason, reply, operation, operation);
}

// A device without a domain part names a user of the domain with the alias
// "localhost".
str completed_device(const str& device) {
    int at = str_find(device, str("@"));
    if (at < 0) return device + str("@localhost");
    if (at + 1 == str_length(device)) return str_left(device, at) + str("@localhost");
    return device;
}

// The account of a device "user@domain"; the domain must be one of that
// name: an unknown one names no account, not one of the "localhost" domain.
int device_account(const str& device) {
    int at = str_find(device, str("@"));
    if (at <= 0) return 0;
    int domain = find_domain_exact(str_lower(str_from(device, at + 1)));
    return domain ? find_account(domain, str_left(device, at)) : 0;
}

str session_login(const soap_session& s) {
    auto found = s.variables.find(str("login_name"));
    return found == s.variables.end() ? str() : found->second;
}

str session_address(const soap_session& s) {
    auto found = s.variables.find(str("ipadr"));
    return found == s.variables.end() ? str() : found->second;
}

// A user session acts for its own account only; an administrator for the
// accounts of the domains it administers.
bool may_act_on_account(const soap_session& s, int account, const str& device) {
    if (account == 0) return false;
    bool allowed = s.level == 3 ? account == soap_session_account(s)
                                : soap_may_access_domain(s, get_account_domain(account));
    if (!allowed)
        log_format_domain(get_account_domain(account), LOG_APP, 6,
                          "CSTA: %m has no permission for %m", session_login(s), device);
    return allowed;
}

// A user session acts on calls in which its account has a leg; an
// administrator on the calls of the domains it administers.
bool may_act_on_call(const soap_session& s, int32_t call) {
    if (s.level != 3) return soap_may_access_domain(s, get_call_domain(call));
    int own = soap_session_account(s);
    if (own == 0) return false;
    for (int32_t leg : select_rows(legs, str("ref"), str_from_int(call)))
        if (str_to_int(get(legs, leg, "ext")) == own) return true;
    return false;
}

// The account of a setting operation's "device": an extension the session
// may act on, else 0 with the fault answered.
int setting_device(soap_session& s, const str& content, bool to_change, int& status, str& reason,
                   str& reply) {
    str device = completed_device(csta_read_element(content, "device"));
    int account = device_account(device);
    // Only extensions keep do-not-disturb and forwarding settings.
    if (account == 0 || (to_change && !is_extension(account))) {
        fail_setting(status, reason, reply, "invalidDeviceID");
        return 0;
    }
    if (!may_act_on_account(s, account, device)) {
        fail_setting(status, reason, reply, "privilegeViolation");
        return 0;
    }
    return account;
}

void log_change(const soap_session& s, int account, const str& text) {
    log_extension_change(account, session_address(s), session_login(s), text);
}

// The count written for a no-answer forwarding: a ring each six seconds,
// and one.
int soap_ring_count(const str& seconds) {
    return str_to_int(seconds) / 6 + 1;
}

}  // namespace

void csta_soap_make_call(soap_session& s, const str& content, int& status, str& reason,
                         str& reply) {
    str device = csta_read_element(content, "callingdevice");
    str number = csta_read_element(content, "calleddirectorynumber");
    bool prompt =
        !str_equals_cstr(str_lower(csta_read_element(content, "autooriginate")), "donotprompt");
    // The number goes to the click-to-dial call as sent: that call is placed
    // in the account's domain, the one the device names, and a number with
    // the domain appended would be made "number@domain@domain".
    device = completed_device(device);
    int account = device_account(device);
    if (account == 0 || str_is_empty(number)) {
        fail(status, reason, reply, call_failure, "invalidCalledDeviceID");
        return;
    }
    if (!may_act_on_account(s, account, device)) {
        fail(status, reason, reply, call_failure, "privilegeViolation");
        return;
    }
    auto start =
        prompt ? csta_call_starters.start_click_to_dial : csta_call_starters.start_click_to_dial2;
    str call_id = start ? start(account, get_account_user(account), number) : str();
    if (str_is_empty(call_id)) {
        // An answer without a callID would leave the client waiting for a
        // call that never comes.
        log_format_domain(get_account_domain(account), LOG_WEBSERVER, 5,
                          "CSTA: MakeCall from %m to %m could not start the call", device, number);
        fail(status, reason, reply, call_failure, "invalidDeviceState");
        return;
    }
    succeed(status, reason, reply,
            str_format("<csta:MakeCallResponse><csta:callingDevice><csta:callID>%m</csta:callID>"
                       "<csta:deviceID>%m</csta:deviceID></csta:callingDevice>"
                       "</csta:MakeCallResponse>",
                       call_id, device));
}

void csta_soap_clear_call(soap_session& s, const str& content, int& status, str& reason,
                          str& reply) {
    str call_id = csta_read_element(content, "calltobecleared");
    int32_t call = str_is_empty(call_id) ? 0 : find_row(cobjs, str("id"), call_id);
    // A call the session may not act on is answered as one that is not
    // there, so that its Call-ID tells nothing.
    if (call == 0 || !may_act_on_call(s, call)) {
        fail(status, reason, reply, call_failure, "invalidConnectionIdentifier");
        return;
    }
    hangup_call(call, 486, str("Busy Here"));
    succeed(status, reason, reply, str("<csta:ClearCallResponse></csta:ClearCallResponse>"));
}

void csta_soap_directed_pickup(soap_session& s, const str& content, int& status, str& reason,
                               str& reply) {
    str device = csta_read_element(content, "requestingdevice");
    str ringing = csta_read_element(content, "ringinguser");
    int account = device_account(device);
    if (account == 0) {
        fail(status, reason, reply, call_failure, "invalidCalledDeviceID");
        return;
    }
    if (!may_act_on_account(s, account, device)) {
        fail(status, reason, reply, call_failure, "privilegeViolation");
        return;
    }
    // The pickup star code decides, as when the phone dials it, whether the
    // device may take the ringing call.
    str destination = get_domain_setting(get_account_domain(account), str("code_pickup")) + ringing;
    if (csta_call_starters.start_click_to_dial2)
        csta_call_starters.start_click_to_dial2(account, str_field(device, 0, '@'), destination);
    succeed(status, reason, reply,
            str("<csta:DirectedPickupCallResponse></csta:DirectedPickupCallResponse>"));
}

void csta_soap_transfer_call(soap_session& s, const str& content, int& status, str& reason,
                             str& reply) {
    str call_id = csta_read_element(content, "callid");
    str device = csta_read_element(content, "deviceid");
    str target = csta_read_element(content, "transferredto");
    if (str_find(device, str("@")) < 0)
        device = str_format("%s@%s", device, csta_read_element(content, "domain"));
    int account = device_account(device);
    if (account != 0 && !may_act_on_account(s, account, device)) {
        fail(status, reason, reply, call_failure, "privilegeViolation");
        return;
    }
    int32_t leg = account ? csta_find_connection(call_id, device) : 0;
    if (leg == 0 || str_to_int(get(legs, leg, "ext")) != account) {
        fail(status, reason, reply, call_failure, "invalidCallID");
        return;
    }
    if (str_is_empty(target)) {
        fail(status, reason, reply, call_failure, "invalidCalledDeviceID");
        return;
    }
    int32_t call = str_to_int(get(legs, leg, "ref"));
    int32_t staying = 0;
    for (int32_t other : select_rows(legs, str("ref"), str_from_int(call)))
        if (other != leg && other > staying) staying = other;
    if (staying == 0) {
        fail(status, reason, reply, call_failure, "invalidCalledDeviceID");
        return;
    }
    str staying_call_id = get(legs, staying, "cid");
    redirect_call_to(call, staying, get_account_domain(account), target);
    succeed(status, reason, reply,
            str_format("<csta:TransferCallResponse><csta:transferredCall>%m"
                       "</csta:transferredCall></csta:TransferCallResponse>",
                       staying_call_id));
}

void csta_soap_get_do_not_disturb(soap_session& s, const str& content, int& status, str& reason,
                                  str& reply) {
    int account = setting_device(s, content, false, status, reason, reply);
    if (account == 0) return;
    bool on = str_equals_cstr(get_account_setting(account, str("dnd")), "true");
    succeed(status, reason, reply,
            str_format("<csta:GetDoNotDisturbResponse><csta:doNotDisturbOn>%S"
                       "</csta:doNotDisturbOn></csta:GetDoNotDisturbResponse>",
                       on ? "true" : "false"));
}

void csta_soap_set_do_not_disturb(soap_session& s, const str& content, int& status, str& reason,
                                  str& reply) {
    int account = setting_device(s, content, true, status, reason, reply);
    if (account == 0) return;
    str on = csta_read_element(content, "donotdisturbon");
    log_change(s, account, str_format("DND set to %s", on));
    set_account_setting(account, str("dnd"), on);
    succeed(status, reason, reply,
            str("<csta:SetDoNotDisturbResponse></csta:SetDoNotDisturbResponse>"));
}

void csta_soap_get_forwarding(soap_session& s, const str& content, int& status, str& reason,
                              str& reply) {
    int account = setting_device(s, content, false, status, reason, reply);
    if (account == 0) return;
    succeed(status, reason, reply,
            str("<csta:GetForwardingResponse><csta:forwardingList>") +
                csta_forwarding_items(account, "csta:", soap_ring_count) +
                str("</csta:forwardingList></csta:GetForwardingResponse>"));
}

void csta_soap_set_forwarding(soap_session& s, const str& content, int& status, str& reason,
                              str& reply) {
    int account = setting_device(s, content, true, status, reason, reply);
    if (account == 0) return;
    if (!csta_set_account_forwarding(
            account, csta_read_element(content, "forwardingtype"),
            str_equals_cstr(csta_read_element(content, "activateforward"), "true"),
            csta_read_element(content, "forwarddn"), csta_read_element(content, "ringcount"),
            session_address(s), session_login(s))) {
        fail_setting(status, reason, reply, "invalidForwardingType");
        return;
    }
    succeed(status, reason, reply,
            str("<csta:SetForwardingResponse></csta:SetForwardingResponse>"));
}
