// The queued call's events as call control delivers them to the "acd"
// class, the queue moving on to its next waiting call, and the small
// texts the queue uses. The event methods themselves are acd_handler's
// (services/acd_call_record.h). Caller holds ctrl_run_mutex.
#pragma once

#include <cstdint>

#include "base/str.h"
#include "calls/call_events.h"
#include "calls/call_handler.h"

// The music level under announcements: the `muting` column as a share of
// full volume (65536) in percent, 8192 when empty.
int acd_muting_level(const str& muting);
// The prompt list a cell phone hears until its agent confirms with "1".
str acd_connect_prompt();
// Runs a stage on the group's next waiting call, passing over `skip`;
// nothing when no call is to be served.
void serve_next_waiting_call(int group, int32_t skip);
// The end of a queued call's running segment: the queue moves on.
void acd_segment_end(int32_t call);

extern const call_handler_methods acd_call_methods;
extern const call_event_methods acd_event_methods;
