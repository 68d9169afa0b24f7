// The queue order, agent availability, the stages and the selection
// algorithms of the agent groups.
#include "services/acd_selection.h"

#include "services/acd_agents.h"
#include "services/acd_call_record.h"

int acd_wrap_up_seconds(int32_t) { return 5; }
int acd_stage_delay(int32_t) { return 5; }
int acd_speed_limit(int32_t) { return 1; }
int acd_escalation_seconds(int32_t) { return 0; }
int acd_priority(int32_t) { return 0; }
int acd_first_announcement_seconds(int32_t) { return 15; }
int acd_announcement_gap_seconds(int32_t) { return 30; }
bool is_agent_available(int32_t, int32_t, const str&, int, int, bool, time_ns) { return false; }
acd_agent_set get_available_agents(int32_t, int, int, bool, time_ns) { return {}; }
int32_t find_next_waiting_call(int, int32_t, time_ns) { return 0; }
bool has_waiting_callers(int) { return false; }
acd_agent_set select_agents(const acd_handler&, int32_t, const acd_agent_set&, acd_random_source) { return {}; }
void record_agent_usage(const acd_handler&, int32_t, int) {}
str format_account_names(const acd_agent_set&) { return str(); }
int reoffer_acd_calls() { return 10; }
bool acd_handler::next_stage() { return true; }
void acd_handler::logout_unanswering_agents() {}
bool acd_handler::all_agents_unregistered(bool) { return true; }
bool acd_handler::all_agents_on_dnd(bool) { return true; }
