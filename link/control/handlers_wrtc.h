// The control half's end of browser (WebRTC) legs: the SIP texts the server
// half sends towards a browser, and the DTLS handshake of a browser call
// run for the call's media port. Caller holds ctrl_run_mutex.
#pragma once

#include "base/str.h"

struct link_message;
struct tls_connection;

void ctrl_on_sip_request(const link_message& message);
void ctrl_on_sip_response(const link_message& message);
// DtlsInput: "dtlsstart" starts the handshake as DTLS client for the call's
// domain, "dtlsclean" ends it, anything else feeds a received datagram.
// Ready flights go back as DtlsOutput "send", resent after 1, 2, 4, 8, 16
// and 32 s while unanswered; once the keys are out and the browser's
// certificate matches its announced fingerprint, DtlsOutput "keys".
void ctrl_on_dtls_input(const link_message& message);

// The DTLS state of a browser call's Call-ID, made when missing: the
// websocket side resets it as DTLS server when the browser answers.
tls_connection& wrtc_dtls_connection(const str& call_id);
// Forgets the DTLS state of a call (its timer stopped).
void wrtc_dtls_forget(const str& call_id);
// Sends the current flight of a call again: the retransmission timer's
// action.
void wrtc_dtls_resend(const str& call_id);
// Calls with DTLS state (status page).
int wrtc_dtls_calls();
