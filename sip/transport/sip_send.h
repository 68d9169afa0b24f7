// The sending path of the SIP transport behind send_packet.
#pragma once

#include "net/ip_address.h"

struct sip_message;

// Prints the message for the socket it leaves on and puts it on the wire.
// Caller holds srv_run_mutex.
void transmit_sip_message(sip_message& m);

// Where a response goes over UDP (RFC 3261 §18.2.2, RFC 3581): the top Via's
// received address (else its sent-by host, which must be an address) and its
// rport value (else its sent-by port, else 5060). False when the Via gives
// no address.
bool response_destination(sip_message& response, adr_port& destination);
