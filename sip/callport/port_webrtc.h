// Browser (WebRTC) legs of the call ports: which messages come from a
// browser, the system's ICE credentials the browser's text names, and the
// registrations reached through the control half's websocket. Everything
// here needs srv_run_mutex.
#pragma once

struct call_port;
struct registrar_dialog;
struct sip_message;

// A message of a browser: handed over by the control half, or marked by the
// parameter "WRTC" of its top Via or by "Call-Type: WRTC".
bool is_webrtc_message(sip_message& m);
// A browser's message on the port: the port serves a browser call, and
// "Local-Ice-Ufrag" and "Local-Ice-Pwd" give its local ICE credentials (a
// value that is no ICE text is passed over). Other messages change nothing.
void note_webrtc_message(call_port& port, sip_message& m);
// A registration made over the browser pseudo-connection, or whose Contact
// has "wrtc=true".
bool is_webrtc_registration(registrar_dialog& registration);
// The port's messages go to the control half as SipRequest and SipResponse.
void reach_over_webrtc(call_port& port);
