// What the web server needs of the folders beside and above it (the
// provisioning, the SOAP administration and CTI of interfaces/, the process
// services) and of the web actions beside it (REST, JSON actions, form
// posts, websocket); the AJAX, call-link and audio slots take this folder's
// own routes (ajax_actions.h, call_links.h, audio_routes.h).
// The control half's wiring in process/ fills the table; the calls below
// give each unset slot's answer.
#pragma once

#include <list>

#include "base/str.h"
#include "web/server/http_connection.h"

struct http_session;

struct web_hook_table {
    // "rest/..." resources: answers the request.
    void (*rest_dispatch)(http_connection& c, const str& method, const str& resource,
                          const str& body, const str& content_type, const str& host);
    // A SOAP administration request with the rights of the session; when
    // allowed is not empty, only Body elements of that name run.
    void (*soap_admin_request)(http_session& s, const str& body, int& status, str& reason,
                               str& reply, const str& allowed);
    // A JSON action.
    void (*json_action_request)(http_connection& c, const str& body, int& status, str& reason,
                                str& reply);
    // A provisioning request (path after its first segment).
    void (*prov_request)(http_connection& c, const str& path, const str& request,
                         str_map& arguments);
    // Whether the path matches a provisioning file-name pattern that is
    // marked for the "prov/" rewrite, and whether a user agent's first word
    // names phones that fetch plain files from the tftp folder.
    bool (*is_prov_file_pattern)(const str& path);
    bool (*is_tftp_user_agent)(const str& first_word);
    // A form post (arguments in the connection's request_arguments).
    void (*form_post)(http_connection& c, const str& path);
    // "ajax.htm" with a session (body: the request's, for "csta").
    void (*ajax_request)(http_connection& c, const str& path, const str& body);
    // "remote_call.htm", "call_state.htm", "playpage.wav".
    void (*call_link)(http_connection& c, const str& path);
    // "audio.wav", "message.wav", "playback.wav", "playrec.wav": true when
    // it answered.
    bool (*audio_route)(http_connection& c, const str& path);
    // The configuration backup and a domain's export as tar blocks; false
    // when there is none.
    bool (*write_backup_tar)(std::list<str>& out);
    bool (*export_domain)(int domain_id, std::list<str>& out);
    // The status charts as BMP pictures: "performance", "calls" (key: trunk
    // id or empty), "registrations", "traffic"; and the call statistics
    // picture of a trunk, an account or the system. Empty when there is none.
    str (*draw_chart)(const char* chart, const str& key);
    str (*render_call_statistics)(int trunk_id, int account_id);
    // A system notice at notice priority.
    void (*syslog_event)(const str& text);
    // Websocket: a ping sent (the ping timer re-arms), the frames of a
    // connection read, and its registration gone with the connection.
    void (*websocket_ping)(int connection_number);
    void (*read_websocket_frames)(http_connection& c);
    void (*remove_websocket_registration)(http_connection& c);
    // LDAP bytes of a connection, read.
    void (*ldap_input)(http_connection& c);
    // One complete CSTA message: header its first 8 bytes, xml the rest.
    // The CTI server answers on the connection itself; false when the
    // connection's further buffered messages wait for more input.
    bool (*csta_request)(http_connection& c, const str& header, const str& xml);
    // Ends the CTI session of a CSTA connection that is deleted.
    void (*end_csta_session)(const str& session_id);
};
extern web_hook_table web_hooks;

// The slots called; an unset one answers as said. Caller holds
// ctrl_run_mutex.
// 404.
void dispatch_rest(http_connection& c, const str& method, const str& resource, const str& body,
                   const str& content_type, const str& host);
// Status 500 "Not Implemented".
void answer_soap_admin(http_session& s, const str& body, int& status, str& reason, str& reply,
                       const str& allowed);
// Status 404 "Not Found".
void answer_json_action(http_connection& c, const str& body, int& status, str& reason, str& reply);
// 404.
void answer_prov_request(http_connection& c, const str& path, const str& request,
                         str_map& arguments);
// No.
bool is_prov_file_pattern(const str& path);
bool is_tftp_user_agent(const str& first_word);
// The page itself through serve_file.
void answer_form_post(http_connection& c, const str& path);
// 404.
void answer_ajax_request(http_connection& c, const str& path, const str& body);
void answer_call_link(http_connection& c, const str& path);
// False: the request goes on down the routes.
bool answer_audio_route(http_connection& c, const str& path);
bool write_backup_blocks(std::list<str>& out);
bool export_domain_blocks(int domain_id, std::list<str>& out);
// Empty.
str draw_status_chart(const char* chart, const str& key);
str render_call_statistics_picture(int trunk_id, int account_id);
// Nothing.
void report_syslog_event(const str& text);
void ping_websocket(int connection_number);
void read_websocket_frames_hook(http_connection& c);
void remove_websocket_registration_hook(http_connection& c);
// The bytes are dropped.
void read_ldap_input(http_connection& c);
// The message is dropped with a log line.
bool answer_csta_request(http_connection& c, const str& header, const str& xml);
// Nothing.
void end_csta_session(const str& session_id);
