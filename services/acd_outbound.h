// Agent-group outbound lists: the `outbounds` rows of a group, called one
// after the other from an agent's own call, which the group serves while the
// list is worked. Caller holds ctrl_run_mutex.
#pragma once

#include <cstdint>

#include "base/str.h"
#include "base/time_values.h"

// What the agent's call does next: state "obs" while a number is dialled,
// "rejecting" with the prompt to play once (486 after it) when the list
// cannot go on.
struct acd_outbound_step {
    str state;
    str prompt;
};

// Starts the list (restart set, from the call-management menu) or moves to
// its next number (restart clear, the agent's "#"). call: the agent's call
// object; served: the call object's serving account when the handler was
// built (the handler's group field); group: the agent group; agent: the
// agent's extension; entry: the handler's outbound entry (slot i5), moved
// to the row dialled. The handler sets the state and plays the prompt.
acd_outbound_step acd_start_outbound_call(int32_t call, int served, int group, int agent,
                                          bool restart, int32_t& entry);
// The called party answered (status "Ok") or the call to it failed
// ("Error"); entry 0 does nothing.
void mark_acd_outbound_entry(int32_t entry, bool answered, time_ms now);
