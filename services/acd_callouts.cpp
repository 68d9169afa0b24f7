// Agent-group event callouts: the event record and the POST of its JSON or
// SOAP body queued with the HTTP client.
#include "services/acd_callouts.h"

#include "accounts/account_lookup.h"
#include "base/format.h"
#include "base/log.h"
#include "base/time_text.h"
#include "base/time_values.h"
#include "calls/call_log.h"
#include "store/table.h"
#include "store/table_catalogue.h"

namespace {

// The callouts end at the HTTP client's own time-outs; the queued call
// never waits for them.
const int callout_timeout_ms = 15000;

// Turns an event of a queued call into one web request to the address in the group's settings. The
// call object's cells are copied into a record, the scheme word of the address selects a JSON or
// SOAP body, and the request is handed to the HTTP client with a callback that only logs the
// status code. A group without an address sends nothing. The connect mail at the end takes a
// separate way, through a hook that may be unset.
str account_user_or_empty(const str& column_text) {
    int account = str_to_int(column_text);
    return account != 0 ? get_account_user(account) : str();
}

}  // namespace

void fill_acd_callout(acd_callout& record, int32_t call, const str& state) {
    time_ms now = time_ms_now();
    record.from = get(cobjs, call, "from");
    record.to = get(cobjs, call, "to");
    record.callid = get(cobjs, call, "id");
    time_ms entered = time_ms_parse(get(cobjs, call, "i7"));
    // Whole seconds since the entry time, rounded down: entered at 10,000 ms and now 13,900 ms
    // gives 3.
    record.duration = int32_t((int64_t(now) - int64_t(entered)) / 1000);
    record.state = str_is_empty(state) ? get(cobjs, call, "is") : state;
    record.extension = account_user_or_empty(get(cobjs, call, "ia"));
    record.agent = account_user_or_empty(get(cobjs, call, "i3"));
}

void acd_callout_done(const str&, const str&, const str&, int code, const str&,
                      const http_header_list&) {
    log_format(LOG_WEBCLIENT, 8, "ACD: Received http code %d", code);
}

void acd_post_event(int group, int32_t call, const str& state, const str& reason) {
    if (!is_acd(group)) return;
    str url = get(acds, str_to_int(get(users, group, "id")), "soap_welcome");
    if (str_is_empty(url)) return;
    acd_callout record;
    fill_acd_callout(record, call, state);
    // An empty reason leaves the value that a new record starts with.
    if (!str_is_empty(reason)) record.reason = reason;
    str queue = get_account_user(group);

    // The scheme word, then the rest from the second colon-separated field
    // on: a run of colons is one separator, leading slashes go.
    int colon = str_find(url, str(":"));
    str word = colon < 0 ? url : str_left(url, colon);
    int length = str_length(url);
    int from = colon < 0 ? length : colon;
    while (from < length && str_char_at(url, from) == ':') ++from;
    while (from < length && str_char_at(url, from) == '/') ++from;
    str rest = str_from(url, from);
    str target, body, headers;
    bool json = word == "json" || word == "jsons";
    if (json || word == "soap" || word == "soaps") {
        target = str(word == "jsons" || word == "soaps" ? "https://" : "http://");
        str_append(target, rest);
    } else {
        target = url;
    }
    if (json) {
        body = json_acd_welcome_request(queue, record);
        headers = str("Content-Type: application/json\r\n");
    } else {
        body = soap_acd_welcome_request(queue, record);
        headers = str("SOAPAction: IvrInput\r\nContent-Type: text/xml\r\n");
    }
    int domain = get_account_domain(group);
    str scheme, address, path;
    split_url(target, scheme, address, path);
    if ((scheme != "http" && scheme != "https") || str_is_empty(address)) {
        call_log(domain, LOG_WEBCLIENT, 3, "ACD: Callout address refused, not http: %s",
                 url_for_log(target));
        return;
    }
    start_web_request(domain, str(), scheme, address, path, str("POST"), body, headers,
                      acd_callout_done, callout_timeout_ms, callout_timeout_ms);
}

void acd_post_call_left(int group, int32_t call) {
    // The state is passed explicitly, because an empty one would report the queue state still
    // stored on the call.
    acd_post_event(group, call, str("terminated"), str("redirected"));
}

acd_mail_hook_table acd_mail_hooks;

void send_acd_connect_email(int32_t call, int group, int agent) {
    // The hook is tested before it is called, since the table starts out empty.
    if (!is_acd(group) || !acd_mail_hooks.email_acd_connect) return;
    if (get(acds, str_to_int(get(users, group, "id")), "ecf") != "true") return;
    acd_mail_hooks.email_acd_connect(call, group, agent);
}
