// Transfers: legs moved between call objects, REFERs carried out (park,
// blind transfer, attended transfer with Replaces), and the call commands
// of the browser client.
#include "calls/transfer.h"

#include <vector>

#include "accounts/account_hooks.h"
#include "accounts/account_lookup.h"
#include "base/log.h"
#include "calls/call_log.h"
#include "calls/call_objects.h"
#include "calls/call_routing.h"
#include "calls/call_segments.h"
#include "calls/dialog_events.h"
#include "link/control/ctrl_dispatch.h"
#include "link/control/writers_dialog.h"
#include "link/control/writers_media.h"
#include "names/call_ids.h"
#include "names/char_classes.h"
#include "names/sip_address.h"
#include "store/row_files.h"
#include "store/row_query.h"
#include "store/table.h"
#include "store/table_catalogue.h"

transfer_hook_table transfer_hooks = {};

namespace {

const str blank_set(" \t\r\n");

str number_text(int n) {
    return str_from_int(n);
}

int leg_number(int32_t leg, const char* column) {
    return str_to_int(get(legs, leg, column));
}

bool is_terminated(int32_t leg) {
    return str_equals_cstr(get(legs, leg, "state"), "terminated");
}

void answer(const refer_request& r, int code, const char* explanation) {
    ctrl_post_refer_response(r.call_id, r.cseq, code, str(explanation));
}

// The party a leg talks to: the caller of an inbound leg, the called party
// of an outbound one.
str remote_party(int32_t leg) {
    bool inbound = str_equals_cstr(get(legs, leg, "inbound"), "true");
    return get(legs, leg, inbound ? "from" : "to");
}

// A new call object with every cell of the original.
int32_t copy_call_object(int32_t original) {
    int32_t copy = new_row(cobjs, false);
    if (!copy) return 0;
    for (const str& column : column_names(cobjs))
        set_cell(cobjs, copy, column, get(cobjs, original, column), false, false);
    return copy;
}

void attended_transfer(const refer_request& r, int32_t leg, int32_t call, int domain,
                       const str& raw_replaces) {
    replaces_value v;
    // A REFER from a phone names the dialog completely; the transfers the
    // system builds itself carry the Call-ID alone.
    if (!parse_replaces(raw_replaces, v) ||
        (r.cseq != 0 && !(v.has_to_tag && v.has_from_tag))) {
        call_log(domain, LOG_SIP, 5, "Replaces: malformed value %s", quote_string(raw_replaces));
        return answer(r, 400, "Bad Request");
    }
    int32_t replaced = find_replaced_leg(domain, v, leg);
    int32_t target_call = replaced ? leg_number(replaced, "ref") : 0;
    if (!replaced || target_call == call) {
        call_log(domain, LOG_SIP, 5, "Replaces: Call-ID %s not found", v.call_id);
        return answer(r, 481, "Call/Transaction Does Not Exist");
    }
    int account = leg_number(leg, "ext"), trunk = leg_number(leg, "trunk");
    if (!may_take_call(target_call, account, trunk)) {
        call_log(domain, LOG_SIP, 5, "Replaces: Call-ID %s is not a call of the transferor",
                 v.call_id);
        return answer(r, 481, "Call/Transaction Does Not Exist");
    }
    int32_t transferee = find_other_leg(call, leg);
    if (!transferee) {
        log_format(LOG_APP, 4, "REFER without existing call");
        return answer(r, 603, "Decline");
    }
    int32_t target = find_other_leg(target_call, replaced);
    str first_from = get(cobjs, call, "from");
    str replaced_id = get(legs, replaced, "id"), transferee_id = get(legs, transferee, "id");
    answer(r, 202, "Accepted");
    ctrl_post_move_ivr(replaced_id, transferee_id);
    str cdr_key = get(legs, replaced, "cid");
    set_cell(cobjs, target_call, "cdrid", cdr_key, true, false);
    set_cell(cobjs, call, "cdrid", cdr_key, true, false);
    hangup_leg(target_call, replaced, 486, str("Busy Here"));
    str target_call_text = number_text(target_call);
    set_cell(legs, transferee, "ref", target_call_text, true, false);
    if (get_primary_leg(target_call) == replaced)
        set_cell(cobjs, target_call, "leg", number_text(transferee), true, false);
    hangup_call(call, 486, str("Busy Here"));
    if (!target) return;
    str target_id = get(legs, target, "id");
    str state = get(legs, target, "state");
    if (str_equals_cstr(state, "onhold") || str_equals_cstr(state, "connected")) {
        ctrl_post_set_moh_file(target_id, str(), 0, -512);
        set_leg_state(target, str("connected"));
        int32_t joined = copy_call_object(target_call);
        if (joined) {
            // The joined call is a call of its own: its record must not
            // share the key of the two calls it ends, or it is never written.
            set_cell(cobjs, joined, "cdrid", make_call_id(), false, false);
            set_cell(cobjs, joined, "leg", number_text(target), true, false);
            set_cell(cobjs, target_call, "leg", str(), true, false);
            set_cell(legs, target, "ref", number_text(joined), true, false);
            set_cell(legs, transferee, "ref", number_text(joined), true, false);
            ctrl_post_connect_calls(target_id, transferee_id);
            hangup_call(target_call, 486, str("Busy Here"));
            ctrl_post_set_dialog_cid(target_id, first_from);
        }
    }
    ctrl_post_send_reinvite(target_id);
    set_leg_state(transferee, str("connected"));
}

void blind_transfer(const refer_request& r, int32_t leg, int32_t call, int domain, uri& target) {
    int32_t other = find_other_leg(call, leg);
    if (!other) {
        log_format(LOG_APP, 4, "REFER without existing call");
        return answer(r, 603, "Decline");
    }
    int account = leg_number(leg, "ext"), trunk = leg_number(leg, "trunk");
    str dialled = uri_user(target);
    str park_code = get(domains, domain, "code_park");
    if (!str_is_empty(park_code)) {
        int named = find_account(domain, dialled);
        bool orbit = named && is_orbit(named);
        if (orbit || str_equals(str_left(dialled, str_length(park_code)), park_code)) {
            str orbit_text = orbit ? dialled : str_from(dialled, str_length(park_code));
            int parked = transfer_hooks.park_on_orbit
                             ? transfer_hooks.park_on_orbit(account, 0, orbit_text)
                             : 0;
            if (parked) return answer(r, 202, "Accepted");
            call_log(domain, LOG_APP, 5, "Failed to park the call on %s", orbit_text);
            return answer(r, 404, "Not Found");
        }
    }
    int destination = find_account(domain, dialled);
    if (account && destination &&
        !hooks.has_permission(destination, account, str("pcall"), true))
        return answer(r, 403, "Forbidden");
    // The account the call is routed for: the transferor, or for a trunk
    // that allows redirects the account the other leg is charged to.
    int routed_for = account;
    if (!account) {
        int charged = leg_number(other, "cu");
        if (!trunk) {
            call_log(domain, LOG_APP, 5, "REFER from leg %d without extension or trunk", leg);
            return answer(r, 603, "Decline");
        }
        if (!str_equals_cstr(get(trunks, trunk, "redirect"), "true") || !charged) {
            call_log(str_to_int(get(trunks, trunk, "domain")), LOG_APP, 5,
                     "REFER without a valid extension is not accepted on trunk %d %d", trunk,
                     charged);
            return answer(r, 403, "Forbidden");
        }
        routed_for = charged;
    }
    answer(r, 202, "Accepted");
    hangup_leg(call, leg, 486, str("Busy Here"));
    set_cell(cobjs, call, "leg", number_text(other), true, false);
    call_log(domain, LOG_APP, 5, "Redirecting call to %s", dialled);
    route_call_to_destination(routed_for, get_account_dial_plan(routed_for), call, dialled);
    if (account && call_object_exists(call) &&
        str_equals_cstr(get(cobjs, call, "type"), "attendant") &&
        transfer_hooks.attendant_on_refer)
        transfer_hooks.attendant_on_refer(call, account);
}

// The lowest leg with the SIP Call-ID; 0 when none.
int32_t leg_by_sip_call_id(const str& call_id) {
    if (str_is_empty(call_id)) return 0;
    row_id_set found = select_rows(legs, str("cid"), call_id);
    return found.empty() ? 0 : *found.begin();
}

// The dialog tags of a leg as its row holds them (empty when not known):
// this system's own tag and the phone's. The From tag is ours on a leg we
// placed, the phone's on a leg it placed.
void leg_tags(int32_t leg, str& local, str& remote) {
    bool inbound = str_equals_cstr(get(legs, leg, "inbound"), "true");
    local = get(legs, leg, inbound ? "ttag" : "ftag");
    remote = get(legs, leg, inbound ? "ftag" : "ttag");
}

// A tag the Replaces names must be the leg's (a leg whose tag is not known
// matches no tag).
bool tag_matches(bool named, const str& named_tag, const str& leg_tag) {
    return !named || (!str_is_empty(leg_tag) && str_equals(leg_tag, named_tag));
}

}  // namespace

