// Call pickup: finding the ringing call that a user takes to his own phone,
// by the account named or among his pickup accounts or his domain.
#include "accounts/account_lookup.h"
#include "base/text_utils.h"
#include "base/time_text.h"
#include "calls/call_log.h"
#include "calls/call_objects.h"
#include "calls/registrar_decisions.h"
#include "link/control/writers_dialog.h"
#include "link/control/writers_media.h"
#include "services/attendant_handler.h"
#include "services/orbit_handler.h"
#include "store/row_query.h"
#include "store/table.h"
#include "store/table_catalogue.h"

namespace {

bool is(const str& text, const char* word) {
    return str_equals_cstr(text, word);
}

int32_t primary_leg(int32_t call) {
    return str_to_int(get(cobjs, call, "leg"));
}

// The agent group's call to take: ringing, else next, else the one waiting
// longest by whole seconds (of one second the higher id).
int32_t acd_call(const row_id_set& calls, int picker, bool check_group) {
    for (const char* state : {"ringing", "next"})
        for (int32_t call : calls)
            if (is(get(cobjs, call, "is"), state) &&
                (!check_group || may_pick_up(str_to_int(get(cobjs, call, "iu")), picker)))
                return call;
    int32_t best = 0;
    time_ms best_second = 0;
    for (int32_t call : calls) {
        if (!is(get(cobjs, call, "is"), "waiting")) continue;
        if (check_group && !may_pick_up(str_to_int(get(cobjs, call, "iu")), picker)) continue;
        time_ms second = time_ms_parse(get(cobjs, call, "ss")) / 1000;
        if (!best || second <= best_second) {
            best = call;
            best_second = second;
        }
    }
    return best;
}

}  // namespace

bool may_pick_up(int account, int picker) {
    int domain = account ? get_account_domain(account) : 0;
    if (domain && domain != get_account_domain(picker)) return false;
    return may_watch_dialog(account, picker);
}

int32_t directed_pickup(int picker, int32_t skip_leg, const str& name, int log) {
    int domain = get_account_domain(picker);
    int target = find_account(domain, name);
    if (!may_pick_up(target, picker)) {
        call_log(domain, LOG_APP, 7, "User %s has not permission to pick up a call from %s",
                 get_account_user(picker), name);
        return 0;
    }
    str type = target ? get(users, target, "type") : str();
    str id = str_from_int(target);
    if (is(type, "extensions")) {
        for (int32_t leg : select_rows(legs, str("ext"), id)) {
            if (leg == skip_leg) continue;
            int32_t call = str_to_int(get(legs, leg, "ref"));
            // An agent's phone ringing for a queued call: the caller is taken.
            if (is(get(cobjs, call, "type"), "acd")) {
                if (leg != primary_leg(call) && is(get(cobjs, call, "is"), "ringing") &&
                    !is(get(legs, leg, "state"), "terminated") &&
                    may_pick_up(str_to_int(get(cobjs, call, "iu")), picker))
                    return primary_leg(call);
                continue;
            }
            if (!is(get(cobjs, call, "type"), "attendant") ||
                !is_attendant_ringing_state(get(cobjs, call, "is")))
                continue;
            str start = get(cobjs, call, "ss");
            int64_t diff = int64_t(time_ms_now()) - int64_t(time_ms_parse(start));
            call_log(domain, LOG_APP, 8, "Call %d start time value %s, diff from now %d ms", call,
                     start, int(diff));
            if (diff > 999) return primary_leg(call);
            call_log(domain, LOG_APP, 4,
                     "Ignoring directed pickup request for call leg because the difference of %d "
                     "is too short",
                     int(diff));
        }
        return 0;
    }
    row_id_set served = target ? select_rows(cobjs, str("iu"), id) : row_id_set();
    if (is(type, "hunts")) {
        for (int32_t call : served)
            if (!is(get(cobjs, call, "is"), "connected")) return primary_leg(call);
        return 0;
    }
    if (is(type, "acds")) {
        int32_t call = acd_call(served, picker, false);
        return call ? primary_leg(call) : 0;
    }
    if (is(type, "ivrnodes")) return served.empty() ? 0 : primary_leg(*served.begin());
    if (log)
        call_log(domain, LOG_APP, 7, "Cannot perform directed pick up for account %s with type %s",
                 name, type);
    return 0;
}

