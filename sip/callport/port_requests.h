// The requests a call port sends in its dialog: identity headers, Request-URI
// and Route from the route set of the far end's tag, our Contact, outbound
// proxy, socket and credentials; the port bound to a trunk; the SRTP keys of
// the crypto attribute applied. Everything here needs srv_run_mutex.
#pragma once

#include "base/str.h"

struct call_port;
struct sip_message;

// Completes a request built with its method, From, To, Call-ID and CSeq
// method and sends it; dropped without a word when the To tag has no route
// set (an ACK falls back to that of the empty tag) or its list is empty,
// and with a log line while the caller of an incoming dialog does not yet
// know our tag.
void send_dialog_request(call_port& port, sip_message& request);
// Whether requests of ours may go into the dialog: the caller of an
// incoming one has had a 1xx with our To-tag or a 2xx; the far end of
// ours has answered with its tag.
bool dialog_takes_requests(call_port& port);
// Writes every route set to the log when log_sip_routing is "true".
void log_route_sets(call_port& port, const str& tag);
// Our Contact: the transport's for socket_key, else the placeholders the
// transport fills from the sending socket.
void build_local_contact(call_port& port);
// The user part of local_contact becomes user; the message's Contact list
// becomes that one URI, except on a CANCEL, which carries none.
void set_message_contact(call_port& port, sip_message& message, const str& user);
// Binds the port to the trunk of the server half ("" none, "lo" loopback)
// and takes its media settings.
void set_trunk(call_port& port, const str& trunk);

void apply_remote_srtp_key(call_port& port);
void apply_local_srtp_key(call_port& port);
void clear_srtp_keys(call_port& port);

// Empties the port's jitter buffer of that source and kind, if it has one.
void reset_port_jitter_buffer(call_port& port, int source_port, int source_kind);
str get_disconnect_cause(const call_port& port);
