// The agents a stage chose, rung on their registered phones and, by their
// rules, their cell phones, with the caller identity of the group's mode;
// and the timers that run while they ring.
#include "accounts/account_kinds.h"
#include "accounts/account_lookup.h"
#include "base/format.h"
#include "calls/call_objects.h"
#include "calls/call_presence.h"
#include "calls/feature_events.h"
#include "calls/number_forms.h"
#include "calls/dialplan/dialplan.h"
#include "calls/outbound/outbound_call.h"
#include "calls/registration_list.h"
#include "calls/ringing.h"
#include "names/sip_address.h"
#include "names/uri.h"
#include "services/acd_call_record.h"
#include "services/attendant_routing.h"
#include "services/hunt_members.h"
#include "store/row_query.h"
#include "store/table.h"
#include "store/table_catalogue.h"

namespace {

bool is(const str& text, const char* word) {
    return str_equals_cstr(text, word);
}

}  // namespace

// The result counts agents with a valid phone registration; a cell phone leg does not raise it.
// next_stage_at enters the ringing state and arms the timers only when it is above zero.
int acd_handler::ring_agents(const std::vector<int>& agents) {
    bool secure = is(get(legs, leg, "sec"), "true");
    str melody = column("melody");
    str mode = column("from_header");
    bool no_cells = is(column("ncf"), "true");
    str shown = get(user_alias, str_to_int(get(cobjs, cobj, "il")), "text");
    if (str_is_empty(shown)) shown = column("display");
    sip_address from_party(get(cobjs, cobj, "from"));
    str caller = to_global_number(domain, uri_user(sip_address_uri(from_party)));
    int rung = 0;
    for (int member : agents) {
        // The break after detach() leaves only the loop over cell numbers, so this test ends the
        // loop over agents once the handler has no call object.
        if (cobj == 0) break;
        // Agents are accounts of the group's own domain.
        if (get_account_domain(member) != domain) {
            log(4, str_format("Agent %s belongs to another domain, skipped",
                              get_account_user(member)));
            continue;
        }
        str user = get_account_user(member);
        str from = build_member_from(domain, cobj, member, shown, mode);
        str to = apply_adrbook_caller_name(domain, member, get(cobjs, cobj, "to"));
        if (!can_take_call(member, true, false)) {
            log(8, str_format("Agent %s can not have more calls", user));
            continue;
        }
        // Phones are looked up under the account that hot desking resolves to, while settings,
        // cell numbers and legs stay with the member's own id.
        row_id_set phones = get_valid_registrations(resolve_hot_desk_account(member), str());
        if (!phones.empty()) {
            rung++;
            row_id_set made;
            ring_registrations(made, phones, cobj, leg, from, to, member, secure, melody, str());
        }
        if (no_cells) {
            log(8, str("Cell phone forking is turned off"));
            continue;
        }
        // "true" rings the cell phone beside any registered phones, "unreg" only when none was
        // found above; other text, the empty one included, leaves it out.
        str rule = get_account_setting(member, str("cell_acd"));
        if (!is(rule, "true") && !(is(rule, "unreg") && phones.empty())) {
            log(8, str_format("Do not include the cell phone for member %s, regs %d", user,
                              int(phones.size())));
            continue;
        }
        if (!is_cell_phone_included(member, caller)) {
            log(8, str_format("Do not call the cell phone of member %s at this time, regs %d", user,
                              int(phones.size())));
            continue;
        }
        bool placed = false;
        for (int32_t row : select_rows(cells, str("user"), str_from_int(member))) {
            int32_t made = 0;
            int result = start_outbound_call(made, cobj, leg, group, get(cells, row, "number"),
                                             dialplan_first_attempt, true);
            if (result == outbound_handed_over) {
                // The dial plan took the call to another local service.
                detach();
                placed = true;
                break;
            }
            if (result != outbound_started) continue;
            // base_check, in_call and logout_unanswering_agents find an agent's legs through ext,
            // so without this the cell leg would not count as the agent's.
            if (made) set_cell(legs, made, "ext", str_from_int(member), true, false);
            placed = true;
        }
        if (placed) update_presence(member, 0);
    }
    return rung;
}

// A timeout of "20" arms the "user" timer with 20000 ms and a negative one with 0; empty or
// non-numeric text arms none.
void acd_handler::arm_ringing_timers() {
    str timeout = column("timeout");
    if (str_is_number(timeout)) {
        int seconds = str_to_int(timeout);
        if (seconds < 0) seconds = 0;
        // Multiplied in 64 bits, since 3000000 seconds are already 3000000000 ms, more than a
        // 32-bit int holds.
        arm_timer("user", int64_t(seconds) * 1000);
    }
    if (!is(column("ringback"), "false")) {
        cancel_timer("mute");
        cancel_timer("prompt");
    }
}
