// Browser phones and web call buttons: their websocket commands turned into
// SIP text as a phone over TLS would send it, posted to the server half in
// Invite messages. Caller holds ctrl_run_mutex.
#pragma once

#include "base/str.h"

struct http_connection;
struct json;

// The browser's current call forgotten (its registration stays).
void reset_webrtc_call(http_connection& c);

// A call of a browser that goes away: an offered call is refused, an
// unanswered own call cancelled, a call in progress hung up; its state
// (DTLS included) is forgotten.
void end_webrtc_call(http_connection& c);
// The websocket connection ends: its call as above, its registration
// expired.
void end_websocket_connection(http_connection& c);

// The SIP texts of the browser's side.
void send_webrtc_register(http_connection& c, const str& user, const str& domain_name,
                          const str& from, const str& to);
void send_webrtc_ringing(http_connection& c, const str& user);
void send_webrtc_answer(http_connection& c, const str& user, const str& sdp);
void send_webrtc_cancel(http_connection& c);
void send_webrtc_cancel_response(http_connection& c);
void send_webrtc_busy(http_connection& c);
void send_webrtc_info(http_connection& c, const str& target, const str& line, const str& key);
void send_webrtc_bye_response(http_connection& c);
void send_webrtc_bye(http_connection& c, const str& target, const str& line, bool caller);
void send_webrtc_invite(http_connection& c, const str& sdp, const str& from, const str& target,
                        const str& to, const str& line);

// Whether an anonymous caller may use the trunk: the trunk belongs to the
// domain and the token is the first 8 lower-case hex digits of the MD5 of
// its uuid (compared in constant time).
bool check_trunk_token(const str& domain, const str& trunk, const str& token);

// The browser's texts that go into SIP: a user part of letters, digits and
// "+*#._-"; one DTMF key; an SDP without NUL and without a bare CR or LF.
bool is_browser_user_part(const str& text);
bool is_browser_dtmf_key(const str& text);
bool is_browser_sdp(const str& sdp);

bool is_webrtc_command(const str& action);
// view_access: "sip-busy" is allowed to every viewer of the live lists.
void run_webrtc_command(http_connection& c, const json& message, const str& action,
                        bool view_access);
