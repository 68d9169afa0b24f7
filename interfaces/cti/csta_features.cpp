// Message waiting, do-not-disturb and forwarding of an extension over CSTA:
// the Get and Set requests. A Set changes the extension's setting through
// the account model, whose change notice sends the CSTA events. Caller holds
// ctrl_run_mutex.
#include "interfaces/cti/csta_features.h"

#include "accounts/account_lookup.h"
#include "accounts/account_settings.h"
#include "accounts/change_log.h"
#include "base/format.h"
#include "base/log.h"
#include "interfaces/cti/csta_dispatch.h"
#include "interfaces/cti/csta_messages.h"
#include "interfaces/cti/csta_monitors.h"
#include "interfaces/cti/csta_namespaces.h"
#include "interfaces/cti/csta_sessions.h"
#include "services/mailbox_mwi.h"

namespace {

const char* flag(bool on) {
    return on ? "true" : "false";
}

// The Get answers carry the edition 3 namespace, as the phones' own feature
// documents do.
str get_answer(const str& header, const char* name, const str& content) {
    return csta_frame(csta_invoke_id(header),
                      str_format(CSTA_XML_DECLARATION "<%S xmlns=\"" CSTA_NS323_ED3 "\">%s</%S>",
                                 name, content, name));
}

// The change log entry of a change made on behalf of the session.
void log_change(int account, const csta_request_extra& extra, const str& text) {
    log_extension_change(account, str(), extra.session->login_name, text);
}

// The most rings a forwarding on no answer waits for; a larger count is
// taken as this one rather than overflowing the seconds.
const int max_ring_count = 1000;

str forward_item(const char* prefix, const char* type, const str& destination, int ring_count) {
    str item = str_format(
        "<%SforwardListItem><%SforwardingType>%S</%SforwardingType>"
        "<%SforwardStatus>true</%SforwardStatus><%SforwardDN>%m</%SforwardDN>",
        prefix, prefix, type, prefix, prefix, prefix, prefix, destination, prefix);
    if (ring_count != 0)
        str_append(item, str_format("<%SringCount>%d</%SringCount>", prefix, ring_count, prefix));
    str_append(item, str_format("</%SforwardListItem>", prefix));
    return item;
}

}  // namespace

int csta_ring_count_seconds(const str& ring_count) {
    const char* p = str_data(ring_count);
    int n = str_length(ring_count), i = 0;
    while (i < n && (p[i] == ' ' || p[i] == '\t'))
        i++;
    if (i < n && p[i] == '+') i++;
    int count = 0;
    for (; i < n && p[i] >= '0' && p[i] <= '9' && count <= max_ring_count; i++)
        count = count * 10 + (p[i] - '0');
    return (count > max_ring_count ? max_ring_count : count) * 6;
}

str csta_forwarding_items(int account, const char* prefix, int (*ring_count)(const str& seconds)) {
    str cfa = get_account_setting(account, str("cfa"));
    str cfr = get_account_setting(account, str("cfr"));
    str items;
    // Immediate forwarding hides the other two; the second destination, when
    // set, is the one calls go to.
    if (!str_is_empty(cfa) || !str_is_empty(cfr)) {
        items = forward_item(prefix, "forwardImmediate", str_is_empty(cfr) ? cfa : cfr, 0);
    } else {
        str cfb = get_account_setting(account, str("cfb"));
        str cfn = get_account_setting(account, str("cfn"));
        if (!str_is_empty(cfb)) str_append(items, forward_item(prefix, "forwardBusy", cfb, 0));
        if (!str_is_empty(cfn))
            str_append(items,
                       forward_item(prefix, "forwardNoAns", cfn,
                                    ring_count(get_account_setting(account, str("cfn_timeout")))));
    }
    if (str_is_empty(items))
        items = str_format(
            "<%SforwardListItem><%SforwardStatus>false</%SforwardStatus>"
            "</%SforwardListItem>",
            prefix, prefix, prefix, prefix);
    return items;
}

bool csta_set_account_forwarding(int account, const str& type, bool on, const str& destination,
                                 const str& ring_count, const str& ipadr, const str& login_name) {
    // Each change is logged before it is made.
    auto log_entry = [&](const str& text) {
        log_extension_change(account, ipadr, login_name, text);
    };
    if (str_equals_cstr(type, "forwardImmediate")) {
        log_entry(on ? str_format("Call forward set to %s", destination)
                     : str("Call forward cleared"));
        set_account_setting(account, str("cfa"), on ? destination : str());
    } else if (str_equals_cstr(type, "forwardBusy")) {
        log_entry(on ? str_format("Call forward on busy set to %s", destination)
                     : str("Call forward on busy cleared"));
        set_account_setting(account, str("cfb"), on ? destination : str());
    } else if (str_equals_cstr(type, "forwardNoAns")) {
        if (on) {
            int seconds = csta_ring_count_seconds(ring_count);
            log_entry(str_format("Call forward on timeout set to %s after %d seconds", destination,
                                 seconds));
            set_account_setting(account, str("cfn"), destination);
            set_account_setting(account, str("cfn_timeout"), str_from_int(seconds));
        } else {
            log_entry(str("Call forward on timeout cleared"));
            set_account_setting(account, str("cfn"), str());
        }
    } else {
        return false;
    }
    return true;
}

