// The defaults of the routes that later subsystems answer.
#include "web/server/web_hooks.h"

#include "web/pages/file_serving.h"
#include "web/server/responses.h"

namespace {

void not_found(http_connection& c) {
    send_error_page(c, str("404 Not Found"), str("File was not found"), str_empty);
}

void rest_not_found(http_connection& c, const str&, const str&, const str&, const str&,
                    const str&) {
    not_found(c);
}

void soap_not_implemented(http_session&, const str&, int& status, str& reason, str&) {
    status = 500;
    reason = str("Not Implemented");
}

void json_not_found(http_connection&, const str&, int& status, str& reason, str&) {
    status = 404;
    reason = str("Not Found");
}

void prov_not_found(http_connection& c, const str&, const str&, str_map&) {
    not_found(c);
}

bool no_pattern(const str&) {
    return false;
}

void serve_posted_page(http_connection& c, const str& path) {
    serve_file(c, path, str_empty, c.domain_id, c.account_id);
}

void path_not_found(http_connection& c, const str&) {
    not_found(c);
}

bool no_answer(http_connection&, const str&) {
    return false;
}

bool no_tar(std::list<str>&) {
    return false;
}

bool no_export(int, std::list<str>&) {
    return false;
}

str no_chart(const char*, const str&) {
    return str_empty;
}

str no_statistics(int, int) {
    return str_empty;
}

void no_syslog(const str&) {}

void no_ping(int) {}

}  // namespace

void (*rest_dispatch_hook)(http_connection& c, const str& method, const str& resource,
                           const str& body, const str& content_type,
                           const str& host) = rest_not_found;
void (*soap_admin_request_hook)(http_session& s, const str& body, int& status, str& reason,
                                str& reply) = soap_not_implemented;
void (*json_action_request_hook)(http_connection& c, const str& body, int& status, str& reason,
                                 str& reply) = json_not_found;
void (*handle_prov_request_hook)(http_connection& c, const str& path, const str& request,
                                 str_map& arguments) = prov_not_found;
bool (*is_prov_file_pattern_hook)(const str& path) = no_pattern;
bool (*is_tftp_user_agent_hook)(const str& first_word) = no_pattern;
void (*post_file_hook)(http_connection& c, const str& path) = serve_posted_page;
void (*ajax_request_hook)(http_connection& c, const str& path) = path_not_found;
void (*call_link_hook)(http_connection& c, const str& path) = path_not_found;
bool (*audio_route_hook)(http_connection& c, const str& path) = no_answer;
bool (*write_backup_tar_hook)(std::list<str>& out) = no_tar;
bool (*export_domain_hook)(int domain_id, std::list<str>& out) = no_export;
str (*draw_chart_hook)(const char* chart, const str& key) = no_chart;
str (*render_call_statistics_hook)(int trunk_id, int account_id) = no_statistics;
void (*syslog_event_hook)(const str& text) = no_syslog;
void (*websocket_ping_hook)(int connection_number) = no_ping;
