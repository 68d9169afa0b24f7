// The calling-card service's requests, their answers and what the trunk
// call handler does with them.
#include "services/calling_card.h"

#include "accounts/account_lookup.h"
#include "base/log.h"
#include "base/mutex.h"
#include "base/xml.h"
#include "calls/billing/amounts.h"
#include "calls/call_log.h"
#include "calls/call_objects.h"
#include "net/run_locks.h"
#include "net/web_client.h"
#include "services/app_server_bodies.h"
#include "services/extcall_handler.h"
#include "store/table.h"
#include "store/table_catalogue.h"

namespace {

// Posts SOAP requests on behalf of a trunk call and acts on the replies when they come in. A
// request leaves the handler in `wait_server`; the reply reaches web_callback, which finds the
// call again through the tag sent with the request, since the handler that asked is not kept.
// read_answer reduces the XML to a card_answer, and the two result functions turn it into the
// handler's next state or into a dial. The callback requires ctrl_run_mutex, and bodies with a PIN
// are masked before they are logged.
str local_name(const str& name) {
    // The last colon counts: "soap:Body" has it at 4 and gives "Body", while a name without a
    // prefix comes back whole.
    int colon = -1;
    for (int i = 0; i < str_length(name); i++)
        if (str_char_at(name, i) == ':') colon = i;
    return colon < 0 ? name : str_from(name, colon + 1);
}

// The first element of the content whose local name is the name, compared
// without regard to case; false when there is none.
bool find_child(const str& content, const char* name, xml_node& out) {
    // The loop ends because xml_take_element takes what it returns out of rest; content itself
    // stays untouched.
    str rest = str_trim_left(content, str_whitespace);
    while (!str_is_empty(rest)) {
        xml_node node(xml_take_element(rest), 0);
        // A null name accepts the first named element, which is how read_answer takes whatever the
        // Body holds. Nodes without a name are passed over.
        if (!str_is_empty(node.name) &&
            (!name || str_equals_nocase_cstr(local_name(node.name), name))) {
            out = node;
            return true;
        }
        rest = str_trim_left(rest, str_whitespace);
    }
    return false;
}

// Logs up to twice, once without a domain and once for the domain, each under its own level
// switch. Nothing is masked here, so a caller must hide PINs first.
void log_soap_body(int domain, const char* line, const str& body) {
    if (log_enabled(LOG_SOAP, 9)) log_add_message(LOG_SOAP, 9, 0, str(line), body);
    if (domain > 0 && log_enabled_domain(LOG_SOAP, 9, domain))
        log_add_message(LOG_SOAP, 9, domain, str(line), body);
}

void web_callback(const str& tag, const str&, const str&, int code, const str& body,
                  const http_header_list&);

void post_request(extcall_handler& h, const str& url, const char* action, const char* type,
                  const str& body) {
    log_soap_body(h.domain, "SOAP: Request", body);
    str scheme, address, path;
    split_url(url, scheme, address, path);
    str headers = str_format("SOAPAction: %S\r\nContent-Type: %S\r\n", action, type);
    // The call id goes out as the tag, and web_callback relies on getting it back to find the
    // call.
    start_web_request(h.domain, str_from_int(h.call), scheme, address, path, str("POST"), body,
                      headers, web_callback);
    h.enter_state("wait_server");
}

// What an answer says; the element is empty when the text is no answer.
struct card_answer {
    str element;
    // A child missing from the reply leaves its field empty: an empty found is not "true", and an
    // empty pin skips the PIN prompt. call_id is used for logging only.
    str call_id, pin, from, found, credit, duration, destination;
};

// Accepts only an Envelope with a Body that holds an element; the local name of that element tells
// a login answer from a credit answer. Prefixes and case are ignored in the lookups.
card_answer read_answer(const str& body) {
    card_answer a;
    xml_node root(body, 1);
    xml_node part, answer;
    if (!str_equals_nocase_cstr(local_name(root.name), "Envelope") ||
        !find_child(root.content, "Body", part) || !find_child(part.content, nullptr, answer))
        return a;
    a.element = local_name(answer.name);
    // Both spellings of the call id fill the same field. A child that occurs twice overwrites the
    // earlier value.
    struct {
        const char* name;
        str* value;
    } fields[] = {
        {"CallID", &a.call_id},    {"Call-ID", &a.call_id},
        {"PIN", &a.pin},           {"From", &a.from},
        {"Found", &a.found},       {"Credit", &a.credit},
        {"Duration", &a.duration}, {"Destination", &a.destination},
    };
    str rest = str_trim_left(answer.content, str_whitespace);
    while (!str_is_empty(rest)) {
        xml_node child(xml_take_element(rest), 0);
        rest = str_trim_left(rest, str_whitespace);
        if (str_is_empty(child.name)) continue;
        str name = local_name(child.name);
        for (auto& f : fields)
            if (str_equals_nocase_cstr(name, f.name))
                *f.value = str_trim(xml_text(child), str_whitespace);
    }
    return a;
}

void web_callback(const str& tag, const str&, const str&, int code, const str& body,
                  const http_header_list&) {
    mutex_must_own(ctrl_run_mutex, "web_callback", 1);
    int32_t call = str_to_int(tag);
    // An answer moves a call only while the trunk call handler still has it
    // and its caller is there.
    bool live = call > 0 && call_object_exists(call) &&
                str_equals_cstr(get(cobjs, call, "type"), "extcall");
    // The leg is read only for a live call, and it must still have a row, because the caller may
    // have hung up while the service was working.
    int32_t leg = live ? str_to_int(get(cobjs, call, "leg")) : 0;
    live = live && leg > 0 && row_exists(legs, leg);
    int domain = live ? str_to_int(get(cobjs, call, "domain")) : 0;
    // Any status outside 200 to 299 is handled without reading the body: a live call is treated as
    // if its card had not been found.
    if (code < 200 || code > 299) {
        call_log(domain, LOG_APP, 3, "CallingCard: Received http code %d", code);
        if (live) {
            extcall_handler h(call, leg);
            calling_card_login_result(h, false, str(), str(), str());
        }
        return;
    }
    if (call_log_enabled(domain, LOG_SOAP, 9))
        log_soap_body(domain, "SOAP: Response", calling_card_hide_pin(body));
    card_answer a = read_answer(body);
    bool login = str_equals_cstr(a.element, "CallingCardLogin");
    // Replies with another element, or with none that could be read, change nothing.
    if (!login && !str_equals_cstr(a.element, "CallingCardCredit")) return;
    if (!live) {
        call_log(domain, LOG_APP, 3, "CallingCard: Unknown Call %s", a.call_id);
        return;
    }
    extcall_handler h(call, leg);
    // Only the exact text "true" counts as found; "1" or "True" is taken as not found.
    if (login)
        calling_card_login_result(h, str_equals_cstr(a.found, "true"), a.credit, a.pin, a.from);
    else
        calling_card_credit_result(h, a.destination, a.duration, a.from);
}

}  // namespace

