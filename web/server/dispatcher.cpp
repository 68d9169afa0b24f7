// The request dispatcher: the front half of the routes.
#include "web/server/dispatcher.h"

#include <strings.h>

#include <cstring>

#include "accounts/account_lookup.h"
#include "base/encoding.h"
#include "base/files.h"
#include "base/framing.h"
#include "base/random.h"
#include "calls/state_pushes.h"
#include "crypto/md5.h"
#include "crypto/sha1.h"
#include "net/black_white.h"
#include "store/row_query.h"
#include "store/settings_registry.h"
#include "store/table.h"
#include "store/table_catalogue.h"
#include "web/pages/file_serving.h"
#include "web/pages/web_files.h"
#include "web/server/account_facts.h"
#include "web/server/audio_routes.h"
#include "web/server/connection_input.h"
#include "web/server/http_connection.h"
#include "web/server/login.h"
#include "web/server/request_auth.h"
#include "web/server/responses.h"
#include "web/server/web_hooks.h"
#include "web/server/web_log.h"
#include "web/server/web_sessions.h"
#include "base/bitmap.h"
#include "web/util/text_escape.h"

std::atomic<uint64_t> http_request_counter{0};

namespace {

const int stream_threshold = 240000;

str lower_trimmed_before_semicolon(const str& value) {
    return str_lower(str_trim(str_field(value, 0, ';'), str_whitespace));
}

void on_websocket_ping(int number) {
    ping_websocket(number);
}

// The resource: the first run of the path that holds neither '?' nor '&'.
str resource_of(const str& path) {
    int n = str_length(path);
    int i = 0;
    while (i < n && (str_char_at(path, i) == '?' || str_char_at(path, i) == '&'))
        i++;
    int j = i;
    while (j < n && str_char_at(path, j) != '?' && str_char_at(path, j) != '&')
        j++;
    return str_substr(path, i, j - i);
}

str segment(const str& resource, int n) {
    for (int k = 0; k < n; k++) {
        int slash = str_find(resource, str_slash);
        if (slash < 0) return str_empty;
        return segment(str_from(resource, slash + 1), n - 1);
    }
    int slash = str_find(resource, str_slash);
    return slash < 0 ? resource : str_left(resource, slash);
}

void websocket_handshake(http_connection& c, const str& body) {
    int version = str_to_int(header_value(c, "sec-websocket-version"));
    if (version <= 12) {
        send(c,
             str_format("%s 426 Upgrade Required\r\nSec-WebSocket-Version: 13\r\nContent-Length: "
                        "0\r\n\r\n",
                        c.http_version));
        return;
    }
    if (is_cross_site(c)) {
        send_error_page(c, str("403 Permission Denied"), str("Request from another site"),
                        str_empty);
        return;
    }
    web_log(c.domain_id, LOG_WEBSERVER, 6, "Websocket");
    c.websocket_buffer = body;
    str accept = websocket_accept_key(header_value(c, "sec-websocket-key"));
    send(c, str_format("%s 101 WebSocket Protocol Handshake\r\nUpgrade: websocket\r\nConnection: "
                       "Upgrade\r\nSec-WebSocket-Accept: %s\r\n\r\n",
                       c.http_version, accept));
    c.connection_mode = mode_websocket;
    websocket_connections.insert(c.connection_number);
    set_session_id(c, session_cookie_of(c.request_headers));
    if (session_exists(c.session_id))
        callback(c.websocket_ping_timer, ctrl_scheduler,
                 time_ns_from_seconds(websocket_ping_seconds()),
                 callback_argument(on_websocket_ping, c.connection_number));
    push_user_state(c.account_id, c.domain_id);
}

// The path rewrites for phones fetching their files.
str rewrite_path(http_connection& c, const str& path) {
    str out = path;
    if (is_prov_file_pattern(out)) out = str("prov/") + out;
    if (str_equals_cstr(str_field(out, 0, '/'), "Cisco") && str_find(out, str_slash) > 0) {
        // Segments split at single slashes; the third must not be empty.
        str rest = str_from(out, str_find(out, str_slash) + 1);
        int slash = str_find(rest, str_slash);
        str third = slash < 0 ? str() : str_from(rest, slash + 1);
        int end = str_find(third, str_slash);
        if (end >= 0) third = str_left(third, end);
        if (!str_is_empty(third)) out = str("prov/spa") + third;
    }
    str first_word = str_field_set(c.user_agent, 0, str(" 0123456789-/"));
    if (!str_is_empty(first_word) && is_tftp_user_agent(first_word) && !str_is_empty(out) &&
        str_find(out, str("prov/")) != 0 && str_find(out, str("tftp/")) != 0 &&
        str_find(out, str("rest/")) != 0) {
        web_log(c.domain_id, LOG_PROV, 5, "Loading file %s from UA \"%s\" from the tftp folder",
                out, c.user_agent);
        out = str("tftp/") + out;
    }
    return out;
}

bool soap_route(http_connection& c, const str& body) {
    str authorization = header_value(c, "Authorization");
    if (!is_trusted_soap_client(tcp_peer(c.tcp).ip, authorization, c.is_tls)) {
        web_log(c.domain_id, LOG_SOAP, 2, "SOAP: Request from untrusted IP address %s",
                peer_ip_text(c));
        // A refused password counts against the source like a refused login.
        if (str_equals_nocase_cstr(str_field(authorization, 0, ' '), "basic") &&
            !str_is_empty(str_field(authorization, 1, ' ')))
            authentication_result(time_ns_now(), tcp_peer(c.tcp), get_dos_score(str_empty), 3,
                                  str_empty);
        return false;
    }
    int status = 200;
    str reason, reply;
    if (!str_is_empty(body)) {
        if (session_exists(c.session_id)) {
            answer_soap_admin(get_session(c.session_id), body, status, reason, reply, str_empty);
        } else {
            web_log(c.domain_id, LOG_SOAP, 8, "SOAP: Request from IP address %s without a session",
                    peer_ip_text(c));
            http_session temporary;
            temporary.session_level = level_administrator;
            answer_soap_admin(temporary, body, status, reason, reply, str_empty);
        }
    }
    send_response(c, status, reason, str("application/xml"), reply);
    return true;
}

// Phones post their XML to the provisioning and tftp folders: those posts
// are never administration requests.
bool is_soap_request(const request_facts& r, const str& first) {
    if (!str_equals_cstr(r.method, "POST")) return false;
    if (str_equals_cstr(first, "prov") || str_equals_cstr(first, "provisioning") ||
        str_equals_cstr(first, "tftp"))
        return false;
    return str_equals_cstr(r.content_type, "text/xml") ||
           str_equals_cstr(r.content_type, "application/xml");
}

void json_route(http_connection& c, const str& body, const str& content_type) {
    web_log(c.domain_id, LOG_SOAP, 9, "Received JSON from %s", peer_ip_text(c));
    int status = 200;
    str reason("Ok"), reply;
    answer_json_action(c, body, status, reason, reply);
    send_response(c, status, reason, content_type, reply);
}

// A file of the tftp folder, only when it stays inside the folder.
void tftp_route(http_connection& c, const str& resource) {
    str folder("tftp/");
    if (file_exists(resource) && is_inside_folder(folder, resource)) {
        str type = mime_type(resource);
        if (file_size(resource) >= stream_threshold) {
            send_file_stream(c, resource, type);
            return;
        }
        str content = read_file(resource, true);
        if (!str_is_empty(content)) {
            send_ok_response(c, content, type, str_empty, true);
            return;
        }
    }
    send_error_page(c, str("404 Not Found"), str("File was not found"), str_empty);
}

// A file of the recordings folder under "images/": heard by the rules of a
// recording (its recs row), 404 for anyone else; a name that is no
// recording goes on to the web files.
bool images_route(http_connection& c, const str& resource) {
    str name = segment(resource, 1);
    if (!is_safe_file_name(name)) return false;
    str path = str("recordings/") + name;
    if (!is_inside_folder(str("recordings/"), path)) return false;
    int32_t row = find_row(recs, str("f"), path);
    bool allowed = session_exists(c.session_id) &&
                   (is_admin_session(c.session_id) ||
                    (row != 0 && may_hear_recording(get_session(c.session_id), row)));
    str content = allowed ? read_file(path, true) : str_empty;
    if (str_is_empty(content)) {
        web_log(c.domain_id, LOG_WEBSERVER, 5, "Recording %s refused", path);
        send_error_page(c, str("404 Not Found"), str("File was not found"), str_empty);
        return true;
    }
    send_ok_response(c, content, mime_type(resource), str_empty, true);
    return true;
}

void prov_route(http_connection& c, const request_facts& r, const str& request) {
    c.domain_id = find_domain(r.host);
    c.request_arguments[str("body")] = r.body;
    c.request_arguments[str("resource")] = r.url;
    c.request_arguments[str("host")] = r.host;
    c.request_arguments[str("user-agent")] = c.user_agent;
    int slash = str_find(r.path, str_slash);
    answer_prov_request(c, slash < 0 ? str() : str_from(r.path, slash + 1), request,
                        c.request_arguments);
}

void one_shot_admin_post(http_connection& c) {
    c.close_requested = true;
    auto argument = [&](const char* name) {
        auto it = c.request_arguments.find(str(name));
        return it == c.request_arguments.end() ? str() : it->second;
    };
    str user = read_setting("pw_user");
    str digest = read_setting("pw_pass");
    str file = argument("file");
    bool accepted = !str_is_empty(user) && !str_is_empty(file) &&
                    str_equals(argument("user"), user) &&
                    secret_matches(digest, md5_hex(argument("pass")));
    if (!accepted) {
        authentication_result(time_ns_now(), tcp_peer(c.tcp), 16, 3, str_empty);
        slowdown(c, refused_login_hold);
        send_error_page(c, str("404 Not Found"),
                        str("Please use parameters \"user\", \"pass\" and \"file\" to provide "
                            "credentals and to specify which file to fetch"),
                        str_empty);
        return;
    }
    if (!is_safe_file_name(file)) {
        send_error_page(c, str("404 Not Found"), str("File was not found"), str_empty);
        return;
    }
    authentication_result(time_ns_now(), tcp_peer(c.tcp), 0, 3, str_empty);
    http_session s;
    s.session_level = level_administrator;
    s.session_variables[str("lang")] = get_system_web_language();
    s.session_variables[str("type")] = str("admin");
    s.session_variables[str("ipadr")] = peer_ip_text(c);
    int domain = find_domain(argument("domain"));
    if (domain != 0) {
        s.session_variables[str("domain")] = str_from_int(domain);
        s.session_variables[str("login_domain")] = str_from_int(domain);
        s.session_variables[str("login_name")] = str_format("[%s]", user);
        c.domain_id = domain;
        int account = find_account(domain, argument("account"));
        if (account != 0) {
            for (const char* v : {"id", "login_id", "name"})
                s.session_variables[str(v)] = str_from_int(account);
            c.account_id = account;
        }
    }
    restrict_to_list(read_setting("languages_web"), s.session_variables[str("lang")]);
    str id = random_token(session_id_length);
    session_map[id] = s;
    c.session_id = id;
    answer_form_post(c, file);
    session_map.erase(id);
    str_clear(c.session_id);
}

}  // namespace

