// Playback of media files from the audio thread's WAV cache. The media_file
// record itself is part of the call port's records; its operations are
// here.
#pragma once

#include "sip/callport/port_records.h"

// Fills the hooks through which the call ports and the media records reach
// the audio thread, the recorders and the music sources: once at start-up
// (and by tests that use them).
void connect_media_files();

// n bytes of silence in 16-bit samples.
str silence_samples(int n);
