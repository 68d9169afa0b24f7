// Read-only views of an agent group's queue and agents: the queue's table
// rows and phone directory, durations of the reports, agents' unavailable
// periods, and the per-domain cache of group statistics every queue event
// empties. Caller holds ctrl_run_mutex.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "base/str.h"
#include "base/time_values.h"

str acd_call_rows_html(int domain, int group, const str& connected_word, const str& ringing_word,
                       const str& waiting_word);
// Empty when the group has no call.
str acd_agents_phone_directory(int domain, int group);
str format_seconds_hms(int64_t seconds);

// Unavailable periods of an agent as [begin, end) pairs of time_ms.
typedef std::vector<std::pair<time_ms, time_ms>> agent_timeline;
void get_agent_unavailable_segments(int agent, int group, agent_timeline& timeline, time_ms begin,
                                    time_ms end);
str agent_timeline_json(int agent, int group, time_ms now, time_ms begin, time_ms end);

void clear_acd_stats_cache(int domain);
