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

bool log_web_client(int domain) {
    return log_enabled(LOG_WEBCLIENT, 5) ||
           (domain >= 1 && log_enabled_domain(LOG_WEBCLIENT, 5, domain));
}

void log_web_client_line(int domain, const str& message, const str& extra) {
    if (log_enabled(LOG_WEBCLIENT, 5)) log_add_message(LOG_WEBCLIENT, 5, 0, message, extra);
    if (domain >= 1 && log_enabled_domain(LOG_WEBCLIENT, 5, domain))
        log_add_message(LOG_WEBCLIENT, 5, domain, message, extra);
}

// A member that is a JSON string; anything else reads as empty.
str member(const json& object, const char* name) {
    return json_get_string(object, str(name));
}

// The header lines, one per line feed, each ending in CR LF; empty lines
// are dropped, since one would end the request's header section.
str header_block(const str& headers) {
    str out;
    int n = str_length(headers), start = 0;
    for (int i = 0; i <= n; i++) {
        if (i < n && str_char_at(headers, i) != '\n') continue;
        int end = i;
        while (end > start && str_char_at(headers, end - 1) == '\r')
            end--;
        if (end > start) {
            str_append(out, str_substr(headers, start, end - start));
            str_append_cstr(out, "\r\n");
        }
        start = i + 1;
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

int time_out(const str& text) {
    return str_is_empty(text) ? 15000 : str_to_int(text);
}

}  // namespace

void fire_action_url(int domain, const str& url_template, const str&,
                     const template_variables& variables) {
    if (str_is_empty(url_template)) return;
    action_url_template(domain, url_template, variables, action_url_response,
                        str_from_int(domain), get(domains, domain, "acturl_username"),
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
    str headers = header_block(member(request, "headers"));

    template_variables values = variables;
    values[str("user")] = user;
    values[str("pass")] = password;
    template_variables in_url, in_body;
    for (const auto& [name, value] : values) {
        in_url[name] = url_encode(value);
        in_body[name] = encode_body_value(encoding, value);
    }
    url = expand_brace_variables(url, in_url);
    body = expand_brace_variables(body, in_body);

    if (!str_is_empty(user))
        str_append(headers, str_format("Authorization: Basic %s\r\n",
                                       base64_encode(user + str(":") + password, 0)));
    if (const char* type = content_type(encoding)) str_append_cstr(headers, type);
    if (log_web_client(domain))
        log_web_client_line(domain, str_format("Action URL request %s", url_for_log(url)), body);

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
