// What arrives on a call port's RTP sockets: STUN and ICE checks, DTLS
// records of a browser leg, ZRTP, and RTP with its SSRC, sequence and
// source rules, the in-order decoder, RFC 4733 events and the relay into the
// ports of send_to. Also the RTP thread's descriptors and the installation
// of the keys a DTLS handshake exported. Everything here runs with
// srv_run_mutex held; per packet nothing allocates.
#pragma once

#include <poll.h>

#include <cstdint>
#include <vector>

#include "base/str.h"
#include "base/time_values.h"
#include "net/ip_address.h"

struct call_port;

// Sorts out one datagram of the port's RTP sockets. Short, malformed or
// refused datagrams are counted in dropped_datagrams and change nothing else.
void rtp_input(call_port& port, const uint8_t* data, int length, const adr_port& source,
               time_ns arrival);
// Answers a STUN Binding Request with MAPPED-ADDRESS (32 or 44 bytes),
// sent with relay_packet.
void answer_stun_binding(call_port& port, const uint8_t* data, int length,
                         const adr_port& source, time_ns arrival);
// The answer itself, written to out (44 bytes room); its length, 0 when the
// datagram gets none.
int build_stun_binding_answer(const uint8_t* data, int length, const adr_port& source,
                              uint8_t* out);
// A connectivity check carrying the port's ICE credentials, or the answer
// to the port's own check: true when the datagram was such and is handled
// (answered, reported or dropped); false when it goes on to rtp_input. The
// first check that passes confirms its source as the media destination, a
// later one only when it nominates its pair (USE-CANDIDATE); on a browser
// leg the first one also asks the control half to start DTLS.
bool answer_ice_check(call_port& port, const uint8_t* data, int length, const adr_port& source,
                      time_ns arrival);
// RTCP sharing the RTP port (RFC 5761): the second byte is a packet type of
// 192 to 223, which no RTP payload type with or without marker reaches.
bool is_multiplexed_rtcp(const uint8_t* data, int length);
// Such RTCP of a browser leg: read like the RTCP socket's, but only from
// the ICE-confirmed address; the bytes may be changed in place.
void multiplexed_rtcp_input(call_port& port, uint8_t* data, int length, const adr_port& source,
                            time_ns arrival);
// The ICE answer to a check that passed, to be sent to its source; empty
// when the check does not carry the port's credentials or fails them.
str build_ice_answer(const call_port& port, const str& request, const adr_port& source);
// The RTP thread's descriptors: those of the ports in use and of the music
// sources, and the handling of one that is ready (arrival: the end of the
// wait).
void collect_media_descriptors(std::vector<pollfd>& out);
void media_descriptor_ready(const pollfd& entry, time_ns arrival);
// Installs keys a DTLS handshake exported (RFC 5764 order).
void apply_dtls_keys(call_port& port, const str& material, const str& profile, const str& mki,
                     const str& connection_end);

// The in-order decoder: linear audio (16-bit samples) released by this
// packet, written to out; the number of samples.
int decode_in_order(call_port& port, int sequence, int codec, const uint8_t* payload, int length,
                    bool ssrc_changed, int16_t* out, int capacity);
// Decodes that many entries from the head of the queue, appending to out
// from `used`; the new number of samples.
int decode_queued(call_port& port, int count, int16_t* out, int capacity, int used);

// Whether the far end's source may be learned from this address now.
bool may_learn_rtp_source(const call_port& port, const adr_port& source, time_ns now);