str header_value(const http_connection& c, const char* name) {
    size_t n = std::strlen(name);
    for (const auto& field : c.request_fields)
        if (size_t(str_length(field.first)) == n &&
            strncasecmp(str_data(field.first), name, n) == 0)
            return field.second;
    return str_empty;
}

void read_request_fields(http_connection& c) {
    split_header_fields(c.request_headers, c.request_fields);
}

bool is_cross_site(const http_connection& c) {
    str origin = header_value(c, "Origin");
    if (str_is_empty(origin)) origin = header_value(c, "Referer");
    if (str_is_empty(origin)) return false;
    int scheme_end = str_find(origin, str("://"));
    if (scheme_end < 0) return true;
    str authority = str_from(origin, scheme_end + 3);
    int slash = str_find(authority, str_slash);
    if (slash >= 0) authority = str_left(authority, slash);
    return !str_equals_nocase(authority, header_value(c, "Host"));
}

str websocket_accept_key(const str& key) {
    return base64_encode(
        sha1(str_trim(key, str_whitespace) + str("258EAFA5-E914-47DA-95CA-C5AB0DC85B11")), 0);
}

namespace {

bool is_token(const str& word) {
    if (str_is_empty(word)) return false;
    for (int i = 0; i < str_length(word); i++) {
        unsigned char c = str_char_at(word, i);
        bool letter = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (!letter && !str_contains_char(str("!#$%&'*+-.^_`|~"), c)) return false;
    }
    return true;
}

// The version word: 0 when it is no "HTTP/" with a digit, a dot and a
// digit, else the major number times 10 plus the minor one.
int version_number(const str& word) {
    if (str_length(word) != 8 || str_find(word, str("HTTP/")) != 0 || str_char_at(word, 6) != '.')
        return 0;
    unsigned char major = str_char_at(word, 5), minor = str_char_at(word, 7);
    if (major < '0' || major > '9' || minor < '0' || minor > '9') return 0;
    return (major - '0') * 10 + (minor - '0');
}

// What the server does for every resource; REST also takes PUT and DELETE.
bool is_served_method(const str& method, const str& first_segment) {
    if (str_equals_cstr(method, "GET") || str_equals_cstr(method, "HEAD") ||
        str_equals_cstr(method, "POST"))
        return true;
    return str_equals_cstr(first_segment, "rest") &&
           (str_equals_cstr(method, "PUT") || str_equals_cstr(method, "DELETE"));
}

// The request line checked before anything else of the request is read:
// false when it was refused (and the answer sent).
bool accept_request_line(http_connection& c, const str& line) {
    str words[4];
    for (int k = 0; k < 4; k++)
        words[k] = str_field_set(line, k, str(" "));
    int version = version_number(words[2]);
    const char* refusal = nullptr;
    if (!is_token(words[0]) || str_is_empty(words[1]) || has_control_byte(line) ||
        !str_is_empty(words[3]))
        refusal = "The request line was not understood";
    else if (str_is_empty(words[2]))
        refusal = "The request has no HTTP version";
    else if (version < 10)
        refusal = "The HTTP version was not understood";
    if (refusal) {
        c.http_version = str("HTTP/1.1");
        c.close_requested = true;
        send_error_page(c, str("400 Bad Request"), str(refusal), str_empty);
        return false;
    }
    if (version >= 20) {
        c.http_version = str("HTTP/1.1");
        c.close_requested = true;
        send_error_page(c, str("505 HTTP Version Not Supported"),
                        str("The HTTP version is not supported"), str_empty);
        return false;
    }
    // A later 1.x is answered as 1.1 (RFC 9110 section 2.5).
    c.http_version = str(version == 10 ? "HTTP/1.0" : "HTTP/1.1");
    return true;
}

void route_request(http_connection& c, const str& request);

}  // namespace

