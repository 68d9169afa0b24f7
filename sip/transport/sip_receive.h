// The receive path of the SIP transport: a datagram of a UDP SIP socket,
// and one received SIP message through the filters to dispatch.
#pragma once

#include "base/str.h"
#include "net/ip_address.h"

struct sip_message;
struct sip_udp_socket;

// A datagram read from a UDP SIP socket: STUN, a CRLF keep-alive, or a SIP
// message (the bytes after its Content-Length are ignored).
void handle_sip_datagram(sip_udp_socket& socket, const str& data, const adr_port& source);
// Processes one received SIP message as if from the network: source filter,
// parsing, user-agent filter, rport and received, keep-alive answers, trace,
// then request or response dispatch. transport: "udp", "tcp" or "tls".
// webrtc: a browser's text handed over by the control half; it belongs to
// the browser pseudo-connection whatever the connection name, skips the
// source filter, and its requests count as authenticated.
// Caller holds srv_run_mutex.
void handle_sip_packet(const str& connection, const str& text, const adr_port& source,
                       const str& transport, bool webrtc);

// RFC 3581 and RFC 3261 §18.2.1 on the top Via of a received request:
// received= is the source address (always when rport or a received of the
// sender's own is there, else when the sent-by host is not the source
// address), and rport is the source port unless no_rport holds, when it
// loses any value the sender gave it.
void add_received_and_rport(sip_message& m, const adr_port& source, bool no_rport);

// Whether the User-Agent contains a blank-separated word of the list, in any
// letter case.
bool user_agent_blocked(const str& user_agent, const str& list);

// The RFC 3489 Binding Response to a Binding Request (with XOR-MAPPED-ADDRESS
// as well when the request carries the RFC 5389 cookie); empty for anything
// else.
str stun_binding_answer(const str& request, const adr_port& source);
