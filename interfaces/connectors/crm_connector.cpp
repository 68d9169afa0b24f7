// CRM connector: the login, contact query and task requests of each
// trigger, their answers, and the push to the account's browsers.
#include "interfaces/connectors/crm_connector.h"

#include "accounts/account_hooks.h"
#include "base/escape.h"
#include "base/format.h"
#include "base/json.h"
#include "base/log.h"
#include "base/mutex.h"
#include "base/xml.h"
#include "calls/state_pushes.h"
#include "net/run_locks.h"

std::map<str, crm_object, str_less_fn> crm_objects;

namespace {

uint32_t last_serial = 0;

// The partner namespaces of the service's login envelope.
const char* const partner_namespace = "urn:partner.soap.sforce.com";
const char* const partner_object_namespace = "urn:sobject.partner.soap.sforce.com";

str account_prefix(const str& domain_id, const str& account_id) {
    return str_format("%s:%s:", domain_id, account_id);
}

int running_chains(const str& prefix) {
    int n = 0;
    for (auto it = crm_objects.lower_bound(prefix); it != crm_objects.end(); ++it) {
        if (str_differs(str_left(it->first, str_length(prefix)), prefix)) break;
        n++;
    }
    return n;
}

void end_chain(const str& key) {
    crm_objects.erase(key);
}

// Whether "sessionId>" at the index ends a start tag: "<sessionId>" or
// "<prefix:sessionId>".
bool is_session_start_tag(const str& body, int at) {
    int i = at - 1;
    if (i >= 0 && str_char_at(body, i) == ':') {
        i--;
        while (i >= 0 && xml_is_name_char(str_char_at(body, i)) && str_char_at(body, i) != ':')
            i--;
    }
    return i >= 0 && str_char_at(body, i) == '<' && str_char_at(body, i + 1) != '/';
}

// The login answer with the content of every sessionId element (any
// prefix) blanked, for the log.
str hide_session(const str& body) {
    const str tag("sessionId>");
    str out;
    int from = 0, n = str_length(body);
    while (true) {
        int at = str_find(str_from(body, from), tag);
        if (at < 0) break;
        at += from;
        int content = at + str_length(tag);
        str_append(out, str_substr(body, from, content - from));
        from = content;
        if (!is_session_start_tag(body, at)) continue;
        while (from < n && str_char_at(body, from) != '<')
            from++;
        str_append(out, str("********"));
    }
    str_append(out, str_from(body, from));
    return out;
}

void log_response(int code, const str& body) {
    log_format(LOG_WEBCLIENT, 5, "CRM response: code=%d, body=%s", code, body);
}

// The record of the answer's chain; empty when the chain is gone or the
// answer is no success, which ends it.
bool answered_record(const str& key, int code, crm_object& out) {
    out = get_crm_object(key);
    if (!crm_object_is_valid(out)) {
        log_format(LOG_WEBCLIENT, 5,
                   "CRM: Could not find valid response object for corresponding request.");
        return false;
    }
    if (code < 200 || code > 299) {
        log_format_domain(str_to_int(out.domain_id), LOG_WEBCLIENT, 5,
                          "CRM: Request of account %s failed with code %d", out.account_id, code);
        end_chain(key);
        return false;
    }
    return true;
}

// Sends one request of the chain: the login to the account's address, the
// others to the instance the login named.
void crm_send(crm_object& o, const char* method, bool login, const str& path, const str& body,
              web_response_callback handler) {
    str url, headers;
    if (login) {
        url = o.server + path;
        headers = str("SOAPAction: anything\r\nContent-Type: text/xml\r\n");
    } else {
        url = o.instance_url + path;
        headers = str_format(
            "SOAPAction: anything\r\nAuthorization: Bearer %s\r\nContent-Type: "
            "application/json\r\n",
            o.session_id);
    }
    str key = update_object(o);
    str scheme, address, request_path;
    split_url(url, scheme, address, request_path);
    if (!str_equals_cstr(scheme, "https") || str_is_empty(address)) {
        log_format_domain(str_to_int(o.domain_id), LOG_WEBCLIENT, 5,
                          "CRM: The address of account %s is not https", o.account_id);
        end_chain(key);
        return;
    }
    log_format(LOG_WEBCLIENT, 5, "CRM send: %s", url_for_log(url));
    start_web_request(str_to_int(o.domain_id), key, scheme, address, request_path, str(method),
                      body, headers, handler);
}

// A number as a string literal of the service's query language.
str query_literal(const str& number) {
    str out;
    for (int i = 0; i < str_length(number); i++) {
        unsigned char c = str_char_at(number, i);
        if (c == '\'' || c == '\\') str_append_char(out, '\\');
        str_append_char(out, c);
    }
    return out;
}

void push_contact(const crm_object& o, const str& body) {
    if (!state_push_hooks.websocket_clients || !state_push_hooks.websocket_send_text) return;
    int domain = str_to_int(o.domain_id), account = str_to_int(o.account_id);
    str text = str_format(
        "{ \"action\": \"crmcontact\", \"direction\":\"%s\", \"serverurl\": \"%s\", \"data\": %j }",
        json_escape(o.direction), json_escape(o.instance_url), body);
    for (const websocket_client& c : state_push_hooks.websocket_clients())
        if (c.domain == domain && c.account == account)
            state_push_hooks.websocket_send_text(c.connection, text);
}

}  // namespace

