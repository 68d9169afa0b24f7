// Agent state words for the CTI server and the waiting callers of a group.
#include "services/acd_agent_state.h"

#include "accounts/account_lookup.h"
#include "accounts/caller_display.h"
#include "base/pattern.h"
#include "base/time_text.h"
#include "base/time_values.h"
#include "calls/feature_events.h"
#include "calls/registration_list.h"
#include "services/attendant_shared.h"
#include "store/row_query.h"
#include "store/table.h"
#include "store/table_catalogue.h"

bool is_group_agent(int32_t group_row, const str& name) {
    int at = str_find(name, str("@"));
    str user = at < 0 ? name : str_left(name, at);
    for (const str& pattern : split_to_list(get(acds, group_row, "all_agents"), ' '))
        if (pattern_match(user, pattern)) return true;
    return false;
}

str get_csta_agent_state(int32_t group_row, const str& name, int domain) {
    if (!is_group_agent(group_row, name)) return str("agentNull");
    int wrap_up = str_to_int(get(acds, group_row, "recover_time"));
    if (wrap_up <= 0) wrap_up = 5;
    int agent = find_account(domain, name);
    if (agent == 0) return str();
    return get_agent_state(agent, wrap_up);
}

str get_agent_state(int agent, int wrap_up_seconds) {
    if (is_dnd_blocked(agent, 0)) return str("dnd");
    if (get_valid_registrations(resolve_hot_desk_account(agent), str_empty).empty())
        return str("not registered");
    int extension = get_extension_id(agent);
    str avail = extension != 0 ? get(extensions, extension, "avail") : str();
    if (!str_is_empty(avail) &&
        time_ns_diff_seconds(time_ns_now(), time_ns_from_hex(avail)) < wrap_up_seconds)
        return str("agentWorkingAfterCall");
    if (find_row(legs, str("ext"), str_from_int(agent)) != 0) return str("agentBusy");
    return str("agentReady");
}

str_set get_waiting_callers(int group) {
    str_set callers;
    int domain = get_account_domain(group);
    for (int32_t call : select_rows(cobjs, str("iu"), str_from_int(group))) {
        str state = get(cobjs, call, "is");
        if (state != "waiting" && state != "next" && state != "init") continue;
        str text = format_caller_display(get(cobjs, call, "from"), domain, str_empty);
        if (!str_is_empty(text)) callers.insert(text);
    }
    return callers;
}