// False for a value that is no Replaces: an empty Call-ID, a blank or
// control byte inside it, a tag parameter without a value.
bool parse_replaces(const str& raw, replaces_value& out) {
    str value = raw;
    if (!uri_unescape(value)) return false;
    if (first_control_byte(str_data(value), str_length(value), true) >= 0) return false;
    out.call_id = str_trim(str_field(value, 0, ';'), blank_set);
    if (str_is_empty(out.call_id)) return false;
    for (int i = 0; i < str_length(out.call_id); i++)
        if (char_in_set(str_char_at(out.call_id, i), blank_set)) return false;
    for (int n = 1;; n++) {
        str param = str_trim(str_field(value, n, ';'), blank_set);
        if (str_is_empty(param)) {
            if (str_is_empty(str_rest(value, n, ';'))) break;
            continue;
        }
        str name = str_lower(str_trim(str_field(param, 0, '='), blank_set));
        str tag = str_trim(str_rest(param, 1, '='), blank_set);
        bool to = str_equals_cstr(name, "to-tag"), from = str_equals_cstr(name, "from-tag");
        if (!to && !from) continue;
        if (str_is_empty(tag) || (to ? out.has_to_tag : out.has_from_tag)) return false;
        (to ? out.to_tag : out.from_tag) = tag;
        (to ? out.has_to_tag : out.has_from_tag) = true;
    }
    return true;
}

