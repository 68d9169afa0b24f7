// Small operations on call ports that the dialog and the media code share:
// keys reported, INFO bodies passed on, the two jitter buffers claimed and
// released, listeners fed, the send codec chosen, 16-bit linear frames
// copied and mixed, and a port taking over another's prompts. Everything
// here needs srv_run_mutex.
#pragma once

#include <cstdint>

#include "base/str.h"

struct call_port;
struct jitter_buffer;

// Posts DialogDTMF when the value maps to a key: 0 to 9, 10 "*", 11 "#",
// 16 "R", 31 "S", and the characters "0" to "9", "*", "#" and "F" as they
// are; anything else posts nothing.
void report_dtmf_digit(call_port& port, unsigned char event);
// The key as a character, 0 when the value maps to none.
char dtmf_key_of(unsigned char event);
// When the port's media has no telephone-event, sends the key by INFO to
// every port it sends into whose peer allows telephone-event.
void relay_info_dtmf(call_port& port, int event);
// Sends the key by INFO to every port it sends into whose peer allows
// telephone-event, whatever the port's own media offers.
void pass_info_dtmf(call_port& port, int event);
void relay_info_aoc(call_port& port, const str& body);
void relay_info_text(call_port& port, const str& body);

// The first buffer without a source, cleared and given this source; null
// when both are taken.
jitter_buffer* claim_jitter_buffer(call_port& port, int source_port, int source_kind);
// The buffer of that source, null when it has none.
jitter_buffer* find_jitter_buffer(call_port& port, int source_port, int source_kind);
void release_jitter_buffer(call_port& port, int source_port, int source_kind);
// The source's buffer holds one telephone-event frame: the payload prefix
// and the event byte.
void put_event_frame(call_port& port, int source_port, int source_kind, uint32_t timestamp,
                     const str& prefix, unsigned char event);
// Inserts the linear frame into the buffer (this port, kind 1) of every
// port that listens into this one.
void feed_listeners(call_port& port, const str& frame);

// Sets the send codec and posts RtpSendCodec with its name.
void set_send_codec(call_port& port, int codec);
// PCMU, PCMA, GSM, G726-32, G722, G729, L16, L16L, L16B and linear (0).
bool is_decodable_codec(int codec);

// Linear frames are 16-bit samples in host order; an operation on two
// frames covers the shorter one.
void copy_linear(str& destination, const str& source);
// destination += source, limited to 32767 and -32767.
void mix_linear(str& destination, const str& source);
// The port's music mixed into destination with its gain moh_volume, fading
// by moh_delta towards moh_destination (units of 1/65536).
void mix_moh_linear(call_port& port, str& destination, const str& source);

// MoveIVR: port takes over the prompts, music, group, dialog time-outs and
// ring timer of `from`.
void move_media_state(call_port& port, call_port& from);
