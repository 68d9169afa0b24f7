// The routes that later subsystems answer (REST, SOAP, JSON actions,
// provisioning, form posts, AJAX, audio, links, downloads and charts) and the
// neighbours the dispatcher reports to. Each is filled in by its owner at
// start-up; until then it answers cleanly (or, where noted, lets the request
// go on down the routes).
#pragma once

#include <list>

#include "base/str.h"
#include "web/server/http_connection.h"

struct http_session;

// "rest/..." resources: answers the request. Default: 404.
extern void (*rest_dispatch_hook)(http_connection& c, const str& method, const str& resource,
                                  const str& body, const str& content_type, const str& host);
// A SOAP administration request with the rights of the session. Default:
// status 500 "Not Implemented".
extern void (*soap_admin_request_hook)(http_session& s, const str& body, int& status, str& reason,
                                       str& reply);
// A JSON action. Default: status 404 "Not Found".
extern void (*json_action_request_hook)(http_connection& c, const str& body, int& status,
                                        str& reason, str& reply);
// A provisioning request (path after its first segment). Default: 404.
extern void (*handle_prov_request_hook)(http_connection& c, const str& path, const str& request,
                                        str_map& arguments);
// Whether the path matches a provisioning file-name pattern that is marked
// for the "prov/" rewrite, and whether a user agent's first word names
// phones that fetch plain files from the tftp folder. Default: no.
extern bool (*is_prov_file_pattern_hook)(const str& path);
extern bool (*is_tftp_user_agent_hook)(const str& first_word);
// A form post (arguments in the connection's request_arguments). Default:
// the page itself through serve_file.
extern void (*post_file_hook)(http_connection& c, const str& path);
// "ajax.htm" with a session. Default: 404.
extern void (*ajax_request_hook)(http_connection& c, const str& path);
// "remote_call.htm", "call_state.htm", "playpage.wav". Default: 404.
extern void (*call_link_hook)(http_connection& c, const str& path);
// "audio.wav", "message.wav", "playback.wav", "playrec.wav": true when it
// answered. Default: false (the request goes on).
extern bool (*audio_route_hook)(http_connection& c, const str& path);
// The configuration backup and a domain's export as tar blocks; false when
// there is none (the request goes on).
extern bool (*write_backup_tar_hook)(std::list<str>& out);
extern bool (*export_domain_hook)(int domain_id, std::list<str>& out);
// The status charts as BMP pictures: "performance", "calls" (key: trunk id
// or empty), "registrations", "traffic". Empty when there is none.
extern str (*draw_chart_hook)(const char* chart, const str& key);
// The call statistics picture of a trunk, an account or the system.
extern str (*render_call_statistics_hook)(int trunk_id, int account_id);
// A system notice at notice priority.
extern void (*syslog_event_hook)(const str& text);
// Sends a websocket ping and re-arms; called by the ping timer.
extern void (*websocket_ping_hook)(int connection_number);
