// Text forms of time values and the two diagnostics of the timer clock.
#pragma once

#include "base/str.h"
#include "base/time_values.h"

// Seconds, a dot and the milliseconds without leading zeros: 12005 ms is
// "12.5"; time_ms_parse reads it back.
str time_ms_format(time_ms t);
time_ms time_ms_parse(const str& text);

// The 8 bytes of t, least significant first, as 16 lower-case hex digits;
// anything but exactly 8 bytes of hex reads back as 0.
str time_ns_to_hex(time_ns t);
time_ns time_ns_from_hex(const str& text);

void log_clock_precision();
void log_tick(time_ns t);
