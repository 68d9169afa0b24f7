// Message waiting, the NOTIFYs of an account, extension information and
// feature events.
#include "services/mailbox_mwi.h"

#include <vector>

#include "accounts/account_lookup.h"
#include "accounts/account_names.h"
#include "accounts/account_settings.h"
#include "accounts/caller_display.h"
#include "accounts/date_forms.h"
#include "base/date_format.h"
#include "base/format.h"
#include "base/log.h"
#include "base/mutex.h"
#include "base/random.h"
#include "base/time_text.h"
#include "calls/account_notices.h"
#include "calls/buttons/button_lists.h"
#include "calls/call_log.h"
#include "calls/feature_events.h"
#include "calls/registrar_decisions.h"
#include "calls/registration_list.h"
#include "calls/state_pushes.h"
#include "link/control/writers_registrar.h"
#include "names/uri.h"
#include "net/run_locks.h"
#include "net/web_client.h"
#include "services/voicemail_store.h"
#include "store/row_query.h"
#include "store/table.h"
#include "store/table_catalogue.h"

namespace {

const char* const message_summary = "message-summary";
const char* const summary_type = "application/simple-message-summary";
const char* const xml_summary = "xml-message-summary";
const char* const xml_summary_type = "application/xml-message-summary";
const char* const feature_event = "as-feature-event";
const char* const feature_type = "application/x-as-feature-event+xml";
const char* const info_namespace = "http://www.korvane.net/xml/extension-information";
const char* const csta_namespace = "http://www.ecma-international.org/standards/ecma-323/csta/ed3";

int domain_of(int account) {
    return get_account_domain(account);
}

void web_callback(const str&, const str&, const str&, int code, const str&,
                  const http_header_list&) {
    mutex_must_own(ctrl_run_mutex, "web_callback", 1);
    if (log_enabled(LOG_WEBCLIENT, 8))
        log_format(LOG_WEBCLIENT, 8, "Mailbox: Received http code %d", code);
}

}  // namespace

void update_mwi_state(int account) {
    if (!str_equals_cstr(get_account_setting(account, str("mwi")), "false")) {
        str text = mwi_text(count_messages(account));
        if (!str_equals(text, get_account_setting(account, str("vm_indicator"))))
            set_account_setting(account, str("vm_indicator"), text);
        else
            call_log(domain_of(account), LOG_APP, 5,
                     "Nothing changed in the MWI state %s on user %s", text,
                     get_account_address(account));
    }
    notify_account_state(account, str("mwi"));
    // The keys of other phones that show this mailbox, changed or not.
    for (int32_t key : select_rows(buttons, str("user"), str_from_int(account), str("type"),
                                   str("mwi")))
        update_button(key, false);
}

str build_mwi_body(int account) {
    str indicator = get_account_setting(account, str("vm_indicator"));
    int domain = domain_of(account);
    uri account_uri(str("sip"),
                    get_domain_setting(domain, str("mb_prefix")) + get_account_user(account),
                    get(domains, domain, "name"), str_empty);
    str body = str_format("Messages-Waiting: %S\r\nMessage-Account: %s\r\n",
                          str_to_int(indicator) != 0 ? "yes" : "no", uri_print(account_uri));
    if (!str_is_empty(indicator)) str_append(body, str_format("Voice-Message: %s\r\n", indicator));
    return body;
}

void notify_mwi(int account, int registration) {
    str body = build_mwi_body(account);
    send_account_notify(account, registration, str(message_summary), str(summary_type), body);
    if (registration != 0) return;
    int desk = find_hot_desk_extension(domain_of(account), get_account_user(account));
    if (desk > 0 && desk != account)
        send_account_notify(desk, 0, str(message_summary), str(summary_type), body);
}

void notify_xml_mwi(int account, int registration) {
    bool one = registration != 0;
    send_account_notify(account, registration, str(xml_summary), str(xml_summary_type),
                        build_extension_information(account, true, one, one, false));
}

