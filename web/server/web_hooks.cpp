// The web server's hooks and the answers of their unset slots.
#include "web/server/web_hooks.h"

#include "web/pages/file_serving.h"
#include "web/server/connection_input.h"
#include "web/server/responses.h"
#include "web/server/web_log.h"

web_hook_table web_hooks = {};

namespace {

void not_found(http_connection& c) {
    send_error_page(c, str("404 Not Found"), str("File was not found"), str_empty);
}

}  // namespace

void dispatch_rest(http_connection& c, const str& method, const str& resource, const str& body,
                   const str& content_type, const str& host) {
    if (!web_hooks.rest_dispatch) return not_found(c);
    web_hooks.rest_dispatch(c, method, resource, body, content_type, host);
}

void answer_soap_admin(http_session& s, const str& body, int& status, str& reason, str& reply,
                       const str& allowed) {
    if (web_hooks.soap_admin_request)
        return web_hooks.soap_admin_request(s, body, status, reason, reply, allowed);
    status = 500;
    reason = str("Not Implemented");
}

void answer_json_action(http_connection& c, const str& body, int& status, str& reason, str& reply) {
    if (web_hooks.json_action_request)
        return web_hooks.json_action_request(c, body, status, reason, reply);
    status = 404;
    reason = str("Not Found");
}

void answer_prov_request(http_connection& c, const str& path, const str& request,
                         str_map& arguments) {
    if (!web_hooks.prov_request) return not_found(c);
    web_hooks.prov_request(c, path, request, arguments);
}

bool is_prov_file_pattern(const str& path) {
    return web_hooks.is_prov_file_pattern && web_hooks.is_prov_file_pattern(path);
}

bool is_tftp_user_agent(const str& first_word) {
    return web_hooks.is_tftp_user_agent && web_hooks.is_tftp_user_agent(first_word);
}

void answer_form_post(http_connection& c, const str& path) {
    if (web_hooks.form_post) return web_hooks.form_post(c, path);
    serve_file(c, path, str_empty, c.domain_id, c.account_id);
}

void answer_ajax_request(http_connection& c, const str& path, const str& body) {
    if (!web_hooks.ajax_request) return not_found(c);
    web_hooks.ajax_request(c, path, body);
}

void answer_call_link(http_connection& c, const str& path) {
    if (!web_hooks.call_link) return not_found(c);
    web_hooks.call_link(c, path);
}

bool answer_audio_route(http_connection& c, const str& path) {
    return web_hooks.audio_route && web_hooks.audio_route(c, path);
}

bool write_backup_blocks(std::list<str>& out) {
    return web_hooks.write_backup_tar && web_hooks.write_backup_tar(out);
}

bool export_domain_blocks(int domain_id, std::list<str>& out) {
    return web_hooks.export_domain && web_hooks.export_domain(domain_id, out);
}

str draw_status_chart(const char* chart, const str& key) {
    return web_hooks.draw_chart ? web_hooks.draw_chart(chart, key) : str_empty;
}

str render_call_statistics_picture(int trunk_id, int account_id) {
    return web_hooks.render_call_statistics ? web_hooks.render_call_statistics(trunk_id, account_id)
                                            : str_empty;
}

void report_syslog_event(const str& text) {
    if (web_hooks.syslog_event) web_hooks.syslog_event(text);
}

void ping_websocket(int connection_number) {
    if (web_hooks.websocket_ping) web_hooks.websocket_ping(connection_number);
}

void read_websocket_frames_hook(http_connection& c) {
    if (web_hooks.read_websocket_frames) web_hooks.read_websocket_frames(c);
}

void remove_websocket_registration_hook(http_connection& c) {
    if (web_hooks.remove_websocket_registration) web_hooks.remove_websocket_registration(c);
}

void read_ldap_input(http_connection& c) {
    if (web_hooks.ldap_input)
        web_hooks.ldap_input(c);
    else
        str_clear(c.receive_buffer);
}

bool answer_csta_request(http_connection& c, const str& header, const str& xml) {
    if (web_hooks.csta_request) return web_hooks.csta_request(c, header, xml);
    web_log(c.domain_id, LOG_WEBSERVER, 6, "CSTA: No CTI server for a message of %d bytes",
            str_length(xml) + 8);
    return true;
}

void end_csta_session(const str& session_id) {
    if (web_hooks.end_csta_session) web_hooks.end_csta_session(session_id);
}
