// Agent groups: accounts of type "acds" whose settings live in the `acds`
// row named by `users.id`. Membership is the group's `agents` list of user
// names; agents log in and out under the group's jump, one-group and
// minimum-staff rules, and every change is kept as a `login` record for
// the queue's timeline. Agents are accounts of the group's own domain: a
// name of another domain never resolves. Caller holds ctrl_run_mutex.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "base/str.h"
#include "base/time_values.h"

struct table_row;

// --- Groups and their settings ---
// The active agent groups of the domain, ascending account id.
std::vector<int> acd_groups_of_domain(int domain);
// The group's `acds` row (its `users.id`); 0 when the account has none.
int32_t acd_settings_row(int group);
// A column of the group's settings row; empty when there is no row.
str acd_setting(int group, const char* column);
// The non-empty names of a blank-separated list (blanks, tabs, CR, LF).
std::vector<str> split_agent_names(const str& list);
// A name of a group's list resolved in the group's domain: 0 for no account,
// a disabled one, or one of another domain (the last logged once).
int resolve_agent_name(int domain, const str& name);

// --- Lookups ---
bool is_agent_logged_in(int agent, int group);
// The first group of the agent's domain whose list holds the agent; 0 when
// none.
int find_logged_in_acd(int agent);
// The user names of the groups that hold the agent, in group order.
str get_logged_in_acd_name(int agent);

// --- Login and logout ---
bool agent_login(int agent, int group);
bool agent_logout(int agent, int group);
bool agent_login_all(int agent);
bool agent_logout_all(int agent);
// The midnight logout of a group: every agent in its list leaves all groups
// (agent_logout_all); names the rules kept in the list are dropped too, an
// agent among them with its login record.
void logout_group_at_midnight(int group);

// --- Login records ---
// Adds a `login` row (t as "seconds.milliseconds") and prunes the agent's
// rows of the group older than 25 hours, keeping the newest older one per
// reason.
void record_agent_login(int agent, int group, const str& reason, bool available);
void record_agent_login_at(int agent, int group, const str& reason, bool available, time_ms now);
void record_agent_login_all(int agent, const str& reason, bool available);
// How far back every record is kept.
const int64_t agent_login_keep_ms = 90000LL * 1000;

// --- Wallboard cache ---
// The domain's wallboard statistics as last computed; every login attempt
// drops the domain's entry so the next request computes them afresh.
struct acd_stats_entry {
    time_ms made = 0;
    str text;
};
extern std::map<int, acd_stats_entry> acd_stats_cache;
void clear_acd_stats_cache(int domain);