void crm_set_marker(crm_object& o) {
    o.marker = crm_valid_marker;
}

bool crm_object_is_valid(const crm_object& o) {
    return o.marker == crm_valid_marker;
}

str crm_request_key(const crm_object& o) {
    return str_format("%s:%s:%u", o.domain_id, o.account_id, o.serial);
}

str update_object(const crm_object& o) {
    mutex_must_own(ctrl_run_mutex, "update_object", 1);
    str key = crm_request_key(o);
    crm_objects[key] = o;
    return key;
}

crm_object get_crm_object(const str& key) {
    mutex_must_own(ctrl_run_mutex, "get_crm_object", 1);
    auto it = crm_objects.find(key);
    return it == crm_objects.end() ? crm_object() : it->second;
}

void crm_call_report(const str&, const str& domain, const str& account, const str& user,
                     const str& password, const str& address, const str& party,
                     const str& description, const str& direction, const str& talk, const str& cmc,
                     bool final) {
    crm_object o;
    crm_login(o, domain, account, user, password, address, party, description, direction, talk, cmc,
              final);
}

void crm_login(crm_object& o, const str& domain_id, const str& account_id, const str& user,
               const str& password, const str& server, const str& number, const str& description,
               const str& direction, const str& duration, const str& cmc, bool call_ended) {
    str prefix = account_prefix(domain_id, account_id);
    if (running_chains(prefix) >= crm_max_chains_per_account ||
        int(crm_objects.size()) >= crm_max_chains) {
        log_format_domain(str_to_int(domain_id), LOG_WEBCLIENT, 5,
                          "CRM: Too many lookups running for account %s, this one is dropped",
                          account_id);
        return;
    }
    o.domain_id = domain_id;
    o.account_id = account_id;
    o.user = user;
    o.password = password;
    o.server = server;
    crm_set_marker(o);
    o.number = number;
    o.description = description;
    o.direction = direction;
    o.duration = duration;
    o.cmc = cmc;
    o.call_ended = call_ended;
    o.serial = ++last_serial;
    crm_send(o, "POST", true, str("/services/Soap/u/34.0"), crm_login_body(o), on_crm_login);
}

str crm_login_body(const crm_object& o) {
    return str_format(
        "<se:Envelope xmlns:se=\"http://schemas.xmlsoap.org/soap/envelope/\"><se:Header "
        "xmlns:sfns=\"%S\"/><se:Body><login xmlns=\"%S\" xmlns:ns1=\"%S\"><username>%m</username>"
        "<password>%m</password></login></se:Body></se:Envelope>",
        partner_namespace, partner_namespace, partner_object_namespace, o.user, o.password);
}