void send_account_notify(int account, int registration, const str& event, const str& content_type,
                         const str& body) {
    int domain = domain_of(account);
    bool mwi = str_equals_cstr(event, message_summary);
    if (registration != 0) {
        send_registration_notify(domain, registration, event, content_type, body);
        if (mwi)
            call_log(domain, LOG_APP, 6, "Sent MWI notification \"%s\" to user %s",
                     get_account_setting(account, str("vm_indicator")),
                     get_account_address(account));
        return;
    }
    row_id_set targets = get_valid_registrations(account, event);
    if (targets.empty() && (mwi || str_equals_cstr(event, "check-sync;reboot=true"))) {
        targets = get_valid_registrations(account, str_empty);
        if (targets.empty() && mwi)
            call_log(domain, LOG_APP, 6, "No Reg, not sending MWI notification \"%s\" to user %s",
                     get_account_setting(account, str("vm_indicator")),
                     get_account_address(account));
    }
    for (int32_t r : targets) {
        send_registration_notify(domain, r, event, content_type, body);
        if (mwi)
            call_log(domain, LOG_APP, 6, "Reg %d, Sent MWI notification %s to user %s", r,
                     get_account_setting(account, str("vm_indicator")),
                     get_account_address(account));
    }
}

void send_registration_notify(int domain, int registration, const str& event,
                              const str& content_type, const str& body) {
    str contact = get(registrations, registration, "contact");
    int colon = str_find(contact, str(":"));
    str scheme = colon < 0 ? str() : str_left(contact, colon);
    if (str_equals_cstr(scheme, "soap") || str_equals_cstr(scheme, "soaps")) return;
    if (str_equals_cstr(scheme, "http") || str_equals_cstr(scheme, "https")) {
        str url_scheme, address, path;
        split_url(contact, url_scheme, address, path);
        str headers =
            str_is_empty(content_type) ? str() : str_format("Content-Type: %s\r\n", content_type);
        start_web_request(domain, str_empty, url_scheme, address, path, str("POST"), body, headers,
                          web_callback);
        return;
    }
    // A SIP contact is reached in its dialog; without one there is none.
    str call_id = get(registrations, registration, "callid");
    if (str_is_empty(call_id)) return;
    ctrl_post_send_notify(call_id, event, content_type, body);
}

