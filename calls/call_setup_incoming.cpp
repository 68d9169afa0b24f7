// The set-up of an incoming call, from the server half's GetDialogState to
// the hand-over to routing, to the dialog a Replaces header names or to the
// cell-phone menu.
#include "calls/call_setup_incoming.h"

#include "accounts/account_hooks.h"
#include "accounts/account_lookup.h"
#include "accounts/account_names.h"
#include "base/log.h"
#include "base/time_values.h"
#include "calls/call_admission.h"
#include "calls/call_handler.h"
#include "calls/call_log.h"
#include "calls/call_objects.h"
#include "calls/call_presence.h"
#include "calls/call_routing.h"
#include "calls/charging.h"
#include "calls/destination_lookup.h"
#include "calls/dialog_events.h"
#include "calls/feature_events.h"
#include "calls/number_forms.h"
#include "calls/party_addresses.h"
#include "calls/ringing.h"
#include "calls/star_codes.h"
#include "calls/transfer.h"
#include "link/control/writers_dialog.h"
#include "link/control/writers_media.h"
#include "names/char_classes.h"
#include "names/sip_address.h"
#include "store/row_files.h"
#include "store/row_query.h"
#include "store/settings_registry.h"
#include "store/table.h"
#include "store/table_catalogue.h"

// Builds one incoming call by passing a single incoming_call record through a fixed chain of
// steps, run by handle_incoming_call. A step that returns false has already posted the final
// answer, so the chain just stops. The order carries meaning: the caller's account can change
// twice on the way, by hot desking and by the trunk's `from_user`, and each step works with the
// account as it stands at that point. The dialled text is settled in the same way, by lookup,
// CO-line substitute and intercom code. Until the leg exists, refusals are addressed by Call-ID
// alone; after the hand-over starts they go through hangup_call.
incoming_call_hook_table incoming_call_hooks = {};

