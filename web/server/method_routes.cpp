// The back half of the dispatcher: logins carried by the request, the routes
// without a session, logout, resources, downloads and charts of a logged-in
// browser, and the method routes.
#include "accounts/account_lookup.h"
#include "base/framing.h"
#include "crypto/tls_credentials.h"
#include "store/table.h"
#include "store/table_catalogue.h"
#include "web/pages/file_serving.h"
#include "web/server/dispatcher.h"
#include "web/server/http_connection.h"
#include "web/server/login.h"
#include "web/server/responses.h"
#include "web/server/web_hooks.h"
#include "web/server/web_sessions.h"
#include "web/util/multipart.h"

namespace {

str argument(const http_connection& c, const char* name) {
    auto it = c.request_arguments.find(str(name));
    return it == c.request_arguments.end() ? str() : it->second;
}

int session_number(const http_connection& c, const char* name) {
    http_session& s = get_session(c.session_id);
    auto it = s.session_variables.find(str(name));
    return it == s.session_variables.end() ? 0 : str_to_int(it->second);
}

void send_chart(http_connection& c, const str& picture) {
    send_ok_response(c, picture, str("image/bmp"), str_empty, true);
}

// A domain named by number (digits, optionally after one blank or minus) or
// by name.
int domain_argument(const str& text) {
    int start =
        str_length(text) > 0 && (str_char_at(text, 0) == ' ' || str_char_at(text, 0) == '-');
    bool digits = str_length(text) > start;
    for (int i = start; i < str_length(text); i++)
        digits = digits && str_char_at(text, i) >= '0' && str_char_at(text, i) <= '9';
    return digits ? str_to_int(text) : find_domain(text);
}

// Rows 10 to 17: true when answered.
bool download_or_chart(http_connection& c, const str& path) {
    bool admin = is_admin_session(c.session_id);
    bool domain_admin = is_domain_admin_session(c.session_id);
    if (str_equals_cstr(path, "certificate.cert")) {
        int32_t row = str_to_int(argument(c, "id"));
        if (!admin || !row_exists(certificates, row)) return false;
        std::vector<str> chain = tls_pem_blocks(get(certificates, row, "public"), "CERTIFICATE");
        if (chain.empty()) return false;
        send_ok_response(c, chain[0], str("application/x-x509-ca-cert"), str_empty, true);
        return true;
    }
    if (str_equals_cstr(path, "pbx.tar") || str_equals_cstr(path, "domain.tar")) {
        if (!admin) return false;
        bool ok;
        if (str_equals_cstr(path, "pbx.tar")) {
            ok = write_backup_blocks(c.response_parts);
        } else {
            int domain = domain_argument(argument(c, "domain"));
            ok = domain != 0 && export_domain_blocks(domain, c.response_parts);
        }
        if (!ok) {
            c.response_parts.clear();
            return false;
        }
        send_download(c, str("application/x-tar"), str_empty);
        return true;
    }
    int trunk = session_number(c, "trunk");
    bool trunk_exists = row_exists(trunks, trunk);
    bool own_trunk =
        trunk_exists && domain_admin && c.domain_id == str_to_int(get(trunks, trunk, "domain"));
    str picture;
    if (str_equals_cstr(path, "performance.bmp") && admin) {
        picture = draw_status_chart("performance", str_empty);
    } else if (str_equals_cstr(path, "calls.bmp") && (trunk_exists ? own_trunk : admin)) {
        picture = draw_status_chart("calls", trunk_exists ? str_from_int(trunk) : str());
    } else if (str_equals_cstr(path, "registrations.bmp") && admin) {
        picture = draw_status_chart("registrations", str_empty);
    } else if (str_equals_cstr(path, "mos.bmp")) {
        int account = session_number(c, "id");
        bool allowed = trunk_exists ? own_trunk
                       : str_equals_cstr(get(users, account, "type"), "extensions")
                           ? domain_admin && c.domain_id == get_account_domain(account)
                           : admin;
        if (allowed)
            picture = render_call_statistics_picture(trunk_exists ? trunk : 0,
                                                     trunk_exists ? 0 : account);
    } else if (str_equals_cstr(path, "traffic.bmp") && admin) {
        picture = draw_status_chart("traffic", str_empty);
    }
    if (str_is_empty(picture)) return false;
    send_chart(c, picture);
    return true;
}

bool is_resource_path(const str& path) {
    for (const char* name : {"audio.wav", "message.wav", "playback.wav", "playrec.wav",
                             "certificate.cert", "pbx.tar", "domain.tar", "performance.bmp",
                             "calls.bmp", "registrations.bmp", "mos.bmp", "traffic.bmp"})
        if (str_equals_cstr(path, name)) return true;
    return false;
}

void method_routes(http_connection& c, request_facts& r, const str& request) {
    if (get_session(c.session_id).session_level == level_login) {
        if (is_login_free(r.path))
            serve_file(c, r.path, header_value(c, "If-Modified-Since"), 0, 0);
        else
            login_attempt(c, r);
        return;
    }
    if (str_equals_cstr(r.method, "POST")) {
        if (str_equals_cstr(r.content_type, "multipart/form-data")) {
            str type = get_field_value_alt(c.request_headers, str("Content-Type"), str("c"), ':',
                                           str_whitespace);
            parse_multipart(c, r.path, get_body(request), multipart_boundary(type));
        } else {
            answer_form_post(c, r.path);
        }
        return;
    }
    if (str_equals_cstr(r.method, "GET")) {
        if (c.request_arguments.empty()) {
            int domain = c.domain_id;
            int account = domain != 0 && c.account_id != 0 ? c.account_id : 0;
            serve_file(c, r.path, header_value(c, "If-Modified-Since"), domain, account);
        } else if (is_cross_site(c)) {
            send_error_page(c, str("403 Permission Denied"), str("Request from another site"),
                            str_empty);
        } else {
            answer_form_post(c, r.path);
        }
        return;
    }
    send_error_page(c, str("501 Not Implemented"), str("The request method is not supported"),
                    str_empty);
}

}  // namespace

void dispatch_back_half(http_connection& c, request_facts& r, const str& request) {
    if (basic_login(c, r)) return;
    if (url_login(c, r)) return;
    if (!session_exists(c.session_id)) {
        serve_without_session(c, r);
        return;
    }
    get_session(c.session_id).session_page = r.path;
    if (str_equals_cstr(r.path, "welcome.htm")) {
        logout(c);
        serve_file(c, r.path, header_value(c, "If-Modified-Since"), 0, 0);
        return;
    }
    bool answered = false;
    if (is_resource_path(r.path)) {
        answered = answer_audio_route(c, r.path) || download_or_chart(c, r.path);
    }
    if (!answered) method_routes(c, r, request);
    set_session_id(c, str_empty);
}