namespace {

// The whole seconds of a "seconds.milliseconds" time.
uint32_t whole_seconds(const str& time) {
    return uint32_t(str_to_int(time));
}

struct message_item {
    str timestamp, from, to, duration, fresh, attribute, retrieve;
};

struct call_item {
    str timestamp, from, to, direction, duration;
};

std::vector<message_item> message_items(int account) {
    std::vector<message_item> out;
    int domain = domain_of(account);
    str code = get(domains, domain, "code_readvm");
    str to = get_account_name_addr(account, str_empty);
    for (int32_t id :
         select_rows(messages, str("user"), str_from_int(account), str("type"), str("vmail"))) {
        message_item m;
        m.timestamp = format_rfc1123_date(whole_seconds(get(messages, id, "start")));
        m.from = format_caller_display(get(messages, id, "from"), domain, str_empty);
        m.to = to;
        m.duration = format_duration(get(messages, id, "duration"));
        m.fresh = get(messages, id, "new");
        m.attribute = get(messages, id, "urgent");
        m.retrieve = str_is_empty(code) ? str() : code + str_from_int(id);
        out.push_back(m);
    }
    return out;
}

std::vector<call_item> call_items(int account) {
    std::vector<call_item> out;
    for (int32_t id : select_rows(cdre, str("u"), str_from_int(account))) {
        call_item c;
        c.timestamp = format_rfc1123_date(whole_seconds(get(cdre, id, "s")));
        c.from = get(cdre, id, "f");
        c.to = get(cdre, id, "t");
        c.direction = get(cdre, id, "o");
        str connect = get(cdre, id, "c");
        if (!str_is_empty(connect))
            c.duration =
                str_from_int(int(whole_seconds(get(cdre, id, "e"))) - int(whole_seconds(connect)));
        out.push_back(c);
    }
    return out;
}

std::vector<int> listed_accounts(int account) {
    std::vector<int> out;
    for (int other : select_active_accounts(str("domain"), str_from_int(domain_of(account))))
        if (may_watch_dialog(other, account)) out.push_back(other);
    return out;
}

bool chat_online(int domain, int account) {
    if (!state_push_hooks.websocket_clients) return false;
    str user = get_account_user(account);
    for (const websocket_client& c : state_push_hooks.websocket_clients())
        if (c.domain == domain && c.account > 0 && str_equals(get_account_user(c.account), user))
            return true;
    return false;
}

str extension_information_xml(int account, bool with_messages, bool with_calls,
                              bool with_accounts) {
    str out = str_format(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
        "<extension-information xmlns=\"%S\">\r\n",
        info_namespace);
    if (with_messages) {
        str_append_cstr(out, " <messages>\r\n");
        for (const message_item& m : message_items(account))
            str_append(out, str_format("  <message>\r\n   <timestamp>%m</timestamp>\r\n"
                                       "   <from>%m</from>\r\n   <to>%m</to>\r\n"
                                       "   <duration>%m</duration>\r\n   <new>%m</new>\r\n"
                                       "   <attribute>%m</attribute>\r\n"
                                       "   <retrieve>%m</retrieve>\r\n  </message>\r\n",
                                       m.timestamp, m.from, m.to, m.duration, m.fresh, m.attribute,
                                       m.retrieve));
        str_append_cstr(out, " </messages>\r\n");
    }
    if (with_calls) {
        str_append_cstr(out, " <calls>\r\n");
        for (const call_item& c : call_items(account))
            str_append(out, str_format("  <call>\r\n   <timestamp>%m</timestamp>\r\n"
                                       "   <from>%m</from>\r\n   <to>%m</to>\r\n"
                                       "   <direction>%m</direction>\r\n"
                                       "   <duration>%m</duration>\r\n  </call>\r\n",
                                       c.timestamp, c.from, c.to, c.direction, c.duration));
        str_append_cstr(out, " </calls>\r\n");
    }
    if (with_accounts) {
        str_append_cstr(out, " <accounts>\r\n");
        for (int other : listed_accounts(account)) {
            str type = get(users, other, "type");
            str_append(out,
                       str_format("<account-state name=\"%m\">\r\n<type>%m</type>\r\n"
                                  "<name>%m</name>\r\n",
                                  get_account_user(other), type, get_account_display_name(other)));
            if (str_equals_cstr(type, "extensions"))
                str_append(out, str_format("<tag>%m</tag>\r\n",
                                           get_account_setting(other, str("tagline"))));
            str_append(out, format_extension_state(other, false));
            str_append_cstr(out, "</account-state>\r\n");
        }
        str_append_cstr(out, " </accounts>\r\n");
    }
    str_append_cstr(out, "</extension-information>\r\n");
    return out;
}

str extension_information_json(int account, bool with_messages, bool with_calls,
                               bool with_accounts) {
    str out("{ \"action\": \"domain-state\"");
    if (with_messages) {
        str_append_cstr(out, ",\r\n\"messages\": [");
        bool first = true;
        for (const message_item& m : message_items(account)) {
            if (!first) str_append_cstr(out, ",\r\n");
            first = false;
            str_append(out, str_format("{\"timestamp\":%j,\"from\":%j,\"to\":%j,\"duration\":%j,"
                                       "\"new\":%j,\"attribute\":%j,\"retrieve\":%j}",
                                       m.timestamp, m.from, m.to, m.duration, m.fresh, m.attribute,
                                       m.retrieve));
        }
        str_append_cstr(out, "]");
    }
    if (with_calls) {
        str_append_cstr(out, ",\r\n\"calls\": [");
        bool first = true;
        for (const call_item& c : call_items(account)) {
            if (!first) str_append_cstr(out, ",\r\n");
            first = false;
            str_append(out, str_format("{\"timestamp\":%j,\"from\":%j,\"to\":%j,"
                                       "\"direction\":%j,\"duration\":%j}",
                                       c.timestamp, c.from, c.to, c.direction, c.duration));
        }
        str_append_cstr(out, "]");
    }
    if (with_accounts) {
        str_append_cstr(out, ",\r\n\"accounts\": [");
        int domain = domain_of(account);
        bool first = true;
        for (int other : listed_accounts(account)) {
            if (!first) str_append_cstr(out, ",\r\n");
            first = false;
            str type = get(users, other, "type");
            str status(chat_online(domain, other) ? "online" : "offline");
            str_append(out, str_format("{\"account\":%j,\"type\":%j,\"name\":%j,\"chatstatus\":%j",
                                       get_account_user(other), type,
                                       get_account_display_name(other), status));
            if (str_equals_cstr(type, "extensions"))
                str_append(out,
                           str_format(",\"tag\":%j", get_account_setting(other, str("tagline"))));
            str_append(out, format_extension_state(other, true));
            str_append_cstr(out, "}");
        }
        str_append_cstr(out, "]");
    }
    str_append_cstr(out, "}");
    return out;
}

}  // namespace