namespace {

str number_text(int n) {
    return str_from_int(n);
}

int leg_number(int32_t leg, const char* column) {
    return str_to_int(get(legs, leg, column));
}

bool codec_lock_setting() {
    // The slot is looked up once and kept, while the value is read on each call, so a changed
    // setting takes effect with the next call. An empty setting counts as locked; a text other
    // than "true" does not.
    static const int slot = find_setting(str("codec_lock"));
    str value = ctrl_read_registry(slot);
    return str_is_empty(value) || str_equals_cstr(value, "true");
}

// A final answer to the request; nothing has been created for it.
void reject(const dialog_request& r, int code, const char* reason) {
    // Leg 0 stands for "no leg yet"; the dialog is found by the request's Call-ID.
    ctrl_post_set_dialog_state(0, r.call_id, str(), false, false, false, str(), code, str(reason),
                               str(), false);
}

// A dialled text the routing can take: printable bytes without blanks,
// quotes, angle brackets or backslashes.
bool is_dialled_text(const str& text) {
    // An empty text passes this test, so the caller has to refuse it beforehand.
    for (int i = 0; i < str_length(text); i++) {
        unsigned char c = str_char_at(text, i);
        if (c <= ' ' || c >= 0x7F || c == '"' || c == '<' || c == '>' || c == '\\') return false;
    }
    return true;
}

// The code and reason of the trunk's `cobusy`: the first blank-separated
// field as a number (400 to 699, else 500) and the rest as the reason
// ("Line Unavailable" when empty).
void read_coline_busy(const str& cobusy, int& code, str& reason) {
    // "486 Busy Here" gives 486 and "Busy Here"; "200 OK" is out of range and gives 500 with the
    // reason "OK"; a lone "486" gives 486 with "Line Unavailable". The trim comes first because a
    // leading blank would make field 0 empty.
    str text = str_trim(cobusy, str(" "));
    code = str_to_int(str_field(text, 0, ' '));
    if (code < 400 || code > 699) code = 500;
    reason = str_trim(str_rest(text, 1, ' '), str(" "));
    if (str_is_empty(reason)) reason = str("Line Unavailable");
}

// The dial plan of the call before the trunk's `from_user` applies.
int choose_dial_plan(const dialog_request& r, int domain, int account, int trunk) {
    // The account's own plan wins over the trunk. A trunk that is not inter-office yields 0, which
    // is handed to routing as it is.
    if (account) return get_account_dial_plan(account);
    if (!trunk || !str_equals_cstr(get(trunks, trunk, "interoffice"), "true")) return 0;
    call_log(domain, LOG_GENERAL, 5, "Port %s: Received incoming call from inter-office trunk",
             r.call_id);
    int plan = str_to_int(get(trunks, trunk, "dialplan"));
    // A `dialplan` cell that names no existing row falls back to the domain's default plan.
    if (row_exists(dial_plan, plan)) return plan;
    return str_to_int(get(domains, domain, "default_dialplan"));
}

// Only one source applies, in the order account, trunk, loopback. A trunk call whose caller was
// matched to an account therefore takes the account's codecs, not the trunk's. With none of the
// three, nothing is posted.
void set_codecs(const dialog_request& r, int account, int trunk, bool loopback) {
    if (account) {
        ctrl_post_set_codecs(r.call_id, get_account_setting(account, str("codecs")),
                             codec_lock_setting(), str());
        if (str_equals_cstr(get_account_setting(account, str("pcap")), "true"))
            ctrl_post_set_pcap(r.call_id, true);
    } else if (trunk) {
        // The trunk's lock is on unless the cell reads "false", so an empty cell locks; the global
        // `codec_lock` is not consulted here.
        bool lock = !str_equals_cstr(get(trunks, trunk, "codec_lock"), "false");
        ctrl_post_set_codecs(r.call_id, get(trunks, trunk, "codecs"), lock,
                             get(trunks, trunk, "dtmf_mode"));
        if (str_equals_cstr(get(trunks, trunk, "pcap"), "true"))
            ctrl_post_set_pcap(r.call_id, true);
    } else if (loopback) {
        ctrl_post_set_codecs(r.call_id, str(), codec_lock_setting(), str());
    }
}

// The CO-line the caller's account holds: the last of its seized lines
// without a leg whose seizure has not timed out.
void mark_held_coline(int32_t call, int account) {
    if (!account) return;
    // There is no break: with several held lines each one overwrites `tp`, and the last row
    // selected stays.
    for (int32_t coline : select_rows(colines, str("user"), number_text(account))) {
        if (!str_is_empty(get(colines, coline, "leg"))) continue;
        // The hook releases a line whose seizure has timed out, so it is asked only for lines
        // without a leg; a line in use by a call must not reach it. With the hook unset, no line
        // counts as timed out.
        if (incoming_call_hooks.expire_coline && incoming_call_hooks.expire_coline(coline))
            continue;
        set_cell(cobjs, call, "tp", number_text(coline), false, false);
    }
}

// Whether a Replaces names a dialog the caller may take: 400 for a value
// that does not parse or lacks a tag, 481 when no such dialog of the
// domain exists or it is not the caller's to take; 0 with the leg found.
int check_replaces(const dialog_request& r, int domain, int account, int trunk, int32_t& replaced) {
    // Set to 0 first and filled only after all checks have passed, so a caller that gets an error
    // code never sees a leg.
    replaced = 0;
    replaces_value v;
    // A SIP dialog is identified by its Call-ID together with both tags, so a value with one tag
    // missing cannot pick out a dialog and is treated like one that does not parse.
    if (!parse_replaces(r.replaces, v) || !v.has_to_tag || !v.has_from_tag) {
        call_log(domain, LOG_SIP, 5, "Port %s: Malformed Replaces %s", r.call_id,
                 quote_string(r.replaces));
        return 400;
    }
    int32_t leg = find_replaced_leg(domain, v, 0);
    if (!leg) {
        call_log(domain, LOG_SIP, 5, "Port %s: Replaces names no call with Call-ID %s", r.call_id,
                 quote_string(v.call_id));
        return 481;
    }
    // The answer is the same 481 as for an unknown dialog; only the log tells the two cases apart.
    if (!may_take_call(leg_number(leg, "ref"), account, trunk)) {
        call_log(domain, LOG_SIP, 5, "Port %s: Replaces names a call the caller may not take",
                 r.call_id);
        return 481;
    }
    replaced = leg;
    return 0;
}

// The new call takes the place of the replaced dialog's leg L.
void replace_dialog(const dialog_request& r, int32_t call, int32_t leg, int account,
                    int32_t replaced) {
    // The replaced leg was looked up before the new call was built, so the leg and its call object
    // are tested again before they are used.
    int32_t other_call = leg_number(replaced, "ref");
    if (!leg_exists(replaced) || !call_object_exists(other_call))
        return hangup_call(call, 404, str("Not Available"));
    // A queue call has no fixed partner to join. The pickup hook chooses a leg for the group named
    // by `iu`, the other legs are dropped with 486, and the new leg is then moved to the picked
    // one. Without a hook or a picked leg the new call ends with 404.
    if (str_equals_cstr(get(cobjs, other_call, "type"), "acd")) {
        int32_t picked = 0;
        if (star_code_hooks.directed_pickup) {
            int group = str_to_int(get(cobjs, other_call, "iu"));
            picked = star_code_hooks.directed_pickup(account, leg, get_account_user(group), 1);
        }
        if (!picked) return hangup_call(call, 404, str("Not Available"));
        disconnect_other_legs(other_call, picked, 486, str("Busy Here"));
        transfer_leg_to_call(other_call, leg, picked);
        return;
    }
    // The partner is the party that remains. For a leg that is "onhold" or "alerting" it is the
    // other leg of the call; for one that is "holding" it is the named leg itself. Other states
    // leave partner at 0 and the new call ends with 404.
    str state = get(legs, replaced, "state");
    int32_t partner = 0;
    if (str_equals_cstr(state, "onhold") || str_equals_cstr(state, "alerting"))
        partner = find_other_leg(other_call, replaced);
    else if (str_equals_cstr(state, "holding"))
        partner = replaced;
    if (!partner) return hangup_call(call, 404, str("Not Available"));
    join_replaced_leg(partner, leg, true);
    // The new leg is answered by feeding a 200 for its own Call-ID into the handler for dialog
    // responses. This comes after the join, which has by then moved the leg to the partner's call
    // object.
    dialog_response answer;
    answer.call_id = r.call_id;
    answer.code = 200;
    answer.explanation = str("Ok");
    handle_dialog_response(answer);
}

// The caller reached his own extension (or an attendant) from his cell
// phone: the call-back announcement, else the cell-phone menu.
void serve_cell_phone(int32_t call, int account, int domain, sip_address& caller_party) {
    // The call-back is scheduled 10000 ms ahead, to the user part of the caller's address.
    // Meanwhile the announcement goes out with a provisional code, 180 or another ringing code, so
    // the incoming call is not answered by it.
    if (str_equals_cstr(get_account_setting(account, str("cell_callback")), "true")) {
        if (hooks.schedule_call)
            hooks.schedule_call(time_ms_now() + 10000, account, str("cell_callback"),
                                uri_user(sip_address_uri(caller_party)), 0);
        // This relies on the call object's `leg` cell, which handle_incoming_call fills before the
        // hand-over.
        int32_t leg = get_primary_leg(call);
        str id = get(legs, leg, "id");
        int code = get_ringing_code(leg);
        set_call_state(call, str("alerting"));
        ctrl_post_set_dialog_state(
            leg, id, str("$a/ex_hangup.wav space10 $a/mb_callback_number.wav"), true, false, false,
            str(), code, str(code == 180 ? "Ringing" : "Session Progress"), str(), false);
        return;
    }
    call_log(domain, LOG_APP, 7,
             "Received call from cell phone of extension %s, play cell phone options",
             get_account_address(account));
    // The handler has to be set before the request is handed in, as the domain's `code_cm` is
    // passed to it like a dialled code. hand_call_over has already made sure that the code is not
    // empty.
    set_call_handler(call, account, str("starcode"), 0);
    new_call_request request;
    request.text = get(domains, domain, "code_cm");
    request.flag = true;
    hand_call_to_handler(call, request);
}

// What the set-up of one incoming call has found so far.
struct incoming_call {
    // The request is held by reference, so the record must not outlive it.
    explicit incoming_call(dialog_request& request) : r(request) {}
    dialog_request& r;
    // Steps read the account from here and not from the request, because hot desking and the
    // trunk's `from_user` overwrite it.
    call_origin origin;
    sip_address to_address;  // the dialled address as the domain writes it
    str to_user;
    sip_address caller_party;
    str caller_shown, to_shown;  // with the names of the address book
    int plan = 0;
    // Not necessarily what the caller dialled: seize_coline may put the trunk's substitute here
    // and apply_intercom_code may put a code in front.
    str dialled;
    int destination = 0;  // the dialled account, for charging and the cell-phone test
    // 0 means that the trunk gave the call no CO-line.
    int32_t coline = 0;
    bool replaces = false;
    int32_t replaced = 0;
    int32_t call = 0;
    int32_t leg = 0;
};

bool identify_origin(incoming_call& c) {
    // Domain 0 means that the origin is unknown. The message then goes to the general log, since
    // there is no domain to log it under.
    c.origin = take_call_origin(c.r);
    if (c.origin.domain) return true;
    log_format(LOG_GENERAL, 5,
               "Port %s: Received incoming call without trunk information and user has not "
               "been found",
               c.r.call_id);
    reject(c.r, 404, "Not Found");
    return false;
}

// The phone calls as the extension that sits at it, but not for emergency
// calls or the hot-desking code itself.
void apply_hot_desking(incoming_call& c) {
    // The dialled address is built before the early return because later steps need it for calls
    // without an account too.
    int domain = c.origin.domain;
    c.to_address = make_party_address(domain, c.origin.trunk, c.r.to);
    c.to_user = uri_user(sip_address_uri(c.to_address));
    if (!c.origin.account) return;
    bool emergency = is_emergency_number(domain, format_number_dialable(domain, c.to_user));
    // A reference, so the assignment below changes the account for the steps that follow: address
    // book, dial plan, limits, codecs and routing.
    int& account = c.origin.account;
    int desk = find_hot_desk_extension(domain, get_account_user(account));
    if (desk && !emergency && str_differs(c.to_user, get(domains, domain, "code_cfr"))) {
        call_log(domain, LOG_APP, 8, "Port %s: Calling from Hot Desking extension %s", c.r.call_id,
                 get_account_user(account));
        account = desk;
    }
}

void make_party_texts(incoming_call& c) {
    // Runs after hot desking, so the address book is asked for the extension sitting at the phone,
    // but before the trunk's `from_user` applies, so that account has no influence on the names
    // shown.
    int domain = c.origin.domain, account = c.origin.account;
    c.caller_party = make_party_address(domain, c.origin.trunk, c.origin.caller);
    c.caller_shown = apply_adrbook_caller_name(domain, account, sip_address_print(c.caller_party));
    c.to_shown = apply_adrbook_caller_name(domain, account, sip_address_print(c.to_address));
}

void log_arrival(incoming_call& c) {
    int domain = c.origin.domain, account = c.origin.account, trunk = c.origin.trunk;
    // Leaves early so that the texts are not built when nobody logs them.
    if (!call_log_enabled(domain, LOG_APP, 5)) return;
    str origin;
    if (c.origin.loopback)
        origin = str(" loopback");
    else if (trunk)
        origin = str_format(" trunk %s (%d)", get(trunks, trunk, "name"), trunk);
    str account_text = account ? str_format(" extension %s", get_account_user(account)) : str();
    call_log(domain, LOG_APP, 5, "Port %s: Incoming call in domain %s on port %s%s%s", c.r.call_id,
             get_domain_name(domain), c.r.call_id, origin, account_text);
}

// The trunk's credentials for the dialog, and the account its `from_user`
// names as the caller.
void apply_trunk_settings(incoming_call& c) {
    int domain = c.origin.domain, trunk = c.origin.trunk;
    if (!trunk) return;
    // The credentials are set for the trunk's calls whether or not a `from_user` follows.
    set_trunk_dialog_credentials(c.r, c.r.trunk);
    str from_user = get(trunks, trunk, "from_user");
    int named = str_is_empty(from_user) ? 0 : find_account(domain, from_user);
    // A `from_user` that matches no account leaves the caller's account as it was; one that
    // matches replaces even an account already identified.
    if (named) {
        call_log(domain, LOG_TRUNK, 8, "Port %s: Changing the user to %s because of trunk setting",
                 c.r.call_id, from_user);
        c.origin.account = named;
    }
}

bool find_dialled_destination(incoming_call& c) {
    int domain = c.origin.domain, trunk = c.origin.trunk;
    // The destination comes from the request URI; the To address only serves as a further input to
    // the trunk's lookup.
    sip_address called(c.r.uri);
    sip_address called_party = make_party_address(domain, trunk, called);
    if (trunk) {
        int found_domain = 0;
        account_match found;
        // Only the dialled text is taken from this lookup; find_destination_account finds the
        // account from that text afterwards.
        find_call_destination(trunk, sip_address_uri(called_party), c.to_address, c.caller_party,
                              found_domain, found, c.dialled);
    } else {
        c.dialled = uri_user(sip_address_uri(called_party));
    }
    if (str_is_empty(c.dialled)) {
        call_log(domain, LOG_APP, 3, "Port %s: No destination found for the call", c.r.call_id);
        reject(c.r, 404, "Not Found");
        return false;
    }
    // This has to come before seize_coline, which pastes the text into a SIP URI.
    if (!is_dialled_text(c.dialled)) {
        call_log(domain, LOG_APP, 3, "Port %s: Dialled text %s is no number or name", c.r.call_id,
                 quote_string(c.dialled));
        reject(c.r, 404, "Not Found");
        return false;
    }
    return true;
}

void find_destination_account(incoming_call& c) {
    int domain = c.origin.domain;
    c.destination = find_account_alias(domain, c.dialled).account;
    // The emergency number wins over an extension of the same name. If the domain lists 112 and
    // also has an extension 112, destination becomes 0, so no extension is charged and no
    // cell-phone menu opens, while routing still gets the dialled text.
    if (c.destination && is_emergency_number(domain, format_number_dialable(domain, c.dialled))) {
        call_log(domain, LOG_APP, 3, "Port %s: Calling user %s conflicts with an emergency number",
                 c.r.call_id, c.dialled);
        c.destination = 0;
    }
}

// A CO-line of the trunk for the call; when all are busy the trunk's
// substitute destination, else its busy answer.
bool seize_coline(incoming_call& c) {
    int domain = c.origin.domain, trunk = c.origin.trunk;
    if (!trunk || !incoming_call_hooks.allocate_coline) return true;
    uri destination_uri;
    uri_set(destination_uri, str_format("sip:%s@%s", c.dialled, get_domain_name(domain)));
    // The hook takes both addresses by non-const reference, so it gets a copy and the request
    // keeps its own To.
    sip_address raw_to = c.r.to;
    if (incoming_call_hooks.allocate_coline(trunk, str("o"), c.coline, 0, destination_uri, raw_to))
        return true;
    str substitute = get(trunks, trunk, "codest");
    if (str_is_empty(substitute)) {
        int code = 500;
        str reason;
        read_coline_busy(get(trunks, trunk, "cobusy"), code, reason);
        // Posted directly because reject takes a fixed C string, while this reason comes from the
        // trunk's row.
        ctrl_post_set_dialog_state(0, c.r.call_id, str(), false, false, false, str(), code, reason,
                                   str(), false);
        return false;
    }
    // With a substitute the call goes on without a CO-line; the 0 discards whatever the failed
    // allocation may have left in coline.
    c.dialled = normalize_phone_number(domain, substitute);
    c.coline = 0;
    return true;
}

bool check_limits(incoming_call& c) {
    int domain = c.origin.domain, account = c.origin.account;
    // The domain's limit is tested before the extension's. As the trunk's `from_user` has been
    // applied by now, a trunk call counts against the account it names.
    if (!check_call_limits(domain, 1, c.origin.trunk != 0)) {
        call_log(domain, LOG_GENERAL, 2, "Port %s: Reject call because of too many calls in domain",
                 c.r.call_id);
        reject(c.r, 503, "Service Unavailable");
        return false;
    }
    if (account && !can_take_call(account, false, false)) {
        call_log(domain, LOG_APP, 5,
                 "Port %s: Reject call because of too many calls for extension %s", c.r.call_id,
                 get_account_user(account));
        reject(c.r, 503, "Service Unavailable");
        return false;
    }
    return true;
}

// A Replaces is decided before anything is created: it must name a dialog
// of the domain by Call-ID and both tags that the caller may take.
bool check_replaced_dialog(incoming_call& c) {
    // Without an account a Replaces is not refused but ignored, and the call is routed like an
    // ordinary one.
    c.replaces = !str_is_empty(c.r.replaces) && c.origin.account;
    if (!c.replaces) return true;
    int code = check_replaces(c.r, c.origin.domain, c.origin.account, c.origin.trunk, c.replaced);
    if (code == 400) {
        reject(c.r, 400, "Bad Request");
        return false;
    }
    if (code) {
        reject(c.r, 481, "Call/Transaction Does Not Exist");
        return false;
    }
    return true;
}

bool create_call_object(incoming_call& c) {
    int domain = c.origin.domain;
    c.call = new_row(cobjs, false);
    if (!c.call) {
        reject(c.r, 503, "Service Unavailable");
        return false;
    }
    set_cell(cobjs, c.call, "from", sip_address_print(c.caller_party), false, false);
    set_cell(cobjs, c.call, "to", sip_address_print(c.to_address), false, false);
    set_cell(cobjs, c.call, "id", c.r.sip_id, false, false);
    set_cell(cobjs, c.call, "domain", number_text(domain), false, false);
    set_cell(cobjs, c.call, "lang",
             call_language_for_number(domain, uri_user(sip_address_uri(c.caller_party))), false,
             false);
    // `clip` is "true" when the caller asked for privacy, not when the number may be shown.
    set_cell(cobjs, c.call, "clip", str(c.r.privacy ? "true" : "false"), false, false);
    call_log(domain, LOG_APP, 5, "Port %d: New call created with Call-ID %s", c.call, c.r.call_id);
    return true;
}

bool create_inbound_leg(incoming_call& c) {
    int account = c.origin.account, trunk = c.origin.trunk;
    dialog_request& r = c.r;
    c.leg = new_leg(true, r.call_id, r.sip_id, c.caller_shown, c.to_shown, c.call, trunk, false);
    if (!c.leg) {
        // The call object goes first, so that the refusal leaves no row behind.
        end_call_object(c.call);
        reject(r, 503, "Service Unavailable");
        return false;
    }
    int32_t leg = c.leg;
    str account_id = account ? number_text(account) : str();
    // Marks a caller who came in over a trunk and yet has an account.
    set_cell(legs, leg, "cell_leg", str(trunk && account ? "confirmed" : ""), false, false);
    set_cell(legs, leg, "cl", c.to_shown, false, false);
    set_cell(legs, leg, "cr", c.caller_shown, false, false);
    str trunk_text = trunk ? number_text(trunk) : str();
    // For loopback the cell holds the text "lo" even if a trunk is known, so readers of `trunk`
    // cannot take it for a number in every case.
    set_cell(legs, leg, "trunk", c.origin.loopback ? str("lo") : trunk_text, false, false);
    set_cell(legs, leg, "ext", account_id, false, false);
    // `cu` starts as the caller's account; charge_inbound_call replaces it when the trunk is
    // rated.
    set_cell(legs, leg, "cu", account_id, false, false);
    set_cell(legs, leg, "reg", r.id, false, false);
    set_cell(legs, leg, "source", r.transport, false, false);
    set_cell(legs, leg, "ftag", r.from_tag, false, false);
    set_cell(legs, leg, "ttag", r.to_tag, false, false);
    return true;
}

// A call over a rated trunk is charged from its first tick; one without a
// rate is neither charged nor refused.
void charge_inbound_call(incoming_call& c) {
    int domain = c.origin.domain, trunk = c.origin.trunk;
    if (!trunk || !incoming_call_hooks.rate_trunk_call) return;
    str upfront, period, price, rate_name;
    incoming_call_hooks.rate_trunk_call(domain, c.destination, trunk, false, c.dialled,
                                        to_global_number(domain, c.dialled), upfront, period, price,
                                        rate_name);
    // An empty period is the sign that no rate applies; the hook's result code is not looked at.
    if (str_is_empty(period)) return;
    int32_t call = c.call, leg = c.leg;
    call_log(domain, LOG_BILL, 5, "Call %d: Charge inbound call on leg %d with price %s (%ss)",
             call, leg, price, period);
    // On a rated trunk the dialled account is charged instead of the caller. With no such account
    // the cell is emptied, so the caller's number does not stay in it.
    set_cell(legs, leg, "cu", c.destination ? number_text(c.destination) : str(), false, false);
    set_cell(legs, leg, "cp", price, false, false);
    set_cell(legs, leg, "cd", period, false, false);
    set_cell(legs, leg, "rate", rate_name, false, false);
    set_cell(legs, leg, "cn", upfront, false, false);
    charge_tick(call, leg, c.r.call_id, upfront, true, true);
}

// An extension that asked for an answer without ringing reaches the
// dialled number through the domain's intercom code.
void apply_intercom_code(incoming_call& c) {
    int domain = c.origin.domain;
    // Applies only to calls from an extension that did not come over a trunk.
    if (!c.r.alert_info || c.origin.trunk || !c.origin.account) return;
    str code = get(domains, domain, "code_intercom");
    if (!str_is_empty(code)) {
        // With the code "*90" and the dialled text "41" the call is routed to "*9041". The
        // destination account was looked up earlier and still belongs to "41".
        c.dialled = code + c.dialled;
        call_log(domain, LOG_APP, 6, "Call %d: Changing the destination to %s", c.call, c.dialled);
    } else {
        call_log(domain, LOG_APP, 6,
                 "Call %d: intercom star code is not set on domain %s or dialing a "
                 "non-extension destination",
                 c.call, get_domain_name(domain));
    }
}

// To the dialog a Replaces names, to the cell-phone menu of a caller who
// reached his own line from his cell phone, else to routing.
void hand_call_over(incoming_call& c) {
    int domain = c.origin.domain, account = c.origin.account;
    if (c.replaces) return replace_dialog(c.r, c.call, c.leg, account, c.replaced);
    // With no caller account and no dialled account both are 0 and own_line is true, so the test
    // of account in the next condition is needed to keep such calls out of the menu.
    bool own_line = c.destination == account || (c.destination && is_attendant(c.destination));
    // The trunk is required as well: an extension that dials itself from its own phone goes to
    // routing.
    if (account && c.origin.trunk && own_line &&
        !str_equals_cstr(get_account_setting(account, str("no_vpa")), "true") &&
        !str_is_empty(get(domains, domain, "code_cm")))
        return serve_cell_phone(c.call, account, domain, c.caller_party);
    route_call_to_destination(account, c.plan, c.call, c.dialled);
}

}  // namespace

