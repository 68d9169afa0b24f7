// CSTA event delivery: the call events of a leg's state change and the
// events of an extension's settings and registrations, one per monitor of
// the device, sent on its session's connection with the invoke id "9999".
#include "interfaces/cti/csta_events.h"

#include "accounts/account_lookup.h"
#include "accounts/account_names.h"
#include "base/format.h"
#include "base/log.h"
#include "base/mutex.h"
#include "calls/number_forms.h"
#include "interfaces/cti/csta_messages.h"
#include "interfaces/cti/csta_monitors.h"
#include "interfaces/cti/csta_namespaces.h"
#include "interfaces/cti/csta_sessions.h"
#include "interfaces/cti/cti_hooks.h"
#include "names/sip_address.h"
#include "net/run_locks.h"
#include "store/table.h"
#include "store/table_catalogue.h"

namespace {

// The application whose EstablishedEvents carry the call's direction, type
// and CMC as well.
const char* const own_listener = "Ralun CSTA listener";

str event_text(const char* root, int32_t monitor, const str& body) {
    str xml = str_format(CSTA_EVENT_DECLARATION "<%S xmlns=\"" CSTA_NS323_ED4
                                                "\"><monitorCrossRefID>%d</monitorCrossRefID>",
                         root, monitor);
    str_append(xml, body);
    str_append(xml, str_format("</%S>", root));
    return xml;
}

// A party of a leg's From or To as a CSTA device: the display form of the
// user in the URI's domain, "@" and the host; the user alone when the host
// names no domain.
str party_device(const str& name_addr, int& domain) {
    sip_address a(name_addr);
    ::uri& u = sip_address_uri(a);
    str user = uri_user(u);
    str host = uri_host(u);
    domain = find_domain(host);
    str shown = format_number_display(domain, user);
    if (domain == 0) return shown;
    return shown + str("@") + host;
}

str identifier(const char* element, const str& device) {
    return str_format("<%S><deviceIdentifier>%m</deviceIdentifier></%S>", element, device, element);
}

}  // namespace

void csta_send_event(int32_t monitor, const str& xml) {
    mutex_must_own(ctrl_run_mutex, "csta_send_event", 1);
    str session_id = csta_monitor_session(monitor);
    if (str_is_empty(session_id)) {
        log_format(LOG_WEBSERVER, 5, "CSTA: Could not find session id for monitor id %d to send %s",
                   monitor, xml);
        return;
    }
    csta_session s;
    if (!csta_find_session(session_id, s)) {
        log_format(LOG_WEBSERVER, 5, "CSTA: No session for id %s to send %s", session_id, xml);
        return;
    }
    if (s.connection <= 0) return;
    str frame = csta_frame(str(csta_event_invoke_id), xml);
    if (str_is_empty(frame)) {
        log_format(LOG_WEBSERVER, 5, "CSTA: Event for monitor id %d too long to send", monitor);
        return;
    }
    cti_hooks.send(s.connection, frame);
}

int csta_send_device_event(const str& device, const char* root, const str& body) {
    std::vector<int32_t> monitors = csta_device_monitors(device);
    for (int32_t m : monitors)
        if (m != 0) csta_send_event(m, event_text(root, m, body));
    return int(monitors.size());
}

