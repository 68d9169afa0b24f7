// Playback of media files from the audio thread's WAV cache. The media_file
// record itself is part of the call port's records; its operations are
// here.
#pragma once

#include "sip/callport/port_records.h"

// Fills the hooks through which the call ports and the media records reach
// the audio thread, the recorders and the music sources: once at start-up
// (and by tests that use them).
void connect_media_files();

// frame as n bytes to fill: its block is kept while no other handle shares
// it and it has room, so a frame refilled every 10 ms allocates once.
char* frame_bytes(str& frame, int n);
// frame as n bytes of silence in 16-bit samples.
const str& silence_samples(str& frame, int n);
