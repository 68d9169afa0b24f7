// DTMF keys and the 1100 Hz fax calling tone in 16-bit linear audio at 8000
// samples a second: the detector (Goertzel filters over blocks of 160
// samples) and the tone generator (10-ms frames from tables of whole sine
// periods). Integer arithmetic only; nothing allocates but the digits found.
#pragma once

#include <cstdint>

#include "base/str.h"
#include "sip/callport/port_records.h"

// History "???", no partial block, no digits.
void dtmf_detector_reset(dtmf_detector& d);
// Feeds the samples of the audio (host byte order, length / 2 of them);
// keys found are appended to digits: "0"-"9", "*", "#", "A"-"D", "F" for the
// fax calling tone, and " " (silence) and "?" (no key) by the same rule.
void dtmf_detector_feed(dtmf_detector& d, const str& audio);
void dtmf_detector_feed_samples(dtmf_detector& d, const int16_t* samples, int count);
// The result of the last three blocks when they agree, else '?'.
char dtmf_stable_key(const dtmf_detector& d);

// 80 samples of the key's tone pair (RFC 4733 codes 0 to 11); silence, with
// the indexes left alone, for any other key.
void dtmf_tone_frame(int16_t* out, dtmf_tone& generator, int key);
void dtmf_tone_restart(dtmf_tone& generator);
