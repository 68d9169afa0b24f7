// T.38 packets of the fax receiver: UDPTL packets read with their redundant
// copies and taken strictly in sequence, IFP messages handed to the
// receiver; our IFPs built into UDPTL packets with three copies; HDLC frames
// timed as V.21 at 300 bit/s in 20-ms ticks. Runs under srv_run_mutex.
#pragma once

#include <cstdint>
#include <vector>

#include "base/str.h"

struct fax_receiver;

enum { udptl_max_secondaries = 7 };

// A window into a datagram.
struct udptl_ifp {
    const uint8_t* data = nullptr;
    int length = 0;
};

// A UDPTL packet as read: its sequence number, the primary IFP and, under
// error-recovery choice 00, the secondaries (secondary k is the IFP of
// sequence number minus k, k from 1).
struct udptl_packet {
    int seq = 0;
    udptl_ifp primary;
    int secondary_count = 0;
    udptl_ifp secondaries[udptl_max_secondaries];
};

// Reads a datagram as a UDPTL packet: false when it is malformed (a length
// past the end, a fragmented length, more than seven secondaries). With
// forward error correction only the primary is taken.
bool parse_udptl_packet(const uint8_t* data, int length, udptl_packet& out);
// Whether the receiver takes the datagram for RTP (and leaves it alone).
bool looks_like_rtp(const fax_receiver& r, const uint8_t* data, int length);

// False when the datagram is taken for RTP; true otherwise, also when
// nothing in it could be used.
bool read_udptl_packet(fax_receiver& r, const uint8_t* data, int length);
// Takes the IFPs of a parsed packet in sequence order.
void read_udptl_ifps(fax_receiver& r, const udptl_packet& packet);
void read_ifp(fax_receiver& r, int seq, const uint8_t* ifp, int length);
void read_ifp_fields(fax_receiver& r, const uint8_t* octets, int length);

void send_fax_indicator(fax_receiver& r, int n);
void send_no_signal(fax_receiver& r);
void send_v21_preamble(fax_receiver& r);
void send_fax_data_field(fax_receiver& r, const uint8_t* field, int length);
// The IFP (its length octet first) becomes the primary of out_packet.
void build_udptl_packet(fax_receiver& r, const uint8_t* ifp, int length);

void schedule_hdlc_frames(fax_receiver& r, const std::vector<str>& frames);
void schedule_hdlc_frame(fax_receiver& r, const str& frame);
// One 20-ms tick of sending; true when the schedule is exhausted.
bool play_fax_schedule(fax_receiver& r);
