// Playback of media files from the audio thread's WAV cache. The media_file
// record itself is part of the call port's records; its operations are
// here.
#pragma once

#include "sip/callport/port_records.h"

struct call_port;

// What a media file's handle does to the audio thread's cache: one more
// open of the file, one close of it.
void retain_media_file(const str& file);
void release_media_file(const str& file);
// The GSM coder state of a GSM file's handle (a copy starts afresh; a
// handle starts again with a new state, so none is reset in place) and the
// recorders a call port holds (reset closes the file).
extern const media_object_ops gsm_state_ops;
extern const media_object_ops call_recorder_ops;
// A call port's player, music on hold and recordings closed; each recording
// gets its final append and, when renamed, its rename.
void close_port_player(call_port& port);
void close_port_moh(call_port& port);
void close_port_recordings(call_port& port);

// frame as n bytes to fill: its block is kept while no other handle shares
// it and it has room, so a frame refilled every 10 ms allocates once.
char* frame_bytes(str& frame, int n);
// frame as n bytes of silence in 16-bit samples.
const str& silence_samples(str& frame, int n);
