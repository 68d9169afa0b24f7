// A call port's media timer (the far end still sends media?), the end of a
// call for its maximum duration or for the RTP thread's load, and the RTCP
// BYE owed at the end of a call. The timers run on the SIP timer scheduler
// with srv_run_mutex held; the load preemption on the RTP thread under the
// same lock. The named dialog timers live with the dialog
// (sip/callport/dialog_timers.h).
#pragma once

#include <cstdint>

#include "base/str.h"

struct call_port;

// (Re)arms the media timer that many seconds ahead (at once for 0); nothing
// once a busy tone was detected.
void set_rtp_timeout(call_port& port, int seconds);
// The media timer's callback.
void media_timer_expired(int number);
// Ends the call for its maximum duration (the duration timer's callback).
void duration_timer_expired(int number);
// Ends a call because the RTP thread is overloaded.
void preempt_for_load(int number, int usage, int threshold, int calls);
// Preempts the first port of the Call-ID map that is sending, ended for the
// RTP thread's load; the port, or -1 when none is sending.
int preempt_first_sending(int usage, int threshold);