// The dialog the Replaces names: a live leg of the domain with that SIP
// Call-ID whose row holds the tags the value names (to-tag: this system's
// side of the dialog, from-tag: the phone's).
int32_t find_replaced_leg(int domain, const replaces_value& v, int32_t refer_leg) {
    str domain_text = number_text(domain);
    for (int32_t leg : select_rows(legs, str("cid"), v.call_id)) {
        if (leg == refer_leg || is_terminated(leg)) continue;
        int32_t call = leg_number(leg, "ref");
        if (!call_object_exists(call) || str_differs(get(cobjs, call, "domain"), domain_text))
            continue;
        str local, remote;
        leg_tags(leg, local, remote);
        if (!tag_matches(v.has_to_tag, v.to_tag, local)) continue;
        if (!tag_matches(v.has_from_tag, v.from_tag, remote)) continue;
        return leg;
    }
    return 0;
}

// Whether the transferor may take the call: he has a leg in it (a trunk
// caller: a leg on the same trunk), or the barge or the pickup permission
// for an account of it.
bool may_take_call(int32_t call, int account, int trunk) {
    std::vector<int> accounts;
    for (int32_t leg : select_rows(legs, str("ref"), number_text(call))) {
        int owner = leg_number(leg, "ext");
        if (account && owner == account) return true;
        if (!account && trunk && leg_number(leg, "trunk") == trunk) return true;
        if (owner) accounts.push_back(owner);
    }
    int serving = str_to_int(get(cobjs, call, "iu"));
    if (serving) accounts.push_back(serving);
    if (!account) return false;
    for (int other : accounts) {
        if (other == account) return true;
        if (hooks.has_permission && hooks.has_permission(account, other, str("barge"), false))
            return true;
        if (transfer_hooks.may_pick_up && transfer_hooks.may_pick_up(other, account)) return true;
    }
    return false;
}

void transfer_leg_to_call(int32_t target, int32_t moving, int32_t other) {
    if (!call_object_exists(target) || !leg_exists(moving) || !leg_exists(other) ||
        moving == other || leg_number(other, "ref") != target) {
        call_log(get_call_domain(target), LOG_APP, 4,
                 "Port %d: Leg %d cannot join leg %d of this call", target, moving, other);
        return;
    }
    str moving_id = get(legs, moving, "id"), other_id = get(legs, other, "id");
    int32_t old_call = leg_number(moving, "ref");
    str type = get(cobjs, target, "type");
    if (!str_equals_cstr(type, "hunt") && !str_equals_cstr(type, "acd")) {
        ctrl_post_clear_dialog_timeout(other_id);
        disconnect_other_legs(target, other, 486, str("Busy Here"));
        if (transfer_hooks.make_attendant_call) transfer_hooks.make_attendant_call(target, other);
    }
    set_cell(legs, moving, "ref", number_text(target), true, false);
    ctrl_post_set_dialog_cid(moving_id, remote_party(other));
    ctrl_post_set_dialog_cid(other_id, remote_party(moving));
    connect_legs(other_id, moving_id, true);
    set_leg_state(other, str("connected"));
    // The answer is made up here, not received: the leg's signalling source
    // is what its own requests came from, and stays so.
    str source = get(legs, moving, "source");
    dialog_response r;
    r.call_id = moving_id;
    r.code = 200;
    r.redirect = source;
    handle_dialog_response(r);
    if (leg_exists(moving) && str_equals(get(legs, moving, "id"), moving_id) &&
        str_differs(get(legs, moving, "source"), source))
        set_cell(legs, moving, "source", source, true, false);
    if (old_call != target && call_object_exists(old_call))
        hangup_call(old_call, 486, str("Busy Here"));
}