bool is_emergency_number(int domain, const str& number) {
    str numbers = get(domains, domain, "e911");
    for (int i = 0;; i++) {
        str field = str_field(numbers, i, ' ');
        // An empty field is either a doubled blank or the end of the list. In "911  112" field 1
        // is empty but text remains, so the search goes on to "112"; after that nothing remains
        // and the answer is false. An empty number never matches.
        if (str_is_empty(field)) {
            if (str_is_empty(str_rest(numbers, i, ' '))) return false;
            continue;
        }
        if (str_equals(field, number)) return true;
    }
}

void set_trunk_dialog_credentials(const dialog_request& r, const str& trunk_text) {
    int trunk = str_to_int(trunk_text);
    if (!trunk) return;
    str user = get(trunks, trunk, "reg_user");
    if (str_is_empty(user)) user = get(trunks, trunk, "reg_account");
    ctrl_post_set_dialog_credentials(r.call_id, user, get(trunks, trunk, "reg_pass"));
}

void attach_coline_to_leg(int32_t coline, int32_t leg) {
    if (!row_exists(colines, coline)) return;
    // Clearing `user` ends the seizure by a user, so mark_held_coline no longer finds the line
    // under that account; from here on the `leg` cell shows who holds it.
    set_cell(colines, coline, "user", str(), false, false);
    set_cell(colines, coline, "ts", str(), false, false);
    set_cell(colines, coline, "leg", number_text(leg), true, false);
    // A CO-line's account is the `users` row of type "colines" whose `id` is the line's row
    // number.
    int32_t account = find_row(users, str("id"), number_text(coline), str("type"), str("colines"));
    if (account) update_presence(account, 0);
}

