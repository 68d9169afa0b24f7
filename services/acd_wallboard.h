// Wallboard statistics of agent groups: one JSON document per domain, set
// of groups and local day, from the live calls, the groups' agents and the
// day's call-segment records; cached for a few seconds because wallboards
// poll. Caller holds ctrl_run_mutex.
#pragma once

#include <set>

#include "base/str.h"
#include "base/time_values.h"

// now and day_start as time_ms; the window is [day_start, day_start + 24 h).
str acd_wallboard_json(int domain, const std::set<int>& groups, time_ms now, time_ms day_start);
// How a segment record's reason word counts, shared with the reports:
// 0 redirect waiting, 1 redirect ringing, 2 redirect anonymous, 3 hangup
// waiting, 4 hangup ringing, 5 user, 6 application; -1 any other word,
// which is logged as not counted.
int acd_reason_counter(int domain, const str& reason);
