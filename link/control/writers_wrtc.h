// The control half's messages about browser (WebRTC) legs: the browser's
// SIP text for the server half, and the DTLS records and SRTP keys of a
// browser call. Caller holds ctrl_run_mutex.
#pragma once

#include "base/str.h"

// Invite: a SIP message of a browser, escaped like every other value, so
// that nothing in its SDP or headers can end the element.
void ctrl_post_invite(const str& sip_text);

// DtlsOutput: type "send" with one DTLS datagram, or "keys" with the 60
// bytes of keying material, the 2 profile bytes, the MKI text and the
// connection end ("client" or "server"). Binary values travel escaped.
void ctrl_post_dtls_output(const str& call_id, const str& type, const str& message,
                           const str& profile, const str& mki, const str& connection_end);

// The MKI as the server half reads it: "value:length" with the raw bytes
// read as a big-endian number and their count; empty for no MKI.
str format_dtls_mki(const str& raw);
