// Action URLs of the domains.
#include "interfaces/action_urls.h"

#include "base/encoding.h"
#include "base/escape.h"
#include "base/format.h"
#include "base/json.h"
#include "base/log.h"
#include "store/table.h"
#include "store/table_catalogue.h"

namespace {

// What the log shows for the values of `user` and `pass`.
const char* const hidden_value = "********";

bool log_web_client(int domain, int level = 5) {
    return log_enabled(LOG_WEBCLIENT, level) ||
           (domain >= 1 && log_enabled_domain(LOG_WEBCLIENT, level, domain));
}

void log_web_client_line(int domain, const str& message, const str& extra, int level = 5) {
    if (log_enabled(LOG_WEBCLIENT, level)) log_add_message(LOG_WEBCLIENT, level, 0, message, extra);
    if (domain >= 1 && log_enabled_domain(LOG_WEBCLIENT, level, domain))
        log_add_message(LOG_WEBCLIENT, level, domain, message, extra);
}

// A member that is a JSON string; anything else reads as empty.
str member(const json& object, const char* name) {
    return json_get_string(object, str(name));
}

// A byte that may not stand in a header line: a control byte other than
// the tab (a CR or LF would start a line of the template's choosing).
bool bad_header_byte(unsigned char c) {
    return (c < 0x20 && c != '\t') || c == 0x7f;
}

// The header lines, one per line feed, each ending in CR LF; empty lines
// are dropped, since one would end the request's header section, and so is
// a line holding a control byte, with a log line naming only its field
// name (the value may be a token).
str header_block(int domain, const str& headers) {
    str out;
    int n = str_length(headers), start = 0;
    for (int i = 0; i <= n; i++) {
        if (i < n && str_char_at(headers, i) != '\n') continue;
        int end = i;
        while (end > start && str_char_at(headers, end - 1) == '\r')
            end--;
        str line = str_substr(headers, start, end - start);
        start = i + 1;
        if (str_is_empty(line)) continue;
        bool bad = false;
        for (int k = 0; k < str_length(line) && !bad; k++)
            bad = bad_header_byte(static_cast<unsigned char>(str_char_at(line, k)));
        if (bad) {
            int colon = str_find(line, str(":"));
            str name = colon < 0 ? str() : str_left(line, colon);
            for (int k = 0; k < str_length(name); k++)
                if (bad_header_byte(static_cast<unsigned char>(str_char_at(name, k)))) {
                    name = str();
                    break;
                }
            if (log_web_client(domain, 4))
                log_web_client_line(
                    domain,
                    str_format("Action URL header %s dropped: it holds a control character", name),
                    str_empty, 4);
            continue;
        }
        str_append(out, line);
        str_append_cstr(out, "\r\n");
    }
    return out;
}

str encode_body_value(const str& encoding, const str& value) {
    if (str_equals_cstr(encoding, "json")) return json_escape(value);
    if (str_equals_cstr(encoding, "xml")) return xml_escape(value);
    if (str_equals_cstr(encoding, "url")) return url_encode(value);
    return value;
}

const char* content_type(const str& encoding) {
    if (str_equals_cstr(encoding, "json")) return "Content-Type: application/json\r\n";
    if (str_equals_cstr(encoding, "xml")) return "Content-Type: application/xml\r\n";
    if (str_equals_cstr(encoding, "url"))
        return "Content-Type: application/x-www-form-urlencoded\r\n";
    if (str_equals_cstr(encoding, "ascii")) return "Content-Type: text/ascii\r\n";
    return nullptr;
}

// Milliseconds; a text without a digit means the default.
int time_out(const str& text) {
    for (int i = 0; i < str_length(text); i++)
        if (str_char_at(text, i) >= '0' && str_char_at(text, i) <= '9') return str_to_int(text);
    return 15000;
}

}  // namespace

void fire_action_url(int domain, const str& url_template, const str&,
                     const template_variables& variables) {
    if (str_is_empty(url_template)) return;
    action_url_template(domain, url_template, variables, action_url_response, str_from_int(domain),
                        get(domains, domain, "acturl_username"),
                        get(domains, domain, "acturl_password"));
}

void action_url_template(int domain, const str& url_template, const template_variables& variables,
                         web_response_callback callback, const str& argument, const str& user,
                         const str& password) {
    if (str_is_empty(url_template)) return;
    json request = json_from_text(url_template);
    str encoding = str_lower(member(request, "encoding"));
    str method = str_upper(member(request, "method"));
    str url = member(request, "url");
    str body = member(request, "body");
    str headers = header_block(domain, member(request, "headers"));

    template_variables values = variables;
    values[str("user")] = user;
    values[str("pass")] = password;
    template_variables in_url, in_body;
    for (const auto& [name, value] : values) {
        in_url[name] = url_encode(value);
        in_body[name] = encode_body_value(encoding, value);
    }
    // The log shows the request with the credentials masked.
    bool logged = log_web_client(domain);
    str logged_url, logged_body;
    if (logged) {
        template_variables masked_url = in_url, masked_body = in_body;
        for (const char* secret : {"user", "pass"}) {
            masked_url[str(secret)] = str(hidden_value);
            masked_body[str(secret)] = str(hidden_value);
        }
        logged_url = expand_brace_variables(url, masked_url);
        logged_body = expand_brace_variables(body, masked_body);
    }
    url = expand_brace_variables(url, in_url);
    body = expand_brace_variables(body, in_body);

    if (!str_is_empty(user))
        str_append(headers, str_format("Authorization: Basic %s\r\n",
                                       base64_encode(user + str(":") + password, 0)));
    if (const char* type = content_type(encoding)) str_append_cstr(headers, type);
    if (logged)
        log_web_client_line(domain, str_format("Action URL request %s", url_for_log(logged_url)),
                            logged_body);

    if (str_is_empty(method)) method = str("POST");
    str scheme, address, path;
    split_url(url, scheme, address, path);
    start_web_request(domain, argument, scheme, address, path, method, body, headers, callback,
                      time_out(member(request, "contimeout")),
                      time_out(member(request, "readtimeout")));
}

void action_url_response(const str& argument, const str&, const str&, int, const str& body,
                         const http_header_list&) {
    int domain = str_to_int(argument);
    if (log_web_client(domain)) log_web_client_line(domain, str("Action URL response"), body);
}