// The account is sent as "name@domain". The body carries the call id too, but the reply is matched
// by the request's tag and not by the id inside it.
void calling_card_login_request(extcall_handler& h, const str& url, const str& account) {
    str account_text = account + str("@") + get_domain_name(h.domain);
    call_log(h.domain, LOG_SOAP, 5, "SOAP: Authenticate user %s", account_text);
    h.account_name = account;
    str body =
        soap_calling_card_login_request(h.dialog_id, str_from_int(h.call), account_text,
                                        get(cobjs, h.call, "from"), get(cobjs, h.call, "to"));
    post_request(h, url, "CallingCardLogin", "text/xml", body);
}

void calling_card_credit_request(extcall_handler& h, const str& url, const str& account,
                                 const str& destination) {
    str account_text = account + str("@") + get_domain_name(h.domain);
    call_log(h.domain, LOG_SOAP, 5, "SOAP: Request credit for %s", account_text);
    // The three parameters come from the account's `users` row. With an empty or unknown account
    // name they stay empty and the request is still sent.
    int named = str_is_empty(account) ? 0 : find_account(h.domain, account);
    str parameters[3];
    const char* columns[] = {"param1", "param2", "param3"};
    for (int i = 0; i < 3; i++)
        if (named) parameters[i] = get(users, named, columns[i]);
    str body = soap_calling_card_credit_request(h.dialog_id, str_from_int(h.call), account_text,
                                                get(cobjs, h.call, "from"),
                                                get(cobjs, h.call, "to"), destination, parameters);
    post_request(h, url, "CallingCardCredit", "application/xml", body);
}

