// The life of a call port: set-up for a new call with the settings, the
// media sockets opened when its first SIP message goes out, its SIP trace,
// and clearing and erasing with its links. Everything here needs
// srv_run_mutex.
#pragma once

#include "base/str.h"
#include "net/ip_address.h"
#include "sip/sip_message.h"

struct call_port;

// Prepares an allocated port for a new call; leaves `number` and the Call-ID
// map alone.
void setup_call_port(call_port& port, const str& call_id);
// A random even port in [begin, end); 0 takes the setting port_begin or
// port_end, then 49152 and 57344.
unsigned random_rtp_port(unsigned begin, unsigned end);
// Opens the RTP and RTCP sockets of every IP version in use, unless open;
// the SIP transport calls it for every message of the port it sends.
void allocate_ports(call_port& port);
// The media bind address of the IP version (port_bind4, port_bind6, read
// once): 4 or 16 bytes, the any-address when the setting is none.
str media_bind_address_of(bool ipv6);
void set_secure_rtp(call_port& port, bool secure);
// Arms the maximum-duration timer; seconds of 0 or less change nothing.
void set_max_call_duration(call_port& port, int seconds);
// Hands a SIP message of port `number`, sent to or received from the peer
// by the connection and transport, to the port's packet capture with our
// address on that socket; nothing for a number that is no port in use or
// a browser leg's message. Caller holds srv_run_mutex.
void capture_port_sip(int number, const str& text, const str& connection,
                      transport_code transport, const adr_port& peer, bool received);
// Appends a packet sent ("Tx") or received ("Rx") to the port's SIP trace,
// at most 64 KB, and writes the PACKETS line unless quiet.
void add_sip_trace(call_port& port, const str& packet, const char* direction, const str& peer,
                   bool quiet);
// Releases everything of the port and marks it free; a port that is not in
// use is left alone.
void clear_call_port(call_port& port);
// Ends the port's listening and sending links, unlists it, clears it,
// removes its CSeq entry and posts DialogEND.
void erase_call_port(int number);
// The port is not 0, the address is not empty and not the IPv4 any-address.
bool adr_port_is_set(const adr_port& a);
// The voice-quality timing of a new call: times 0, srd, sdd, sfc -1, sva
// and sdr empty.
void reset_vq_timing(call_port& port);
