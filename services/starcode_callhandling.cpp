// The call-handling star codes: conference of all the extension's calls,
// transfer of the call on hold to a number or to the cell phone, and the
// bridge of two parked calls.
#include "services/starcode_callhandling.h"

#include <set>

#include "accounts/account_lookup.h"
#include "base/format.h"
#include "calls/call_log.h"
#include "calls/call_objects.h"
#include "calls/call_presence.h"
#include "calls/call_routing.h"
#include "calls/call_segments.h"
#include "calls/transfer.h"
#include "link/control/writers_dialog.h"
#include "link/control/writers_media.h"
#include "services/orbit_handler.h"
#include "services/starcode_handler.h"
#include "store/row_query.h"
#include "store/table.h"
#include "store/table_catalogue.h"

call_handling_hook_table call_handling_hooks;

namespace {

bool is(const str& text, const char* word) {
    return str_equals_cstr(text, word);
}

bool is_open_room(int account) {
    return is(get(users, account, "type"), "conferences") &&
           is(get(conferences, str_to_int(get(users, account, "id")), "type"), "open");
}

// The room named, or without a name the domain's first open room.
int find_open_room(int domain, const str& name) {
    if (!str_is_empty(name)) {
        int room = find_account(domain, name);
        return room && is_open_room(room) ? room : 0;
    }
    for (int room : select_active_accounts2(str("domain"), str_from_int(domain), str("type"),
                                            str("conferences")))
        if (is_open_room(room)) return room;
    return 0;
}

// The leg stays as the call's primary leg; every other leg is dropped.
void keep_only(int32_t call, int32_t leg) {
    set_cell(cobjs, call, "leg", str_from_int(leg), true, false);
    disconnect_other_legs(call, leg, 486, str("Busy Here"));
}

// What a transfer may be routed to: an account of the domain or a number
// a phone can dial.
bool is_transfer_destination(int domain, const str& number) {
    if (find_account(domain, number)) return true;
    int start = str_char_at(number, 0) == '+' ? 1 : 0;
    if (str_length(number) <= start) return false;
    for (int i = start; i < str_length(number); i++) {
        char c = char(str_char_at(number, i));
        if (!((c >= '0' && c <= '9') || c == '*' || c == '#')) return false;
    }
    return true;
}

// The party of the account's call on hold goes on to the destination as if
// the account had dialled it; the empty word when that call has nobody
// left to move.
str move_held_party(starcode_handler& h, int32_t held, const str& destination) {
    int32_t call = str_to_int(get(legs, held, "ref"));
    int32_t other = find_other_leg(call, held);
    if (!other) return str();
    keep_only(call, other);
    route_call_to_destination(h.account, get_account_dial_plan(h.account), call, destination);
    return str("trans");
}

}  // namespace

str conference_code(starcode_handler& h, const str& room_name) {
    int room = find_open_room(h.domain, room_name);
    if (!room) {
        call_log(h.domain, LOG_APP, 5, "Conference: No suitable conference room found");
        return str("unavail");
    }
    row_id_set mine = select_rows(legs, str("ext"), str_from_int(h.account));
    if (mine.empty()) {
        call_log(h.domain, LOG_APP, 5, "Conference: No calls found");
        return str("unavail");
    }
    if (!call_handling_hooks.join_without_pin) {
        call_log(h.domain, LOG_APP, 5, "Conference: Room %s cannot be joined",
                 get_account_user(room));
        return str("unavail");
    }
    std::set<int32_t> joined;
    for (int32_t leg : mine) {
        int32_t call = str_to_int(get(legs, leg, "ref"));
        if (leg == h.leg || call == h.cobj || !call_object_exists(call)) continue;
        // Two legs of the extension in one call: the call joins once.
        if (!joined.insert(call).second) continue;
        // A call with nobody else in it stays as it is.
        int32_t other = find_other_leg(call, leg);
        if (!other) continue;
        set_call_segment(h.cobj, str());
        keep_only(call, other);
        str other_id = get(legs, other, "id");
        ctrl_post_set_dialog_state(other, other_id, str(), false, false, false, str(), 200,
                                   str("Ok"), str(), false);
        ctrl_post_set_moh_file(other_id, str(), 0, -512);
        set_call_handler(call, room, str("conference"), 0);
        call_handling_hooks.join_without_pin(call, room, h.account);
    }
    set_call_segment(h.cobj, str());
    int32_t own = h.cobj;
    set_call_handler(own, room, str("conference"), 0);
    // The room owns the call from here on.
    h.cobj = 0;
    call_handling_hooks.join_without_pin(own, room, h.account);
    return str("trans");
}

str transfer_code(starcode_handler& h, const str& destination) {
    if (str_is_empty(destination)) {
        call_log(h.domain, LOG_APP, 5, "Transfer: No destination behind the code");
        return str("unavail");
    }
    int32_t held = find_held_leg(h.account, h.leg);
    if (!held) return str("unavail");
    str number = normalize_phone_number(h.domain, destination);
    if (!is_transfer_destination(h.domain, number)) {
        call_log(h.domain, LOG_APP, 5, "Transfer: Destination %s refused", destination);
        return str("unavail");
    }
    return move_held_party(h, held, number);
}

str cell_phone_transfer_code(starcode_handler& h) {
    str code = get(domains, h.domain, "code_callcell");
    if (str_is_empty(get_account_setting(h.account, str("cell_dis"))) || str_is_empty(code))
        return str("unavail");
    int32_t held = find_held_leg(h.account, h.leg);
    if (!held || !str_is_empty(get(legs, held, "trunk"))) return str("unavail");
    str result = move_held_party(h, held, code + get_account_user(h.account));
    return str_is_empty(result) ? str("unavail") : result;
}

bool bridge_parked_calls(int account, int32_t a, int32_t b) {
    int32_t leg_a = get_primary_leg(a), leg_b = get_primary_leg(b);
    if (!leg_a || !leg_b || !leg_exists(leg_a) || !leg_exists(leg_b)) return false;
    set_call_handler(a, account, str("starcode"), 0);
    transfer_leg_to_call(b, leg_a, leg_b);
    return true;
}
