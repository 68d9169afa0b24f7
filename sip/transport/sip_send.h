// The sending path of the SIP transport behind send_packet.
#pragma once

#include "base/str.h"
#include "net/ip_address.h"
#include "sip/sip_message.h"

// One message as it went on the wire: the UDP socket's key or the
// connection's, the transport, the peer and the printed bytes.
struct wire_send {
    str connection;
    transport_code transport;
    adr_port destination;
    str wire;
};

// Prints the message for the socket it leaves on and puts it on the wire
// (a request has no way out here: it is logged and dropped). Caller holds
// srv_run_mutex.
void transmit_sip_message(sip_message& m);
// A response, the way its request came; sent, when given, tells where it
// went. False when it could not be sent.
bool transmit_response(sip_message& m, wire_send* sent);
// The key of the socket or connection a request to the destination leaves
// by: the UDP SIP socket of its IP version, or the TCP/TLS connection to it
// (opened when there is none; server_name is the TLS server name). Empty
// when there is none. Caller holds srv_run_mutex.
str sending_connection(transport_code transport, const adr_port& destination,
                       const str& server_name);
// Puts printed bytes on the wire again, as they went before (on the browser
// pseudo-connection: posts them again). False when the socket or connection
// is gone or the send failed.
bool send_wire(const wire_send& s);

// The pseudo-connection of browser (WebRTC) legs, whose SIP text the control
// half carries over the browser's websocket. Its key cannot be an address
// and port of a real peer.
const str& wrtc_connection();
bool is_wrtc_connection(const str& key);
// Hands a message of a browser leg to the control half instead of the wire:
// printed as towards destination (its address fills our address
// placeholders; empty when the browser's is unknown) and posted as
// SipRequest or SipResponse. Returns the printed text. Posted messages are
// not counted as sent.
str post_wrtc_message(sip_message& m, const adr_port& destination);

// Where a response goes over UDP (RFC 3261 §18.2.2, RFC 3581): the top Via's
// received address (else its sent-by host, which must be an address) and its
// rport value (else its sent-by port, else 5060). False when the Via gives
// no address.
bool response_destination(sip_message& response, adr_port& destination);