void dispatch_request(http_connection& c, const str& request) {
    http_request_counter++;
    c.response_status = 200;
    c.request_headers = get_head(request);
    read_request_fields(c);
    str method_word = str_field(request, 0, ' ');
    if (str_equals_cstr(str_field(method_word, 0, '/'), "HTTP") &&
        str_find(method_word, str_slash) > 0)
        return;
    int line_end = 0;
    while (line_end < str_length(c.request_headers) &&
           str_char_at(c.request_headers, line_end) != '\r' &&
           str_char_at(c.request_headers, line_end) != '\n')
        line_end++;
    if (!accept_request_line(c, str_left(c.request_headers, line_end))) return;
    bool head = str_equals_cstr(method_word, "HEAD");
    c.head_only = head;
    c.head_passed = false;
    route_request(c, request);
    c.head_only = false;
}

namespace {

void route_request(http_connection& c, const str& request) {
    str method_word = str_field(request, 0, ' ');
    // A HEAD is answered as the GET would be, without the body.
    if (str_equals_cstr(method_word, "HEAD")) method_word = str("GET");
    set_session_id(c, session_of_cookies(header_value(c, "Cookie")));
    if (is_http10(c)) {
        // An HTTP/1.0 client keeps the connection only when it asks to.
        str items = lower_trimmed_before_semicolon(header_value(c, "Connection"));
        bool keep = false;
        for (int k = 0;; k++) {
            str item = str_trim(str_field(items, k, ','), str_whitespace);
            if (str_is_empty(item)) break;
            if (str_equals_cstr(item, "keep-alive")) keep = true;
        }
        if (!keep) c.close_requested = true;
    }

    request_facts r;
    r.method = method_word;
    r.url = str_field(request, 1, ' ');
    str path = str_trim_left_char(r.url, '/');
    r.body = get_body(request);
    str given_type = header_value(c, "Content-Type");
    r.content_type = lower_trimmed_before_semicolon(str_is_empty(given_type) ? header_value(c, "c")
                                                                             : given_type);
    r.host = header_value(c, "Host");

    if (session_exists(c.session_id)) {
        refresh_session(c);
        http_session& s = get_session(c.session_id);
        s.session_variables[str("filename")] = path;
        s.session_variables[str("host")] = r.host;
        s.session_variables[str("scheme")] = str(c.is_tls ? "https://" : "http://");
    }
    c.user_agent = header_value(c, "User-Agent");

    if (!c.close_requested) {
        str items = lower_trimmed_before_semicolon(header_value(c, "Connection"));
        for (int k = 0;; k++) {
            str item = str_trim(str_field(items, k, ','), str_whitespace);
            if (str_is_empty(item)) break;
            if (str_equals_cstr(item, "close")) {
                c.close_requested = true;
            } else if (str_equals_cstr(item, "upgrade") &&
                       str_equals_cstr(lower_trimmed_before_semicolon(header_value(c, "Upgrade")),
                                       "websocket")) {
                websocket_handshake(c, r.body);
                return;
            }
        }
    }
    // Forms of other sites may not post into a logged-in browser's session.
    if (str_equals_cstr(r.method, "POST") && is_cross_site(c)) {
        send_error_page(c, str("403 Permission Denied"), str("Request from another site"),
                        str_empty);
        return;
    }

    path = rewrite_path(c, path);
    str resource = resource_of(path);
    str first = segment(resource, 0);
    bool safe = is_safe_file_name(resource);
    if (!is_served_method(str_field(request, 0, ' '), first)) {
        send_error_page(c, str("501 Not Implemented"), str("The request method is not supported"),
                        str_empty);
        return;
    }

    if (str_equals_cstr(first, "rest")) {
        str type = lower_trimmed_before_semicolon(header_value(c, "Content-Type"));
        dispatch_rest(c, r.method, resource, r.body, type, str_lower(r.host));
        return;
    }
    if (is_soap_request(r, first) && soap_route(c, r.body)) return;
    if (str_equals_cstr(r.content_type, "application/json")) {
        json_route(c, r.body, r.content_type);
        return;
    }
    bool decoded = false;
    if (str_equals_cstr(resource, "robots.txt") || str_equals_cstr(resource, "favicon.ico")) {
        serve_file(c, resource, header_value(c, "If-Modified-Since"), 0, 0);
        return;
    }
    if (str_equals_cstr(first, "tftp") && safe) {
        tftp_route(c, resource);
        return;
    }
    if (str_equals_cstr(first, "images") && safe) {
        if (images_route(c, resource)) return;
        decoded = true;
    } else if (str_equals_cstr(first, "performance") && safe) {
        str letters = str_field(segment(resource, 1), 0, '.');
        send_ok_response(c, performance_bar_chart(letters), str("image/bmp"), str_empty, true);
        return;
    } else if (!str_contains_char(path, '?') && !str_contains_char(path, '&') &&
               !str_equals_cstr(first, "img") && !str_equals_cstr(first, "provisioning") &&
               !str_equals_cstr(first, "prov") && str_find(resource, str_slash) > 0 && safe) {
        web_file f = find_web_file(resource, 0, 0, web_file_opening(c));
        if (f.fd >= 0 || !str_is_empty(f.content)) {
            // Style sheets, scripts and images are cached by browsers.
            f.content = strip_byte_order_mark(f.content);
            send_web_file(c, resource, f, header_value(c, "If-Modified-Since"));
            return;
        }
        decoded = true;
    }
    if (!decoded) {
        if (str_equals_cstr(resource, "usr_callbutton.htm") && safe) {
            serve_file(c, resource, str_empty, 0, 0);
            return;
        }
        if (str_equals_cstr(first, "x.cgi")) {
            send_error_page(c, str("500 Loop Detected"), str("Request would create a loop"),
                            str_empty);
            return;
        }
    }

    c.request_arguments.clear();
    int query = str_find(path, str("?"));
    if (query >= 0) parse_form_arguments(str_from(path, query + 1), c.request_arguments);
    if (str_equals_cstr(r.method, "POST") &&
        str_equals_cstr(r.content_type, "application/x-www-form-urlencoded")) {
        str_map form;
        parse_form_arguments(r.body, form);
        for (auto& pair : form)
            c.request_arguments[pair.first] = pair.second;
    }
    // The session sees the arguments of the request it is answering.
    if (session_exists(c.session_id))
        get_session(c.session_id).session_arguments = c.request_arguments;

    if (str_equals_cstr(first, "provisioning") || str_equals_cstr(first, "prov")) {
        r.path = path;
        prov_route(c, r, request);
        return;
    }
    if (!session_exists(c.session_id) && str_equals_cstr(first, "post.htm")) {
        one_shot_admin_post(c);
        return;
    }
    r.path = str_is_empty(resource) ? str("welcome.htm") : resource;
    r.first_segment = segment(r.path, 0);
    if (str_equals_cstr(r.first_segment, "ajax.htm") && session_exists(c.session_id)) {
        answer_ajax_request(c, r.path, r.body);
        return;
    }
    if (str_equals_cstr(r.path, "remote_call.htm") || str_equals_cstr(r.path, "call_state.htm") ||
        str_equals_cstr(r.path, "playpage.wav")) {
        answer_call_link(c, r.path);
        return;
    }
    dispatch_back_half(c, r, request);
}

}  // namespace
