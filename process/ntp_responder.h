// The NTP responder: answers client requests on the port of the setting
// ip_ntp_port, over IPv4 and IPv6, with the system's own wall clock.
#pragma once

#include "base/str.h"
#include "base/time_values.h"
#include "net/udp.h"

extern UDP ntp_socket_v4;
extern UDP ntp_socket_v6;

// Opens both sockets when ip_ntp_port holds a number; called once by
// run_server.
void open_ntp_sockets();
// One datagram read from either socket. Caller holds ctrl_run_mutex.
void handle_ntp_request(const str& datagram, const adr_port& source);

// The 48-byte server reply (RFC 4330) to a request, at the wall-clock time
// now with the 4-byte reference identifier. The originate timestamp is the
// request's transmit timestamp, which clients compare with what they sent.
str build_ntp_reply(const str& request, time_ms now, const str& reference);
