// Which waiting call an agent group serves next and which of its agents
// may be offered it: computed afresh from the rows each time, through the
// tables' indexes (legs by extension, call objects by serving account) and
// one pass over the higher-priority groups per decision, never a rescan per
// agent. Also the group's queue settings read with their defaults, the
// three selection algorithms and the usage order. Caller holds
// ctrl_run_mutex.
#pragma once

#include <cstdint>
#include <vector>

#include "base/str.h"
#include "base/time_values.h"

class acd_handler;

// Agent accounts, ascending and distinct.
typedef std::vector<int> acd_agent_set;

// --- Settings with their defaults (one log line for a malformed value) ---
// `recover_time`: wrap-up seconds, 5 below 1.
int acd_wrap_up_seconds(int32_t group_row);
// `delay`: seconds between stages, 5 below 1.
int acd_stage_delay(int32_t group_row);
// `speed_limit`: agents per stage, the number before "/", 1 below 1.
int acd_speed_limit(int32_t group_row);
// `esctime`: waiting seconds before escalation agents join, 0 when empty.
int acd_escalation_seconds(int32_t group_row);
// `prio`: 0 when the group takes part in no priority comparison.
int acd_priority(int32_t group_row);
// `gap_time`: the delay of the first announcement (field 1; half of field 0
// when 0; 15 when that is 0) and the gap between announcements (field 0;
// 30 below 1).
int acd_first_announcement_seconds(int32_t group_row);
int acd_announcement_gap_seconds(int32_t group_row);

// --- Availability and queue order ---
// The checks in order: DND, reachability, other calls, wrap-up, a waiting
// call of a higher-priority group the agent is logged into. `now` is the
// monotonic clock (0: read it).
bool is_agent_available(int32_t call, int32_t group_row, const str& name, int agent,
                        int wrap_up, bool escalation, time_ns now = 0);
acd_agent_set get_available_agents(int32_t call, int group, int domain, bool escalation,
                                   time_ns now = 0);
// The call the group serves next, passing over `pass_over`; 0 while another
// call is offered (state next or ringing) or none waits.
int32_t find_next_waiting_call(int group, int32_t pass_over, time_ns now = 0);
// Whether the group has a waiting call (init, waiting, next) with a caller
// display.
bool has_waiting_callers(int group);

// --- Selection ---
// Draws a key for the random algorithm (the C library's rand by default).
typedef int (*acd_random_source)();
acd_agent_set select_agents(const acd_handler& h, int32_t group_row,
                            const acd_agent_set& candidates, acd_random_source draw = nullptr);
// Moves the agent to the end of the group's `usage`.
void record_agent_usage(const acd_handler& h, int32_t group_row, int agent);
// The user names joined with ", " in ascending account id.
str format_account_names(const acd_agent_set& agents);

// The sweep over the queued calls of every group (ringing first, then next,
// by `priority`): runs a stage on each; the seconds until the next sweep.
int reoffer_acd_calls();