int csta_checked_device(const str& header, const str& device, const csta_request_extra& extra,
                        bool to_change, str& answer) {
    const char* error = "";
    int account = csta_check_device(*extra.session, device, error);
    if (!*error && to_change && !is_extension(account)) error = "invalidDeviceID";
    if (*error) {
        answer = csta_error_reply(header, error);
        return 0;
    }
    return account;
}

void csta_get_message_waiting_indicator(const str& header, const str& content, str& answer,
                                        csta_request_extra& extra) {
    int account =
        csta_checked_device(header, csta_read_element(content, "device"), extra, false, answer);
    if (account == 0) return;
    str counts = get_account_setting(account, str("vm_indicator"));
    answer = get_answer(header, "GetMessageWaitingIndicatorResponse",
                        str_format("<messageWaitingOn>%S</messageWaitingOn>",
                                   flag(str_to_int(str_field(counts, 0, '/')) != 0)));
}

void csta_set_mwi(const str& header, const str& content, str& answer, csta_request_extra& extra) {
    str device = csta_read_element(content, "device");
    str on = csta_read_element(content, "messagewaitingon");
    if (csta_device_account(device) == 0)
        log_format(LOG_WEBSERVER, 5, "csta_set_mwi: invalid device id %m", device);
    int account = csta_checked_device(header, device, extra, true, answer);
    if (account == 0) return;
    // Clearing a set indicator sends the NOTIFYs through the setting's own
    // effects; every other case sends them here, so the phones hear once.
    if (str_equals_cstr(on, "false") &&
        !str_is_empty(get_account_setting(account, str("vm_indicator")))) {
        set_account_setting(account, str("vm_indicator"), str());
    } else {
        notify_mwi(account, 0);
        notify_xml_mwi(account, 0);
    }
    answer = csta_response_reply(header, "SetMessageWaitingIndicatorResponse");
}

void csta_get_do_not_disturb(const str& header, const str& content, str& answer,
                             csta_request_extra& extra) {
    int account =
        csta_checked_device(header, csta_read_element(content, "device"), extra, false, answer);
    if (account == 0) return;
    bool on = str_equals_cstr(get_account_setting(account, str("dnd")), "true");
    answer = get_answer(header, "GetDoNotDisturbResponse",
                        str_format("<doNotDisturbOn>%S</doNotDisturbOn>", flag(on)));
}

void csta_set_dnd(const str& header, const str& content, str& answer, csta_request_extra& extra) {
    str device = csta_read_element(content, "device");
    str on = csta_read_element(content, "donotdisturbon");
    if (csta_device_account(device) == 0)
        log_format(LOG_WEBSERVER, 5, "csta_set_dnd: invalid device id %m", device);
    int account = csta_checked_device(header, device, extra, true, answer);
    if (account == 0) return;
    log_change(account, extra, str_format("DND set to %s", on));
    set_account_setting(account, str("dnd"), on);
    answer = csta_response_reply(header, "SetDoNotDisturbResponse");
}

void csta_get_forwarding(const str& header, const str& content, str& answer,
                         csta_request_extra& extra) {
    int account =
        csta_checked_device(header, csta_read_element(content, "device"), extra, false, answer);
    if (account == 0) return;
    str items = csta_forwarding_items(account, "", csta_ring_count);
    answer = get_answer(header, "GetForwardingResponse",
                        str("<forwardingList>") + items + str("</forwardingList>"));
}

void csta_set_forwarding(const str& header, const str& content, str& answer,
                         csta_request_extra& extra) {
    str device = csta_read_element(content, "device");
    str type = csta_read_element(content, "forwardingtype");
    bool on = str_equals_cstr(csta_read_element(content, "activateforward"), "true");
    str destination = csta_read_element(content, "forwarddn");
    int account = csta_checked_device(header, device, extra, true, answer);
    if (account == 0) return;
    if (!csta_set_account_forwarding(account, type, on, destination,
                                     csta_read_element(content, "ringcount"), str(),
                                     extra.session->login_name)) {
        answer = csta_error_reply(header, "invalidForwardingType");
        return;
    }
    answer = csta_response_reply(header, "SetForwardingResponse");
}
