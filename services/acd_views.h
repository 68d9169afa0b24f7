// Read-only views of an agent group's queue and agents: the queue's table
// rows and phone directory, durations of the reports, agents' unavailable
// periods. Caller holds ctrl_run_mutex.
#pragma once

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "base/str.h"
#include "base/time_values.h"

str acd_call_rows_html(int domain, int group, const str& connected_word, const str& ringing_word,
                       const str& waiting_word);
// Empty when the group has no call.
str acd_agents_phone_directory(int domain, int group);
str format_seconds_hms(int64_t seconds);

// An agent's unavailable periods within [begin, end): closed ones as
// (from, to) pairs, an open one as since (0 when none).
struct agent_timeline {
    time_ms begin = 0;
    time_ms end = 0;
    time_ms now = 0;
    std::vector<std::pair<time_ms, time_ms>> segments;
    time_ms since = 0;
};
// The latest value of each reason word of the agent's login rows.
typedef std::map<str, bool, str_less_fn> login_flags;
bool all_login_flags_true(const login_flags& flags);
// Reads the agent's `login` rows for the group, in the order written.
void get_agent_unavailable_segments(int agent, int group, agent_timeline& timeline);
str agent_timeline_json(int agent, int group, time_ms now, time_ms begin, time_ms end);

