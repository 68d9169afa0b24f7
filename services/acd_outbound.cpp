// Agent-group outbound lists: the walk over a group's `outbounds` rows and
// the call to the next pending number.
#include "services/acd_outbound.h"

#include "accounts/account_lookup.h"
#include "accounts/account_names.h"
#include "base/format.h"
#include "base/time_text.h"
#include "calls/call_log.h"
#include "calls/call_presence.h"
#include "calls/call_routing.h"
#include "calls/call_segments.h"
#include "services/acd_agents.h"
#include "store/row_query.h"
#include "store/table.h"
#include "store/table_catalogue.h"

namespace {

// Places the next call from a group's outbound list on behalf of a logged-in agent. The caller
// keeps the position in `entry`, which the walk moves past rows with status "Ok" to the number to
// dial. The result is a state word with a prompt: "obs" without one when a call was started,
// "rejecting" with the reason's prompt otherwise. mark_acd_outbound_entry later stores the outcome
// that the next walk goes by.
struct outbound_call {
    int32_t call;
    int served;
    int domain;
    void log(const str& text) const {
        call_log(domain, LOG_APP, 5, "Call %d: [ACD %s] %s", call, get_account_user(served), text);
    }
};

// Runs before the checks, so a refused call is served by the group too, and again after routing,
// so that the group is the handler whatever the routing has set.
void serve_by_group(int32_t call, int served, int group) {
    set_call_handler(call, group, str("acd"), 0);
    set_cell(cobjs, call, "ia", str_from_int(served), true, true);
}

acd_outbound_step refuse(const char* prompt) {
    return {str("rejecting"), str(prompt)};
}

}  // namespace

// `entry` is read and changed. After a started call it stays on the dialled row, so the caller can
// mark that row when the outcome is known.
acd_outbound_step acd_start_outbound_call(int32_t call, int served, int group, int agent,
                                          bool restart, int32_t& entry) {
    outbound_call h{call, served, get_account_domain(served != 0 ? served : group)};
    set_call_segment(call, str());
    serve_by_group(call, served, group);
    // Membership is tested before the list is read, so an agent outside the group learns nothing
    // about its contents.
    if (!is_agent_logged_in(agent, group)) {
        h.log(str_format("Caller %s is not logged into the agent group %s",
                         get_account_name_addr(agent, str_empty),
                         get_account_name_addr(group, str_empty)));
        return refuse("$a/ex_permission.wav");
    }
    str owner = str_from_int(group);
    int32_t first_row = find_row(outbounds, str("user"), owner);
    if (first_row == 0) {
        h.log(str_format("No numbers found in the outbound list for user %s",
                         get_account_name_addr(group, str_empty)));
        return refuse("$a/pb_ob_empty.wav");
    }
    if (restart) entry = first_row;
    // A row of another group (a stale slot) starts nothing.
    if (entry != 0 && get(outbounds, entry, "user") != owner) entry = 0;
    // Only "Ok" is passed over; a row marked "Error" still counts as pending. From the first of
    // three rows with "Ok", "Ok" and "Error", the walk stops at the third.
    while (entry != 0 && get(outbounds, entry, "status") == "Ok")
        entry = next_where_same(outbounds, entry, str("user"));
    while (entry != 0) {
        str number = get(outbounds, entry, "number");
        str dialled = normalize_phone_number(h.domain, number);
        if (str_is_empty(str_trim(number, str_whitespace))) {
            // A row without a number is passed over, so the list goes on.
            h.log(str_format("Outbound list row %d of user %s has no number, skipped", entry,
                             get_account_name_addr(group, str_empty)));
            entry = next_where_same(outbounds, entry, str("user"));
            // The row after a skipped one may be done already, so "Ok" rows are passed over again;
            // otherwise a reached number would be dialled twice.
            while (entry != 0 && get(outbounds, entry, "status") == "Ok")
                entry = next_where_same(outbounds, entry, str("user"));
            continue;
        }
        h.log(str_format("Starting the outbound call to %s, agent %s", number,
                         get_account_name_addr(agent, str_empty)));
        route_call_to_destination(agent, get_account_dial_plan(agent), call, dialled);
        serve_by_group(call, served, group);
        return {str("obs"), str()};
    }
    // No row was left to dial. After a restart the walk began at the first row, so nothing in the
    // list was pending; without one, the agent has just come to its end.
    if (restart) {
        h.log(str_format(
            "Looks like all the outbound numbers are already called successfully for user %s",
            get_account_name_addr(group, str_empty)));
        return refuse("$a/pb_ob_no_pending.wav");
    }
    h.log(str_format("Completed the outbound list for user %s",
                     get_account_name_addr(group, str_empty)));
    return refuse("$a/pb_ob_all_completed.wav");
}

void mark_acd_outbound_entry(int32_t entry, bool answered, time_ms now) {
    // The row may have been deleted during the call, and 0 means that no entry was being dialled.
    if (entry == 0 || !row_exists(outbounds, entry)) return;
    set_cell(outbounds, entry, "time", time_ms_format(now), true, true);
    set_cell(outbounds, entry, "status", str(answered ? "Ok" : "Error"), true, true);
}
