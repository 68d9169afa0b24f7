// RTCP of the call ports: every 5 seconds a compound packet of sender
// report, source description and, when negotiated, RTCP-XR; the reading of
// what the far end sends to the port's RTCP sockets; the RTCP BYE at the end
// of a call. Runs on the RTP thread under srv_run_mutex.
#pragma once

#include <cstdint>

#include "base/str.h"
#include "base/time_values.h"
#include "net/ip_address.h"

struct call_port;

// The room a compound packet is built in: a datagram's worth.
enum { rtcp_packet_capacity = 65536 };

// The callback of the port's RTCP timer: sends the port's report, a
// comfort-noise packet as keep-alive when the port's relayed stream has
// sent nothing for more than 5 seconds, and arms the timer again 5 seconds
// ahead.
void rtcp_timer_tick(int number);
// Builds and sends the port's compound packet (nothing before the far end's
// first RTP packet, nor during T.38).
void send_rtcp(call_port& port);
// Writes the length field and the padding of one RTCP packet of that many
// bytes (the buffer has 3 bytes to spare); the new length.
int finish_rtcp(unsigned char* packet, int length);
// Sends the packet to the port's RTCP destination; a browser leg's goes as
// SRTCP over the RTP socket to the RTP destination, never in clear.
void send_rtcp_packet(call_port& port, unsigned char* packet, int length);
// A datagram from the port's RTCP sockets; the bytes may be changed in place.
void rtcp_input(call_port& port, unsigned char* packet, int length, const adr_port& sender,
                time_ns arrival);
// The RTCP BYE with the reason text, once per call (while rtcp_bye_owed).
void send_rtcp_bye(call_port& port, const str& reason);

// Whether the bytes are a whole compound RTCP packet: version 2 throughout,
// every packet's length inside the datagram and the datagram made of whole
// packets, sender reports and XR packets long enough for their fixed part,
// and the blocks of every XR packet inside it.
bool rtcp_compound_valid(const unsigned char* packet, int length);

// The far end's RTCP-XR attribute taken into the port's RTCP state, and
// that state cleared.
void take_port_rtcp_xr(call_port& port, const str& value);
void reset_port_rtcp(call_port& port);
