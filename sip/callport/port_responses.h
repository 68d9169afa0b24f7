// The responses of a call port's dialog: to its pending INVITE, with or
// without our SDP and reliably when the peer takes 100rel, and to its other
// requests; the answer of an incoming call; what the far end says it can do;
// the hang-up that fits the dialog's state; the voice-quality times that the
// SIP side keeps; packet capture on request. Everything here needs
// srv_run_mutex.
#pragma once

#include <cstdint>

#include "base/str.h"

struct call_port;
struct sdp;
struct sip_message;

// Supported, Allow-Events, Allow, Accept and User-Agent, in this order: the
// headers of every message that carries or may carry our SDP.
void add_capability_headers(sip_message& m);
// A header whose value came from outside (the far end, the control half):
// left out when empty or when it holds a line break, with our address
// placeholders defused.
void add_outside_header(sip_message& m, const str& name, const str& value);
void add_outside_header(sip_message& m, const char* name, const str& value);
// Whether the comma-separated items of the header (and its compact form)
// hold the option tag, items trimmed and compared without case.
bool has_option_tag(const sip_message& m, const char* name, const char* compact,
                    const char* tag);

// True when code is final and was already sent for the CSeq of
// received_invite; otherwise remembers code and CSeq and gives false.
bool is_repeated_final(call_port& port, int code);
// The response to received_invite; with body our SDP goes in it. A
// provisional response to a peer that takes 100rel is sent reliably, its
// RSeq starting at a random value for each INVITE and growing by one.
void send_invite_response(call_port& port, int code, const str& reason, const sdp* body,
                          bool secure);
void send_invite_response(call_port& port, int code, const str& reason);
// Our Contact, its user part taken from username or the request's To.
void add_response_contact(call_port& port, sip_message& response, sip_message& request);
// The response to received_request when its CSeq number and method are
// these; a final code empties received_request. A header name that is no
// token, or a value with a line break, leaves that header out.
void send_request_response(call_port& port, int code, const str& reason, uint32_t cseq,
                           const str& method, const str& header_name = str(),
                           const str& header_value = str());
// The control half answered an incoming call: media and the 200, or 415 and
// the hang-up when no codec is left.
void answer_call(call_port& port);
// Sets the peer's capability flags (never clears them) and user_agent from
// an INVITE or a response.
void read_peer_capabilities(call_port& port, sip_message& message);

// Hangs the call up as its state allows (BYE, final response, CANCEL); a
// second call arms the 30-second forced clean-up, any later one only logs.
void forced_cleanup(call_port& port, const str& reason);

// The final response to our BYE came: sdd from vq_bye_time.
void measure_disconnect_delay(call_port& port);
// Our final response to the port's INVITE got no ACK: DialogHangup
// "timeout" and the port is erased. A free port or another number is left
// alone.
void drop_unacknowledged_call(int number);
// Starts capture into "<name>-<port as 4 hex digits>.pcap" or, for an empty
// name, stops a running one; a name that would leave the working folder is
// refused.
void set_capture_file(call_port& port, const str& name);
