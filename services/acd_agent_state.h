// Agent state lookups over the agent groups: the CTI agent state words and
// the callers waiting in a group. Read only. Caller holds ctrl_run_mutex.
#pragma once

#include "base/str.h"
#include "base/text_utils.h"

// The user part of the name matches a pattern of the group's `all_agents`
// (group: its acds row).
bool is_group_agent(int32_t group_row, const str& name);
// "agentNull" for no agent of the group, empty for a name that is no
// account of the domain, else get_agent_state.
str get_csta_agent_state(int32_t group_row, const str& name, int domain);
// "dnd", "not registered", "agentWorkingAfterCall", "agentBusy" or
// "agentReady".
str get_agent_state(int agent, int wrap_up_seconds);
// The caller display texts of the group's calls waiting to be served.
str_set get_waiting_callers(int group);