void join_replaced_leg(int32_t partner, int32_t leg, bool answer) {
    int32_t call = leg_number(partner, "ref");
    // Read now because the leg's `ref` is overwritten below. If both legs are already in one call
    // nothing is done; otherwise the loop would hang up the very leg that is to join.
    int32_t old_call = leg_number(leg, "ref");
    if (call == old_call || !call_object_exists(call) || !leg_exists(leg)) return;
    // The replaced dialog and whoever else rings in the call leave; the
    // partner stays and becomes the call's primary leg.
    for (int32_t other : select_rows(legs, str("ref"), number_text(call)))
        if (other != partner) hangup_leg(call, other, 486, str("Busy Here"));
    // The primary leg may have been one of those just hung up, so the call object is pointed at
    // the partner.
    if (get_primary_leg(call) != partner)
        set_cell(cobjs, call, "leg", number_text(partner), true, false);
    // The leg is moved before its old call is hung up at the end; the other way round it would
    // still belong to that call and be ended with it.
    set_cell(legs, leg, "ref", number_text(call), true, false);
    connect_legs(get(legs, partner, "id"), get(legs, leg, "id"), answer);
    set_leg_state(partner, str("connected"));
    // The old call object has lost its leg to the partner's call and is no longer needed. It is
    // tested first, since it may be gone by now.
    if (call_object_exists(old_call)) hangup_call(old_call, 486, str("Busy Here"));
}