void csta_notify_leg_state(int32_t leg, const str& state_given, const str& reason) {
    mutex_must_own(ctrl_run_mutex, "csta_notify_leg_state", 1);
    int account = str_to_int(get(legs, leg, "ext"));
    if (account == 0) return;
    str device = get_account_address(account);
    // The common case, no monitor of the device, is one indexed look-up.
    if (csta_find_device_monitor(device) == 0) return;
    int32_t call = str_to_int(get(legs, leg, "ref"));
    str call_id = get(cobjs, call, "id");
    str state = str_is_empty(state_given) ? get(legs, leg, "state") : state_given;
    bool inbound = str_equals_cstr(get(legs, leg, "inbound"), "true");
    int calling_domain = 0, called_domain = 0;
    str calling = party_device(get(legs, leg, "from"), calling_domain);
    str called = party_device(get(legs, leg, "to"), called_domain);
    log_format_domain(called_domain, LOG_WEBSERVER, 8,
                      "CSTA: leg=%d, device=%m, inbound=%S, Calling=%m, Called=%m, State=%m, "
                      "CallID = %m",
                      leg, device, inbound ? "true" : "false", calling, called, state, call_id);
    str connection = str_format("<callID>%m</callID><deviceID>%m</deviceID>", call_id, device);
    if (str_equals_cstr(state, "alerting") || str_equals_cstr(state, "ringback")) {
        bool ringback = str_equals_cstr(state, "ringback");
        if (ringback) {
            csta_send_device_event(device, "ServiceInitiatedEvent",
                                   str_format("<initiatedConnection>%s</initiatedConnection>%s"
                                              "<localConnectionInfo>initiated</localConnectionInfo>"
                                              "<cause>normal</cause>",
                                              connection, identifier("initiatingDevice", calling)));
            csta_send_device_event(device, "OriginatedEvent",
                                   str_format("<originatedConnection>%s</originatedConnection>%s%s"
                                              "<localConnectionInfo>connected</localConnectionInfo>"
                                              "<cause>normal</cause>",
                                              connection, identifier("callingDevice", calling),
                                              identifier("calledDevice", called)));
        }
        csta_send_device_event(
            device, "DeliveredEvent",
            str_format("<connection>%s</connection>%s%s%s<lastRedirectionDevice><notKnown />"
                       "</lastRedirectionDevice><localConnectionInfo>%S</localConnectionInfo>"
                       "<cause>normal</cause>",
                       connection, identifier("alertingDevice", called),
                       identifier("callingDevice", calling), identifier("calledDevice", called),
                       ringback ? "connected" : "alerting"));
    } else if (str_equals_cstr(state, "connected")) {
        str body = str_format(
            "<establishedConnection>%s</establishedConnection>%s%s%s<lastRedirectionDevice>"
            "<notKnown /></lastRedirectionDevice><localConnectionInfo>connected"
            "</localConnectionInfo><cause>normal</cause>",
            connection, identifier("answeringDevice", called), identifier("callingDevice", calling),
            identifier("calledDevice", called));
        str extension = str_format("<inbound>%S</inbound><callType>%m</callType><CMC>%m</CMC>",
                                   inbound ? "true" : "false", get(cobjs, call, "type"),
                                   get(cobjs, call, "cmc"));
        for (int32_t m : csta_device_monitors(device)) {
            csta_session s;
            if (!csta_find_session(csta_monitor_session(m), s)) continue;
            bool own = str_equals_cstr(s.appid, own_listener);
            csta_send_event(m, event_text("EstablishedEvent", m, own ? body + extension : body));
        }
    } else if (str_equals_cstr(state, "terminated") || str_equals_cstr(state, "idle")) {
        if (str_equals_cstr(reason, "redirected")) {
            csta_send_device_event(
                device, "DivertedEvent",
                str_format("<connection>%s</connection>%s%s<lastRedirectionDevice><numberDialed />"
                           "</lastRedirectionDevice><localConnectionInfo>null"
                           "</localConnectionInfo><cause>%m</cause>",
                           connection, identifier("divertingDevice", device),
                           identifier("newDestination", get(legs, leg, "redirect")), reason));
        } else {
            csta_send_device_event(
                device, "ConnectionClearedEvent",
                str_format("<droppedConnection>%s</droppedConnection>%s<localConnectionInfo>null"
                           "</localConnectionInfo><cause>normalClearing</cause>",
                           connection, identifier("releasingDevice", device)));
        }
    } else if (str_equals_cstr(state, "onhold") || str_equals_cstr(state, "holding")) {
        csta_send_device_event(device, "HeldEvent",
                               str_format("<heldConnection>%s</heldConnection>%s"
                                          "<cause>consultation</cause>",
                                          connection, identifier("holdingDevice", device)));
    }
}

namespace {

void forwarding_event(const str& device, const char* type, const str& destination, bool no_answer,
                      const str& seconds) {
    str body = str_format(
        "%s<forwardingType>%S</forwardingType><forwardStatus>%S</forwardStatus>"
        "<forwardTo>%m</forwardTo>",
        identifier("device", device), type, str_is_empty(destination) ? "false" : "true",
        destination);
    if (no_answer)
        str_append(body, str_format("<ringCount>%d</ringCount>", csta_ring_count(seconds)));
    csta_send_device_event(device, "ForwardingEvent", body);
}

}  // namespace

void csta_notify_account_setting(int account, const str& setting, const str& value) {
    mutex_must_own(ctrl_run_mutex, "csta_notify_account_setting", 1);
    str device = get_account_address(account);
    if (csta_find_device_monitor(device) == 0) return;
    log_format_domain(get_account_domain(account), LOG_WEBSERVER, 8,
                      "CSTA: notifying the %m=%m for %m", setting,
                      str_is_empty(value) ? str("empty") : value, device);
    if (str_equals_cstr(setting, "dnd")) {
        csta_send_device_event(
            device, "DoNotDisturbEvent",
            str_format("<device>%m</device><doNotDisturbOn>%m</doNotDisturbOn>", device, value));
    } else if (str_equals_cstr(setting, "cfa")) {
        forwarding_event(device, "forwardImmediate", value, false, str());
    } else if (str_equals_cstr(setting, "cfb")) {
        forwarding_event(device, "forwardBusy", value, false, str());
    } else if (str_equals_cstr(setting, "cfn")) {
        forwarding_event(device, "forwardNoAns", value, true,
                         get_account_setting(account, str("cfn_timeout")));
    } else if (str_equals_cstr(setting, "cfn_timeout")) {
        str destination = get_account_setting(account, str("cfn"));
        if (!str_is_empty(destination))
            forwarding_event(device, "forwardNoAns", destination, true, value);
    } else if (str_equals_cstr(setting, "REGISTER")) {
        csta_send_device_event(
            device, str_equals_cstr(value, "true") ? "BackInServiceEvent" : "OutOfServiceEvent",
            identifier("device", device));
    }
}
