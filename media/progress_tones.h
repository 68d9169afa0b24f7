// Call-progress tones in the received audio of an analog trunk's port: a
// busy or congestion cadence (tone and silence alternating in steps of 160
// to 640 ms) or a constant tone of about three seconds. Blocks of 640
// samples (80 ms), Goertzel powers of 350, 400, 425, 440, 450, 480 and
// 620 Hz; integer arithmetic, nothing allocated.
#pragma once

#include "base/str.h"
#include "sip/callport/port_records.h"

// 16-bit linear samples in host byte order (an odd trailing byte is
// ignored); sets the detector's busy flag once a cadence or a constant tone
// is found, and ignores audio from then on.
void tone_detector_feed(tone_detector& d, const str& audio);
// The powers of the complete block, and its class: 's' silence, '0' to '4'
// one tone of 350 to 450 Hz, 'd' 480 plus 620 Hz, 'n' anything else.
void tone_goertzel(tone_detector& d);
char classify_tone_block(tone_detector& d);
