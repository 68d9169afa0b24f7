// Links between call ports (media links and listeners, each holding one of
// the receiving port's two jitter buffers), the port's mixing group, the
// play list, music and recorder settings the control half makes, and the
// ring of received linear audio that feeds recording and listening.
// Everything here needs srv_run_mutex.
#pragma once

#include <set>

#include "base/str.h"

struct call_port;

// The media link A to T: what A receives goes into T. Numbers outside 0 to
// 511 are ignored, as is a link that exists already or does not.
void add_rtp_dest_port(call_port& a, int t);
void remove_rtp_dest_port(call_port& a, int t);
// Makes A's media links exactly the set; a number outside 0 to 511 rejects
// the whole set with a log line and nothing changes.
void set_rtp_dest(call_port& a, const std::set<int>& targets);
// The listening link (L hears A), and the pass-through mode of A decided
// again.
void add_listener_port(call_port& a, int l);
void remove_listener_port(call_port& a, int l);

// Offer/answer brought a new far-end address: the far end's source may be
// learned for a short while, and the RTP destination follows.
void update_destination_after_sdp(call_port& port);

// Moves the port into mixing group g (0: none); a group is created with its
// first member and removed with its last. Either way the port's media
// time-out becomes timeout_conference seconds, at least 10.
void set_port_group(call_port& port, unsigned g);

// Starts a new play list from the blank-separated names; the current text
// again changes nothing, an empty text stops playback.
void set_play_file(call_port& port, const str& text, bool cache);
// Sets or clears (empty text) the music on hold, then sends.
void set_moh_file(call_port& port, const str& text);
// Starts (file name given) or stops (empty name) the recorder of the ID;
// compress picks GSM 06.10 in WAV, else mu-law in WAV.
void set_recording(call_port& port, const str& id, const str& file, bool compress, int duration,
                   bool append);
// The name the recorder's file gets when it is closed; an unknown ID does
// nothing.
void rename_recording(call_port& port, const str& id, const str& name);

// The ring of received 10-ms linear frames: at most 15 are kept, a frame
// arriving at a full ring is dropped; a pop from an empty ring gives "".
// A pushed frame is copied into the slot's own buffer, so a ring that has
// held frames of that size allocates nothing.
void linear_ring_push(call_port& port, const str& frame);
str linear_ring_pop(call_port& port);