void handle_incoming_call(dialog_request& r) {
    incoming_call c(r);
    if (!identify_origin(c)) return;
    apply_hot_desking(c);
    make_party_texts(c);
    log_arrival(c);
    // Chosen before apply_trunk_settings, so an account named by `from_user` sets the limits and
    // codecs but not the dial plan.
    c.plan = choose_dial_plan(r, c.origin.domain, c.origin.account, c.origin.trunk);
    apply_trunk_settings(c);
    if (!find_dialled_destination(c)) return;
    find_destination_account(c);
    if (!seize_coline(c)) return;
    if (!check_limits(c)) return;
    if (!check_replaced_dialog(c)) return;
    if (!create_call_object(c)) return;
    if (!create_inbound_leg(c)) return;
    charge_inbound_call(c);
    // Makes the new leg the primary one; the hand-over depends on it.
    set_cell(cobjs, c.call, "leg", number_text(c.leg), false, false);
    set_call_state(c.call, str("idle"));
    apply_intercom_code(c);
    set_codecs(r, c.origin.account, c.origin.trunk, c.origin.loopback);
    // A line given by the trunk is bound to the leg; otherwise a line the caller seized beforehand
    // is noted on the call object.
    if (c.coline)
        attach_coline_to_leg(c.coline, c.leg);
    else
        mark_held_coline(c.call, c.origin.account);
    // Charging, presence and hooks have run since the rows were created and may have ended the
    // call, so both are tested before they are written and handed over.
    if (!call_object_exists(c.call) || !leg_exists(c.leg)) return;
    write_row(legs, c.leg, true);
    write_row(cobjs, c.call, true);
    hand_call_over(c);
}
