// The voice-quality report of a call port at the end of its call, in the
// text form of RFC 6035 ("VQSessionReport: CallTerm") with lines of the
// system's own that start with "x-". Built on demand; lines end with CR LF.
#pragma once

#include "base/str.h"

struct call_port;

str build_vq_session_report(call_port& port);
// The metrics lines of one side from its RFC 3611 VoIP Metrics block and
// the jitter in ms; empty when the block holds no whole VoIP Metrics block.
str vq_metrics_text(const str& block, int jitter);
// value x 1000 / divisor, rounded, printed with one decimal ("5.1").
str percent_text(int value, int divisor);
