// What a call port sends: the process-wide 10-ms clock on the RTP scheduler,
// the packets a port builds from its two jitter buffers (audio, RFC 4733
// events, comfort noise), the jitter buffers themselves, and the two relay
// modes (pass-through re-stamping, packets relayed unchanged). Everything
// here runs with srv_run_mutex held. Per packet nothing allocates: packets
// are built in one buffer of the engine and frames are copied into slot
// buffers that each keep their block.
#pragma once

#include <cstdint>

#include "base/str.h"
#include "base/time_values.h"

struct call_port;
struct jitter_buffer;
struct lateness_histogram;

enum {
    rtp_clock_period_ms = 10,
    // The largest packet the engine builds or relays.
    rtp_packet_capacity = 65536,
    // A port's packet time is taken as 10 to this many milliseconds.
    longest_packet_time_ms = 150,
};

// Starts clocked sending of the port (nothing once its dialog failed) and
// makes sure the clock runs.
void start_sending(call_port& port);
// Arms the clock 10 ms ahead when it is not armed.
void restart_rtp_clock();
// The clock's tick: every sending port that is not in pass-through mode
// adds 10 ms and sends when its packet time is full.
void next_rtp_batch();
// The due time of the next tick; 0 while the clock is stopped.
time_ns rtp_clock_next_due();
// How late the clock's ticks ran, each measured as it starts.
const lateness_histogram& rtp_clock_lateness();

// One packet time of a port: fax, hold (comfort noise) or audio/event.
void send_rtp_batch(call_port& port);
// Builds and sends one audio packet, or hands over to send_rtp_event.
void build_rtp_packet(call_port& port);
// One 10-ms frame of the port's outgoing audio coded in the codec, written
// to out; its length. empty is set when the single source had nothing.
int next_send_frame(call_port& port, int codec, uint8_t* out, int capacity, bool& empty);
// Header, counters and the sockets; an empty payload sends nothing.
void send_rtp_packet(call_port& port, const uint8_t* payload, int length, int payload_type);
// One RFC 4733 event packet, or the three end packets.
void send_rtp_event(call_port& port);
// The event packet as sent, written to out (16 bytes); its length.
int build_event_packet(call_port& port, int event, int duration, bool end, uint8_t* out);
// One packet time of the key's tone from send_tone, encoded in the send
// codec and sent as audio (the far end takes no telephone events).
void send_inband_event(call_port& port, int event);
// One comfort-noise packet (payload type 13, noise level 40) with the
// marker bit; the next audio packet carries the marker too.
void send_comfort_noise(call_port& port);
// Sends a packet unchanged on the port's sockets.
void relay_packet(call_port& port, const uint8_t* packet, int length, time_ns receive_time);
// A relayed payload sent at once with the port's own SSRC, sequence number
// and timestamp.
void send_pass_through_packet(call_port& port, const uint8_t* payload, int length, bool marker,
                              int payload_type, time_ns receive_time);

// The buffer of (source port, source kind) takes a frame in timestamp order;
// dropped when there is no such buffer or it holds 15 frames.
void jitter_buffer_insert(call_port& port, int source_port, int source_kind, int codec,
                          uint32_t timestamp, const uint8_t* frame, int length);
// The same at the previous slot's timestamp + 80 (frames made at this
// system's own pace: listener feeds, conference mixes).
void jitter_buffer_append(call_port& port, int source_port, int source_kind, int codec,
                          const uint8_t* frame, int length);
// The two above for the call ports, which pass frames as strings: a frame
// into the buffer in timestamp order, and one at our own pace.
void jitter_buffer_insert_frame(call_port& port, jitter_buffer& b, const str& frame, int codec,
                                unsigned timestamp);
void jitter_buffer_append_frame(call_port& port, int source_port, int source_kind, int codec,
                                const str& frame);

// Decides whether the port relays in pass-through mode.
void determine_pt_mode(call_port& port);
// A packet of the receiving port `source` offered to the pass-through port
// `target`: true when it was re-stamped and sent (the receiving port's
// handling of the packet ends); false when it goes into target's jitter
// buffer instead (target may just have fallen back to clocked sending).
bool relay_to_pass_through(call_port& target, call_port& source, int codec, const uint8_t* payload,
                           int length, bool marker, uint32_t timestamp, int extended_seq,
                           time_ns receive_time);