void handle_dialog_refer(const refer_request& r) {
    int32_t leg = find_leg_by_dialog_id(r.call_id);
    int32_t call = leg ? leg_number(leg, "ref") : 0;
    if (!leg || !call_object_exists(call) || is_terminated(leg)) {
        log_format(LOG_SIP, 1, "Refer: Call %s not found", r.call_id);
        return answer(r, 481, "Call/Transaction Does Not Exist");
    }
    int domain = get_call_domain(call);
    const char* d = str_data(r.refer_to);
    int n = str_length(r.refer_to);
    bool name_addr = n > 0 && d[n - 1] == '>';
    uri target;
    bool well_formed = name_addr ? name_addr_well_formed(d, n)
                                 : n > 0 && uri_text_well_formed(d, n, true, true);
    if (well_formed) {
        if (name_addr) {
            sip_address address(r.refer_to);
            target = sip_address_uri(address);
        } else {
            target = uri(r.refer_to);
        }
        well_formed = !uri_is_malformed(target);
    }
    str replaces = well_formed ? uri_get_header(target, "Replaces") : str();
    if (well_formed && str_is_empty(replaces) && str_is_empty(uri_user(target)))
        well_formed = false;
    if (!well_formed) {
        call_log(domain, LOG_SIP, 5, "Refer: unusable Refer-To %s", quote_string(r.refer_to));
        return answer(r, 400, "Bad Request");
    }
    uri_clear_headers(target);
    if (!str_is_empty(replaces))
        attended_transfer(r, leg, call, domain, replaces);
    else
        blind_transfer(r, leg, call, domain, target);
}

void redirect_call_to(int32_t call, int32_t remaining, int domain, const str& destination) {
    set_cell(cobjs, call, "leg", number_text(remaining), true, false);
    disconnect_other_legs(call, remaining, 486, str("Busy Here"));
    str number = normalize_phone_number(domain, destination);
    int routed_for = leg_number(remaining, "ext");
    route_call_to_destination(routed_for, get_account_dial_plan(routed_for), call, number);
}

void websocket_make_call(const str& account, const str& destination) {
    // The call is the session's own: whatever address the browser names,
    // it rings the phones of the account that is logged in.
    int account_id = str_to_int(account);
    if (!account_id || !row_exists(users, account_id) || str_is_empty(destination) ||
        !transfer_hooks.start_click_to_dial)
        return;
    transfer_hooks.start_click_to_dial(account_id, get_account_user(account_id), destination);
}

void websocket_blind_transfer(const str& account, const str& call_id, const str&,
                              const str& destination) {
    int account_id = str_to_int(account);
    int32_t leg = leg_by_sip_call_id(call_id);
    if (!account_id || !leg || str_is_empty(destination)) return;
    // Only a party of the call may hand it on.
    if (!find_call_leg_by_account(account, leg, false)) return;
    int32_t other = find_call_leg_by_account(account, leg, true);
    if (!other) return;
    int32_t call = leg_number(leg, "ref");
    if (!call_object_exists(call)) return;
    redirect_call_to(call, other, get_account_domain(account_id), destination);
}

void websocket_toggle_hold(const str& account, const str& call_id) {
    int32_t leg = leg_by_sip_call_id(call_id);
    if (!leg) return;
    int32_t own = find_call_leg_by_account(account, leg, false);
    if (!own) return;
    bool holding = str_equals_cstr(get(legs, own, "state"), "holding");
    ctrl_post_send_notify_talk(get(legs, own, "id"), str(holding ? "talk" : "hold"));
}

void websocket_attended_transfer(const str& account, const str& replaced_call_id,
                                 const str& referred_by, const str& target,
                                 const str& primary_call_id) {
    int32_t leg = leg_by_sip_call_id(primary_call_id);
    if (!leg || str_is_empty(replaced_call_id)) return;
    int32_t own = find_call_leg_by_account(account, leg, false);
    if (!own) return;
    refer_request r;
    r.call_id = get(legs, own, "id");
    r.referred_by = referred_by;
    r.refer_to =
        str_format("%s;user=phone?Replaces=%s", target, uri_escape(replaced_call_id, header_chars));
    handle_dialog_refer(r);
}

void websocket_clear_call(const str& call_id) {
    int32_t leg = leg_by_sip_call_id(call_id);
    int32_t call = leg ? leg_number(leg, "ref") : 0;
    if (call_object_exists(call)) hangup_call_via_handler(call);
}