str build_extension_information(int account, bool with_messages, bool with_calls,
                                bool with_accounts, bool json) {
    return json ? extension_information_json(account, with_messages, with_calls, with_accounts)
                : extension_information_xml(account, with_messages, with_calls, with_accounts);
}

void notify_extension_information(int account) {
    send_account_notify(account, 0, str(xml_summary), str(xml_summary_type),
                        build_extension_information(account, false, true, false, false));
}

int forward_ring_count(int account) {
    str timeout = get_account_setting(account, str("cfn_timeout"));
    if (str_is_empty(timeout)) timeout = get_domain_setting(domain_of(account), str("cfn_timeout"));
    if (!str_is_number(timeout)) return 0;
    return (str_to_int(timeout) + 2) / 5;
}

namespace {

str feature_head(const char* root) {
    return str_format("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<%S xmlns=\"%S\">\r\n", root,
                      csta_namespace);
}

str forwarding_body(const str& device, const char* kind, const str& target, int rings) {
    str body = feature_head("ForwardingEvent");
    str_append(body,
               str_format("<device>%m</device>\r\n<forwardingType>%S</forwardingType>\r\n"
                          "<forwardStatus>%S</forwardStatus>\r\n<forwardTo>%m</forwardTo>\r\n",
                          device, kind, str_is_empty(target) ? "false" : "true", target));
    if (rings >= 0) str_append(body, str_format("<ringCount>%d</ringCount>\r\n", rings));
    str_append_cstr(body, "</ForwardingEvent>\r\n");
    return body;
}

}  // namespace

void notify_feature_events(int account, bool dnd, bool cfa, bool cfb, bool cfn, int registration) {
    if (!str_equals_cstr(get(users, account, "type"), "extensions")) return;
    str device = get_account_address(account);
    std::vector<str> bodies;
    if (dnd) {
        str body = feature_head("DoNotDisturbEvent");
        bool on = str_equals_cstr(get_account_setting(account, str("dnd")), "true");
        str_append(body, str_format("<device>%m</device>\r\n<doNotDisturbOn>%S</doNotDisturbOn>\r\n"
                                    "</DoNotDisturbEvent>\r\n",
                                    device, on ? "true" : "false"));
        bodies.push_back(body);
    }
    if (cfa)
        bodies.push_back(forwarding_body(device, "forwardImmediate",
                                         get_account_setting(account, str("cfa")), -1));
    if (cfb)
        bodies.push_back(
            forwarding_body(device, "forwardBusy", get_account_setting(account, str("cfb")), -1));
    if (cfn)
        bodies.push_back(forwarding_body(device, "forwardNoAns",
                                         get_account_setting(account, str("cfn")),
                                         forward_ring_count(account)));
    if (bodies.empty()) return;
    if (bodies.size() == 1) {
        send_account_notify(account, registration, str(feature_event), str(feature_type),
                            bodies[0]);
        return;
    }
    str boundary = str("b-") + random_token(26);
    str body("This is a multi-part message in MIME format.\r\n\r\n");
    for (const str& part : bodies)
        str_append(body, str_format("--%s\r\nContent-Type: %S\r\n\r\n%s\r\n", boundary,
                                    feature_type, part));
    str_append(body, str_format("--%s--\r\n", boundary));
    send_account_notify(account, registration, str(feature_event),
                        str_format("multipart/mixed;boundary=\"%s\"", boundary), body);
}
