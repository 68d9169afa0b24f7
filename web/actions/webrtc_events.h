// What the server half sends towards a browser leg, as JSON pushes on its
// websocket, with the session description made fit for the browser; and
// the facts of a browser call that its DTLS handshake needs. Caller holds
// ctrl_run_mutex.
#pragma once

#include "base/str.h"

struct wrtc_sip_event;
struct http_connection;

void on_wrtc_sip_message(const wrtc_sip_event& e);
bool wrtc_call_facts(const str& call_id, str& domain, int& log_domain, str& fingerprint);

// The system's session description as a browser takes it: BUNDLE, ICE-lite
// with the credentials given, the browser certificate's fingerprint, the
// DTLS role, RTCP on the RTP port, the audio's mid.
str browser_session_description(const str& sdp, const str& ufrag, const str& pwd,
                                const char* setup, const str& mid);
// The host candidate line of the description's audio: its c= address and
// m= port in the format given.
str browser_candidate(const str& sdp, const char* format);
// Keeps the fingerprint and the mid of the browser's own description.
void note_browser_description(http_connection& c, const str& sdp);