int32_t undirected_pickup(int picker, int32_t skip_leg) {
    int domain = get_account_domain(picker);
    str list = get_account_setting(picker, str("pickups"));
    if (!str_is_empty(str_trim(list, str(" \t\r\n")))) {
        for (const str& name : split_to_list(list, ' '))
            if (int32_t leg = directed_pickup(picker, skip_leg, name, 0)) return leg;
        call_log(domain, LOG_APP, 7, "Undirected call pickup failed");
        return 0;
    }
    row_id_set calls = select_rows(cobjs, str("domain"), str_from_int(domain));
    for (int32_t call : calls)
        if (is(get(cobjs, call, "type"), "hunt") && !is(get(cobjs, call, "is"), "connected") &&
            may_pick_up(str_to_int(get(cobjs, call, "iu")), picker))
            return primary_leg(call);
    for (int32_t call : calls) {
        if (!is(get(cobjs, call, "type"), "attendant") ||
            !is_attendant_ringing_state(get(cobjs, call, "is")))
            continue;
        int caller = str_to_int(get(legs, primary_leg(call), "ext"));
        if (may_pick_up(caller, picker)) return primary_leg(call);
    }
    row_id_set acd_calls;
    for (int32_t call : calls)
        if (is(get(cobjs, call, "type"), "acd")) acd_calls.insert(call);
    if (int32_t call = acd_call(acd_calls, picker, true)) return primary_leg(call);
    call_log(domain, LOG_APP, 7, "Undirected call pickup failed");
    return 0;
}

bool intercept_call(int32_t target_leg, int32_t intercepting_leg, const str& mode) {
    int32_t call = str_to_int(get(legs, target_leg, "ref"));
    row_id_set call_legs = select_rows(legs, str("ref"), str_from_int(call));
    if (call_legs.size() != 2 || !call_legs.count(target_leg)) {
        call_log(get_call_domain(call), LOG_APP, 5,
                 "Cannot intercept call because there are %d call legs", int(call_legs.size()));
        return false;
    }
    int32_t other = *call_legs.begin() == target_leg ? *call_legs.rbegin() : *call_legs.begin();
    str g = get(legs, target_leg, "id"), o = get(legs, other, "id");
    str i = get(legs, intercepting_leg, "id");
    set_cell(legs, intercepting_leg, "tap", mode, true, false);
    bool barge = is(mode, "barge");
    ctrl_post_set_dialog_state(intercepting_leg, i, str(barge ? "$m/dingdong.wav" : ""), false,
                               false, false, str(), 200, str("Ok"), str(), false);
    if (barge) {
        ctrl_post_set_playfile(g, str("$m/dingdong.wav"), true, false, str());
        ctrl_post_set_playfile(o, str("$m/dingdong.wav"), true, false, str());
        ctrl_post_change_rtp_dest(i, g);
        ctrl_post_change_rtp_dest(i, o);
        ctrl_post_change_rtp_dest(g, i);
        ctrl_post_change_rtp_dest(o, i);
    } else if (is(mode, "teach")) {
        ctrl_post_change_rtp_dest(i, g);
        ctrl_post_change_rtp_dest(g, i);
        ctrl_post_change_rtp_dest(o, i);
    } else {
        // The listener only hears: nothing of its own media is sent on.
        ctrl_post_set_listener(g, i, str());
        set_cell(legs, intercepting_leg, "listener", str_from_int(target_leg), true, false);
    }
    return true;
}