str crm_contact_query_path(const crm_object& o) {
    str number = query_literal(hooks.normalize_phone_number(str_to_int(o.domain_id), o.number));
    if (str_length(number) == 10)
        number = str_format("(%s) %s-%s", str_substr(number, 0, 3), str_substr(number, 3, 3),
                            str_from(number, 6));
    str select = str_format(
        "SELECT Name, Phone, Id, AccountId FROM Contact WHERE Phone = '%s' OR MobilePhone = '%s' "
        "OR HomePhone = '%s' OR OtherPhone = '%s'",
        number, number, number, number);
    return str("/services/data/v34.0/query?q=") + url_encode(select);
}

void crm_find_contact(crm_object& o) {
    crm_send(o, "GET", false, crm_contact_query_path(o), str(), on_crm_contact);
}

void crm_log_call(crm_object& o, const str& body) {
    json answer = json_from_text(body);
    const json& records = json_get_array(answer, str("records"));
    const std::vector<json>& list = records.array;
    if (!list.empty()) {
        const str& id = json_get_string(list[0], str("Id"));
        const str& account = json_get_string(list[0], str("AccountId"));
        str task = str_format(
            "{\"WhoId\":\"%s\", \"WhatId\":\"%s\", \"Subject\":\"%s Call\", \"CallType\":\"%s\", "
            "\"Description\":\"%s\"}",
            json_escape(id), json_escape(account), json_escape(o.direction),
            json_escape(o.direction), json_escape(o.direction));
        crm_send(o, "POST", false, str("/services/data/v34.0/sobjects/Task"), task, on_crm_task);
    } else {
        end_chain(crm_request_key(o));
    }
    push_contact(o, body);
}

void on_crm_login(const str& tag, const str&, const str&, int code, const str& body,
                  const http_header_list&) {
    if (log_enabled(LOG_WEBCLIENT, 5)) log_response(code, hide_session(body));
    crm_object o;
    if (!answered_record(tag, code, o)) return;
    xml_node envelope(body, 1);
    str soap_body, result;
    xml_read_child(envelope, str("soapenv:Body"), soap_body);
    xml_node response(soap_body, 0);
    xml_read_child(response, str("result"), result);
    if (str_is_empty(result)) {
        log_format_domain(str_to_int(o.domain_id), LOG_WEBCLIENT, 5,
                          "CRM: Login of account %s gave no result", o.account_id);
        return end_chain(tag);
    }
    str rest = result;
    while (!str_is_empty(rest)) {
        xml_node child(xml_take_element(rest), 0);
        if (str_is_empty(child.name)) break;
        if (str_equals_cstr(child.name, "serverUrl"))
            o.instance_url = str("https://") + str_field_set(xml_text(child), 1, str("/"));
        else if (str_equals_cstr(child.name, "sessionId"))
            o.session_id = xml_text(child);
    }
    log_format(LOG_WEBCLIENT, 5, "CRM: login response: sessionId=********");
    if (o.call_ended) return end_chain(tag);
    crm_find_contact(o);
}

void on_crm_contact(const str& tag, const str&, const str&, int code, const str& body,
                    const http_header_list&) {
    log_response(code, body);
    crm_object o;
    if (!answered_record(tag, code, o)) return;
    crm_log_call(o, body);
}

void on_crm_task(const str& tag, const str&, const str&, int code, const str& body,
                 const http_header_list&) {
    log_response(code, body);
    crm_object o;
    if (answered_record(tag, code, o)) end_chain(tag);
}

void crm_drop_account(int account_id) {
    str account = str_from_int(account_id);
    for (auto it = crm_objects.begin(); it != crm_objects.end();)
        if (str_equals(it->second.account_id, account))
            it = crm_objects.erase(it);
        else
            ++it;
}