void calling_card_login_result(extcall_handler& h, bool found, const str& credit, const str& pin,
                               const str& identity) {
    // An identity in the reply replaces the call's "from" even when the card was not found.
    if (!str_is_empty(identity)) set_cell(cobjs, h.call, "from", identity, true, false);
    if (!found) {
        h.enter_state("id_not_exist");
        return;
    }
    micro_amount value = 0;
    int digits = 0;
    // Digits typed so far are dropped before the next state starts collecting a PIN or a number.
    h.digits = str();
    // Credit must parse and be above zero. With credit "5.00" and PIN "1234" the state becomes
    // "enter_pin"; with the same credit and no PIN it is "numw"; credit "0" leads to "empty".
    if (parse_amount(credit, value, digits) && value > 0) {
        h.expected = pin;
        h.enter_state(str_is_empty(pin) ? "numw" : "enter_pin");
        return;
    }
    h.expected = pin;
    h.enter_state("empty");
}

void calling_card_credit_result(extcall_handler& h, const str& destination, const str& duration,
                                const str& identity) {
    if (!str_is_empty(identity)) set_cell(cobjs, h.call, "from", identity, true, false);
    int seconds = str_to_int(duration);
    // A missing, zero or negative duration means that no call is allowed, so nothing is dialled.
    if (seconds <= 0) {
        h.enter_state("permission");
        return;
    }
    // "100 200 300" gives the number "100" and the alternatives "200 300". Without a destination
    // the handler's present number is dialled.
    if (!str_is_empty(destination)) {
        str numbers = str_trim(destination, str_whitespace);
        h.number = str_field(numbers, 0, ' ');
        h.alternatives = str_rest(numbers, 1, ' ');
    }
    set_call_state(h.call, str("alerting"));
    h.expected = str();
    h.dial_number(h.number, str_from_int(seconds));
}

// Copies the text tag by tag and replaces what follows an opening PIN tag. In "<PIN>1234</PIN>"
// the tag closes at 4 and the next "</" is at 9, so the result is "<PIN>****</PIN>".
str calling_card_hide_pin(const str& body) {
    str out;
    int n = str_length(body), i = 0;
    while (i < n) {
        int open = i;
        while (open < n && str_char_at(body, open) != '<')
            open++;
        if (open >= n) break;
        int j = open + 1;
        while (j < n && xml_is_name_char(str_char_at(body, j)))
            j++;
        str name = str_substr(body, open + 1, j - open - 1);
        int close = j;
        while (close < n && str_char_at(body, close) != '>')
            close++;
        if (close >= n) break;
        // A self-closed PIN element has no content; treating it as opening would mask the text
        // after it up to the next end tag.
        bool start_of_pin =
            str_equals_nocase_cstr(local_name(name), "PIN") && str_char_at(body, close - 1) != '/';
        if (!start_of_pin) {
            str_append(out, str_substr(body, i, close + 1 - i));
            i = close + 1;
            continue;
        }
        str_append(out, str_substr(body, i, close + 1 - i));
        int end = str_find(str_from(body, close + 1), str("</"));
        // Without an end tag everything to the end of the text is hidden, so a truncated reply
        // does not show its PIN.
        end = end < 0 ? n : close + 1 + end;
        if (end > close + 1) str_append(out, str("****"));
        i = end;
    }
    // Text after the last tag, or an unfinished tag, is copied as it stands.
    if (i < n) str_append(out, str_from(body, i));
    return out;
}
