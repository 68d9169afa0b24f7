// Star-code dispatch: park retrieve, the caller in one's own mailbox,
// pick-up, taking over one's own trunk call and connecting to a leg are
// carried out here; every other code of the domain goes to the star-code
// class.
#include "calls/star_codes.h"

#include "accounts/account_lookup.h"
#include "calls/call_handler.h"
#include "calls/call_objects.h"
#include "calls/call_presence.h"
#include "calls/call_routing.h"
#include "calls/transfer.h"
#include "link/control/writers_dialog.h"
#include "store/row_query.h"
#include "store/table.h"
#include "store/table_catalogue.h"

star_code_hook_table star_code_hooks = {};

namespace {

// The codes the star-code class carries out, in the order they are tested.
const char* const handler_codes[] = {
    "code_park",      "code_return", "code_redial",      "code_cfr",         "code_cfaa",
    "code_cfae",      "code_cfad",   "code_cfbe",        "code_cfbd",        "code_cfne",
    "code_cfnd",      "code_bcide",  "code_bcidd",       "code_banoe",       "code_banod",
    "code_dnde",      "code_dndd",   "code_roomcleaned", "code_agent_login", "code_agent_logout",
    "code_play_recs", "code_clrvm",  "code_intercom",    "code_govm",        "code_rec",
    "code_transfer",  "code_conf",   "code_trace",       "code_vme",         "code_vmd",
    "code_barge",     "code_listen", "code_teach",       "code_white",       "code_black",
    "code_page",      "code_seize",  "code_unseize",     "code_readvm",      "code_callcell",
    "code_wakeup",    "code_credit", "code_cleanup",     "code_c2",          "code_cm",
    "code_ob",
};

str id_text(int id) {
    return str_from_int(id);
}

int32_t call_of_leg(int32_t leg) {
    return str_to_int(get(legs, leg, "ref"));
}

// The star-code class takes the call of the account.
void hand_to_star_code_class(int32_t call, int account, const str& dialled) {
    set_call_handler(call, account, str("starcode"), 0);
    new_call_request request;
    request.text = dialled;
    hand_call_to_handler(call, request);
}

bool retrieve(int32_t call, int32_t leg, int account, const str& rest, const str& dialled) {
    if (str_is_empty(rest) && account &&
        str_equals_cstr(get_account_setting(account, str("orbits")), "*")) {
        hand_to_star_code_class(call, account, dialled);
        return true;
    }
    if (str_equals_cstr(rest, "*")) {
        // A caller now leaving a message in the account's own mailbox.
        int32_t mailbox_call =
            account ? find_row(cobjs, str("iu"), id_text(account), str("type"), str("mailbox")) : 0;
        if (!mailbox_call || mailbox_call == call) return false;
        int32_t primary = get_primary_leg(mailbox_call);
        if (!leg_exists(primary)) return false;
        set_call_handler(call, account, str("starcode"), 0);
        str primary_id = get(legs, primary, "id");
        transfer_leg_to_call(mailbox_call, leg, primary);
        ctrl_post_send_reinvite(primary_id);
        return true;
    }
    if (!star_code_hooks.pickup_from_orbit) return false;
    int32_t parked = star_code_hooks.pickup_from_orbit(account, leg, rest);
    if (!parked || parked == call || !call_object_exists(parked)) return false;
    row_id_set parked_legs = select_rows(legs, str("ref"), id_text(parked));
    if (parked_legs.empty()) return false;
    int32_t first_leg = *parked_legs.begin();
    str first_id = get(legs, first_leg, "id");
    transfer_leg_to_call(parked, leg, first_leg);
    ctrl_post_send_reinvite(first_id);
    return true;
}

bool pick_up(int32_t call, int32_t leg, int account, const str& rest) {
    int32_t ringing = 0;
    if (!str_is_empty(rest)) {
        if (star_code_hooks.directed_pickup)
            ringing = star_code_hooks.directed_pickup(account, leg, rest, 1);
    } else if (star_code_hooks.undirected_pickup) {
        ringing = star_code_hooks.undirected_pickup(account, leg);
    }
    int32_t target = ringing ? call_of_leg(ringing) : 0;
    if (!target || target == call || !leg_exists(ringing)) return false;
    disconnect_other_legs(target, ringing, 1487, str("Request Terminated"));
    transfer_leg_to_call(target, leg, ringing);
    return true;
}

// The account takes over its own call that runs on a trunk.
bool take_trunk_call(int32_t call, int32_t leg, int account) {
    if (!account) return false;
    for (int32_t trunk_leg : select_rows(legs, str("ext"), id_text(account))) {
        if (trunk_leg == leg || str_is_empty(get(legs, trunk_leg, "trunk"))) continue;
        int32_t target = call_of_leg(trunk_leg);
        if (!target || target == call) continue;
        hangup_leg(target, trunk_leg, 486, str("Busy Here"));
        for (int32_t other : select_rows(legs, str("ref"), id_text(target)))
            if (other != trunk_leg) {
                transfer_leg_to_call(target, leg, other);
                return true;
            }
    }
    return false;
}

// Connects the caller with the leg whose row number follows the code.
bool connect_to_leg(int32_t call, int32_t leg, const str& rest) {
    for (int i = 0; i < str_length(rest); i++)
        if (str_char_at(rest, i) < '0' || str_char_at(rest, i) > '9') return false;
    int32_t wanted = str_to_int(rest);
    if (!leg_exists(wanted) || wanted == leg || !legs_in_same_domain(leg, wanted)) return false;
    int32_t target = call_of_leg(wanted);
    if (!call_object_exists(target) || target == call) return false;
    disconnect_other_legs(target, wanted, 1487, str("Request Terminated"));
    transfer_leg_to_call(target, leg, wanted);
    return true;
}

}  // namespace

bool begins_with_code(const str& text, const str& code) {
    return !str_is_empty(code) && str_equals(str_left(text, str_length(code)), code);
}

bool dispatch_star_code(int32_t call, int32_t leg, int account, int domain, const str& dialled) {
    if (!call_object_exists(call)) return false;
    str code = get(domains, domain, "code_retrieve");
    if (begins_with_code(dialled, code) &&
        retrieve(call, leg, account, str_from(dialled, str_length(code)), dialled))
        return true;
    code = get(domains, domain, "code_pickup");
    if (begins_with_code(dialled, code) &&
        pick_up(call, leg, account, str_from(dialled, str_length(code))))
        return true;
    code = get(domains, domain, "code_c1");
    if (!str_is_empty(code) && str_equals(dialled, code) && take_trunk_call(call, leg, account))
        return true;
    code = get(domains, domain, "code_connect");
    if (begins_with_code(dialled, code) &&
        connect_to_leg(call, leg, str_from(dialled, str_length(code))))
        return true;
    if (!is_star_code(domain, dialled)) return false;
    hand_to_star_code_class(call, account, dialled);
    if (account) {
        int32_t coline = find_row(colines, str("user"), id_text(account));
        if (coline) release_coline_user(coline);
    }
    return true;
}

bool is_star_code(int domain, const str& dialled) {
    for (const char* column : handler_codes)
        if (begins_with_code(dialled, get(domains, domain, column))) return true;
    return false;
}

bool legs_in_same_domain(int32_t leg1, int32_t leg2) {
    return str_equals(get(cobjs, call_of_leg(leg1), "domain"),
                      get(cobjs, call_of_leg(leg2), "domain"));
}
