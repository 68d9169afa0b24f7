// Key state of watched accounts: extensions, CO-lines, agent and hunt
// groups, service flags, park orbits and the keys of the phone's own
// settings (do not disturb, forwarding, cell phone, agent log-in, mailbox).
#include "calls/buttons/button_state.h"

#include "accounts/account_hooks.h"
#include "accounts/account_lookup.h"
#include "accounts/caller_display.h"
#include "accounts/languages.h"
#include "base/format.h"
#include "calls/call_log.h"
#include "calls/call_routing.h"
#include "calls/feature_events.h"
#include "calls/outbound/outbound_call.h"
#include "calls/presence_state.h"
#include "calls/registration_list.h"
#include "names/sip_address.h"
#include "store/row_query.h"
#include "store/settings_registry.h"
#include "store/table.h"
#include "store/table_catalogue.h"

// Starts with null pointers, so every use has to test the pointer before calling through it.
button_hook_table button_hooks = {};

namespace {

str id_text(int id) {
    return str_from_int(id);
}

str address_user(const str& address) {
    if (str_is_empty(address)) return str();
    sip_address a(address);
    return uri_user(sip_address_uri(a));
}

// Gives the account's row in the table of its own type (`colines`, `acds`, `srvflags`), which is a
// different number from its users row. The caller must know the type already.
int typed_row(int account) {
    return str_to_int(get(users, account, "id"));
}

str domain_code(int domain, const char* code) {
    return get(domains, domain, code);
}

bool setting_is_true(const char* name) {
    return str_equals_cstr(ctrl_read_registry(find_setting(str(name))), "true");
}

// A word of the interface in the account's web language; the entry itself
// while no dictionary answers.
str key_label(const char* file, const char* entry, int account) {
    str label;
    if (hooks.translate)
        label = hooks.translate(str(file), str(entry), get_account_web_language(account));
    return str_is_empty(label) ? str(entry) : label;
}

// The blank is added only when both parts are present: "Ann" and "Lee" give "Ann Lee", while
// either one alone is returned as it is.
str display_text(int account) {
    str first = get_account_setting(account, str("first_name"));
    str display = get_account_setting(account, str("display_name"));
    if (str_is_empty(first)) return display;
    if (str_is_empty(display)) return first;
    return first + str(" ") + display;
}

// An agent or hunt group's call that the key shows: the caller and, for a
// ringing or held one, the connect code of its primary leg.
void group_call_state(int32_t call, int domain, const char* lamp, bool with_code,
                      button_record& r) {
    // The code carries the leg from the call's own "leg" cell. It comes first but touches only the
    // action and number, so the fields set below do not depend on it.
    if (with_code) get_connect_code(domain, str_to_int(get(cobjs, call, "leg")), r);
    r.i = address_user(get(cobjs, call, "from"));
    r.b = str("in");
    r.c = str(lamp);
}

// Scans the calls that are in the group and shows one of them: a ringing call first, then the one
// waiting longest, then a connected one. With none, just the kind and label are set and the lamp
// field stays as it was.
void acd_state(int account, int domain, button_record& r) {
    r.x = str("queue");
    r.l = get_account_user(account);
    int32_t ringing = 0, connected = 0, waiting = 0;
    unsigned waiting_since = 0;
    for (int32_t call : select_rows(cobjs, str("iu"), id_text(account))) {
        if (!str_equals_cstr(get(cobjs, call, "type"), "acd")) continue;
        str state = get(cobjs, call, "is");
        if (str_equals_cstr(state, "ringing") || str_equals_cstr(state, "next")) {
            ringing = call;
            // Nothing outranks a ringing call, so the rest of the scan could not change the
            // result.
            break;
        }
        if (str_equals_cstr(state, "connected")) {
            if (!connected) connected = call;
        } else if (str_equals_cstr(state, "waiting") || str_equals_cstr(state, "init")) {
            unsigned since = str_to_unsigned(get(cobjs, call, "ss"));
            // The smallest "ss" wins: with 50 met first and 30 later, the call with 30 is shown.
            // The !waiting test lets the first one in, since waiting_since starts at 0 and no
            // unsigned number is below that.
            if (!waiting || since < waiting_since) {
                waiting = call;
                waiting_since = since;
            }
        }
    }
    // Only a ringing call gets a connect code; a waiting or connected one shows its lamp and
    // caller without a number to press.
    if (ringing)
        group_call_state(ringing, domain, "pickup", true, r);
    else if (waiting)
        group_call_state(waiting, domain, "park", false, r);
    else if (connected)
        group_call_state(connected, domain, "on", false, r);
}

// Works like acd_state with other ranks: ringing, then held, then active. Among several held or
// several active calls the last one met is shown, where acd_state keeps the first connected one.
void hunt_state(int account, int domain, button_record& r) {
    r.x = str("group");
    r.l = get_account_user(account);
    int32_t ringing = 0, held = 0, active = 0;
    for (int32_t call : select_rows(cobjs, str("iu"), id_text(account))) {
        if (!str_equals_cstr(get(cobjs, call, "type"), "hunt")) continue;
        // A hunt call whose "is" cell is anything but "connected" counts as ringing, and that ends
        // the scan.
        if (!str_equals_cstr(get(cobjs, call, "is"), "connected")) {
            ringing = call;
            break;
        }
        if (str_equals_cstr(get(cobjs, call, "state"), "onhold"))
            held = call;
        else
            active = call;
    }
    if (ringing)
        group_call_state(ringing, domain, "pickup", true, r);
    else if (held)
        group_call_state(held, domain, "hold", true, r);
    else if (active)
        group_call_state(active, domain, "on", false, r);
}

// State of a CO-line watched as an account. Unlike line_button_state it offers no seize or release
// action, and an idle line shows just its kind and name.
void line_account_state(int account, int domain, button_record& r) {
    r.x = str("line");
    int32_t leg = str_to_int(get(colines, typed_row(account), "leg"));
    if (leg) {
        int32_t call = str_to_int(get(legs, leg, "ref"));
        // Takes the state from the call, whereas line_button_state passes the state of the leg.
        call_button_state(call, leg, domain, get(cobjs, call, "state"), r);
        // For an "extcall" the other party is the called address and the direction is out; for
        // other call types it is the caller, and in.
        if (str_equals_cstr(get(cobjs, call, "type"), "extcall")) {
            r.i = address_user(get(cobjs, call, "to"));
            r.b = str("out");
        } else {
            r.i = address_user(get(cobjs, call, "from"));
            r.b = str("in");
        }
    }
    r.l = get_account_user(account);
}

// Builds the record in layers: do not disturb or an external call first, then the extension's own
// legs over that, then the long form's extra fields. A later layer overwrites what an earlier one
// set, so the order matters.
void extension_state(int account, int domain, button_record& r, bool long_form) {
    str user = get_account_user(account);
    bool dnd = str_equals_cstr(get_account_setting(account, str("dnd")), "true");
    // Lights the lamp even without a leg. Neither idle branch below touches the lamp, so this "on"
    // survives until a ringing or held leg replaces it.
    if (!str_is_empty(get_external_call(account)) || dnd) {
        r.c = str("on");
        r.n = user;
    }
    r.x = str("ext");
    int32_t ringing = 0, held = 0, busy = 0;
    // Remembers one leg for each of the three conditions, the last one met. Ringing is shown
    // before held and held before busy, so an extension with a call on hold and a new one alerting
    // shows "pickup".
    for (int32_t leg : select_rows(legs, str("ext"), id_text(account))) {
        str state = get(legs, leg, "state");
        if (str_equals_cstr(state, "alerting"))
            ringing = leg;
        else if (str_equals_cstr(state, "onhold"))
            held = leg;
        else if (str_equals_cstr(state, "ringback") || str_equals_cstr(state, "holding") ||
                 str_equals_cstr(state, "connected"))
            busy = leg;
    }
    if (ringing) {
        r.c = str("pickup");
        // Pickup needs the leg in the call's "leg" cell, not the extension's own alerting leg. The
        // row is checked because the cell may be empty or name a leg that is gone; the lamp and
        // the party are set in either case.
        int32_t primary = str_to_int(get(cobjs, str_to_int(get(legs, ringing, "ref")), "leg"));
        if (primary && row_exists(legs, primary)) get_connect_code(domain, primary, r);
        get_leg_party(ringing, r);
    } else if (held) {
        r.c = str("hold");
        // A held call is taken back through the extension's own leg, so the code carries that leg
        // itself.
        get_connect_code(domain, held, r);
        get_leg_party(held, r);
    } else if (busy) {
        r.c = str("on");
        // Without this setting a busy key gets no action here. Its number may still be filled from
        // the do-not-disturb step above.
        if (setting_is_true("button_speed_on_busy")) {
            r.a = str("invite");
            r.n = user;
        }
    } else if (setting_is_true("button_speed_on_idle")) {
        r.a = str("invite");
        r.n = user;
    }
    r.l = user;
    // The short form ends here, so its status words, messages, display name and forwarding stay
    // untouched.
    if (!long_form) return;
    if (dnd) r.s = str("dnd");
    // Reachability is asked of the account that hot desking resolves to, not of the watched
    // account directly. With do not disturb also on, the status words become "dnd offline".
    if (get_valid_registrations(resolve_hot_desk_account(account), str()).empty())
        r.s = str_is_empty(r.s) ? str("offline") : r.s + str(" offline");
    // Keeps the part before the first blank: an indicator of "2/5 (0/0)" gives "2/5".
    r.m = str_field(get_account_setting(account, str("vm_indicator")), 0, ' ');
    r.d = display_text(account);
    str always = get_account_setting(account, str("cfa"));
    str on_busy = get_account_setting(account, str("cfb"));
    // Forwarding of all calls hides forwarding on busy: with "cfa" 200 and "cfb" 300 the field
    // reads "always 200", and "busy 300" appears only once "cfa" is empty.
    if (!str_is_empty(always))
        r.f = str("always ") + always;
    else if (!str_is_empty(on_busy))
        r.f = str("busy ") + on_busy;
}

}  // namespace

// With the code "*87" and leg 1234 the number is "*871234". A domain without the code leaves
// action and number as they were, so a key can show "pickup" or "hold" without a way to act on it.
void get_connect_code(int domain, int32_t leg, button_record& r) {
    str code = domain_code(domain, "code_connect");
    if (str_is_empty(code)) {
        call_log(domain, LOG_APP, 7, "No code for connect available");
        return;
    }
    r.a = str("invite");
    r.n = code + str_from_int(leg);
}

void get_leg_party(int32_t leg, button_record& r) {
    r.i = address_user(get(legs, leg, "to"));
    r.b = str(str_equals_cstr(get(legs, leg, "inbound"), "true") ? "in" : "out");
}

// Sorts a state into "pickup", "hold" or "on"; a state it does not know counts as "on". The leg
// matters for the hold states alone.
void call_button_state(int32_t call, int32_t leg, int domain, const str& state, button_record& r) {
    if (str_equals_cstr(state, "alerting") || str_equals_cstr(state, "ringback") ||
        str_equals_cstr(state, "idle")) {
        // An "extcall" that is still being set up shows as busy and gets no connect code; other
        // calls in these states can be picked up.
        if (str_equals_cstr(get(cobjs, call, "type"), "extcall")) {
            r.c = str("on");
        } else {
            r.c = str("pickup");
            // Uses the call's own "leg" cell and not the leg parameter, in contrast to the hold
            // branch.
            get_connect_code(domain, str_to_int(get(cobjs, call, "leg")), r);
        }
    } else if (str_equals_cstr(state, "onhold") || str_equals_cstr(state, "holding")) {
        r.c = str("hold");
        get_connect_code(domain, leg, r);
    } else {
        r.c = str("on");
    }
}

// Chooses the reader by account type. The long form has an effect on extensions only, and an
// account of 0 or less leaves the record as it was.
void get_button_state(int account, button_record& r, bool long_form) {
    if (account <= 0) return;
    int domain = get_account_domain(account);
    str type = get(users, account, "type");
    if (str_equals_cstr(type, "srvflags")) {
        // Set here because flag_button_state does not fill the kind itself.
        r.x = str("flag");
        flag_button_state(account, r);
    } else if (str_equals_cstr(type, "colines")) {
        line_account_state(account, domain, r);
    } else if (str_equals_cstr(type, "acds")) {
        acd_state(account, domain, r);
    } else if (str_equals_cstr(type, "hunts")) {
        hunt_state(account, domain, r);
    } else if (str_equals_cstr(type, "extensions")) {
        extension_state(account, domain, r, long_form);
    } else {
        // Other account types show one call, the last of the set; an account without calls gets no
        // fields.
        row_id_set calls = select_rows(cobjs, str("iu"), id_text(account));
        if (!calls.empty()) {
            int32_t call = *calls.rbegin();
            call_button_state(call, 0, domain, get(cobjs, call, "state"), r);
        }
    }
}

// Three cases in order: a line with a leg shows its call, a seized line offers release, a free one
// offers seizure. A key whose `user` is no CO-line leaves the record empty-handed.
void line_button_state(int32_t button, button_record& r) {
    int line = str_to_int(get(buttons, button, "user"));
    if (line <= 0 || !str_equals_cstr(get(users, line, "type"), "colines")) return;
    int32_t row = typed_row(line);
    int32_t leg = str_to_int(get(colines, row, "leg"));
    str name = get_account_user(line);
    if (leg) {
        int domain = get_account_domain(line);
        int32_t call = str_to_int(get(legs, leg, "ref"));
        call_button_state(call, leg, domain, get(legs, leg, "state"), r);
        bool inbound = str_equals_cstr(get(legs, leg, "inbound"), "true");
        // The label is the outside party: the "from" address on an inbound leg, the "to" address
        // on an outbound one.
        r.l = get_dialable_address(get(legs, leg, inbound ? "from" : "to"), domain);
        return;
    }
    // The holder is tested first, so expire_coline is asked about seized lines only. When it
    // answers true the line counts as free and the key offers to seize it.
    bool seized = str_to_int(get(colines, row, "user")) != 0 && !expire_coline(row);
    // The seize and release codes come from the domain of the key's list, found through the key's
    // "profile" cell, while the call branch above uses the line's own domain.
    int list_domain = str_to_int(get(button_lists, str_to_int(get(buttons, button, "profile")),
                                     "domain"));
    if (seized) {
        r.n = domain_code(list_domain, "code_unseize") + name;
        r.a = str("release");
        r.c = str("on");
    } else {
        // With the code "*75" and a line "co1" the number is "*75co1"; handle_button_message
        // strips the code again and looks the line up by the rest.
        r.n = domain_code(list_domain, "code_seize") + name;
        r.a = str("seize");
    }
    r.l = str_format("(%s)", name);
}

// Serves agent groups as well as service flags. For a group the lamp is on while its "agents" cell
// is empty, and no number or action is given.
void flag_button_state(int account, button_record& r) {
    if (account <= 0) return;
    if (str_equals_cstr(get(users, account, "type"), "acds")) {
        if (str_is_empty(get(acds, typed_row(account), "agents"))) r.c = str("on");
        r.l = get(acds, typed_row(account), "display");
        return;
    }
    // Without the hook, or with an answer other than "true", the lamp field is left alone and not
    // set to "off".
    if (hooks.get_service_flag_state &&
        str_equals_cstr(hooks.get_service_flag_state(account), "true"))
        r.c = str("on");
    r.n = get_account_user(account);
    r.a = str("invite");
    r.l = get(srvflags, typed_row(account), "display");
}

// An occupied orbit offers the retrieve code, an empty one the park code, each followed by the
// orbit's name: "*86" and "70" give "*8670". If the domain lacks the code, the label and any lamp
// are still shown.
void park_button_state(int orbit, button_record& r) {
    if (orbit <= 0) return;
    str user = get_account_user(orbit);
    int domain = get_account_domain(orbit);
    r.l = user;
    if (!select_rows(cobjs, str("iu"), id_text(orbit)).empty()) {
        r.c = str("park");
        str retrieve = domain_code(domain, "code_retrieve");
        if (!str_is_empty(retrieve)) {
            r.a = str("invite");
            r.n = retrieve + user;
        }
        return;
    }
    str park = domain_code(domain, "code_park");
    if (!str_is_empty(park)) {
        r.a = str("invite");
        r.n = park + user;
    }
}

void mwi_button_state(int account, button_record& r) {
    if (account <= 0 || !is_extension(account)) return;
    str indicator = get_account_setting(account, str("vm_indicator"));
    r.x = str("mwi");
    r.l = indicator;
    // The number before the first slash decides: "2/5 (0/0)" reads as 2 and lights the lamp, "0/5
    // (0/0)" reads as 0 and gives "off".
    r.c = str(str_to_int(str_field(indicator, 0, '/')) != 0 ? "on" : "off");
    r.n = domain_code(get_account_domain(account), "mb_prefix") + get_account_user(account);
    r.d = display_text(account);
    r.a = str("invite");
}

// The number is the code for the opposite of the present state, so pressing the key switches it.
// handle_button_message accepts these codes only as the whole text, so nothing may be appended to
// them.
void dnd_button_state(int account, button_record& r) {
    if (account <= 0) return;
    int domain = get_account_domain(account);
    if (str_equals_cstr(get_account_setting(account, str("dnd")), "true")) {
        r.c = str("on");
        r.n = domain_code(domain, "code_dndd");
    } else {
        r.n = domain_code(domain, "code_dnde");
    }
    r.l = key_label("", "dnd", account);
    r.a = str("message");
}

void redirect_button_state(int account, const str& target, button_record& r) {
    if (account <= 0) return;
    int domain = get_account_domain(account);
    str forward = get_account_setting(account, str("cfa"));
    if (!str_is_empty(forward)) {
        // The lamp is lit only for this key's own target, but any forwarding makes the press a
        // clearing one. With forwarding to 300 and a key for 200, the lamp stays unset and the
        // first press clears; the next one sends the forward code with 200.
        if (forward == target) r.c = str("on");
        r.n = domain_code(domain, "code_cfad");
    } else {
        r.n = domain_code(domain, "code_cfae") + target;
    }
    r.l = key_label("", "redirect", account);
    r.a = str("message");
}

void cell_button_state(int account, button_record& r) {
    if (account <= 0) return;
    r.l = key_label("buttons", "cell", account);
    row_id_set own = select_rows(legs, str("ext"), id_text(account));
    // Without a leg the key shows just its label, with no lamp, number or action.
    if (own.empty()) return;
    bool over_trunk = false;
    // One leg over a trunk is enough to treat the call as running on the cell phone; the three
    // fields below must all follow this same flag.
    for (int32_t leg : own)
        if (!str_is_empty(get(legs, leg, "trunk"))) over_trunk = true;
    int domain = get_account_domain(account);
    r.c = str(over_trunk ? "park" : "on");
    r.n = domain_code(domain, over_trunk ? "code_c1" : "code_c2");
    r.o = str(over_trunk ? "local" : "remote");
}

// Group 0 goes to a different hook, which returns a group the agent is logged into or 0. An unset
// hook answers as not logged in.
bool is_agent_in_group(int account, int group) {
    if (group) return button_hooks.is_agent_logged_in && button_hooks.is_agent_logged_in(account, group);
    return call_routing_hooks.find_logged_in_acd && call_routing_hooks.find_logged_in_acd(account) != 0;
}

// A group that is 0 or no agent group turns the key into one for all groups, whose number is the
// bare code. For a real group its name follows the code, which is the form switch_agent takes
// apart.
void login_button_state(int account, int group, button_record& r) {
    int domain = get_account_domain(account);
    if (group && is_acd(group)) {
        str name = get_account_user(group);
        if (is_agent_in_group(account, group)) {
            r.c = str("on");
            r.n = domain_code(domain, "code_agent_logout") + name;
        } else {
            r.c = str("off");
            r.n = domain_code(domain, "code_agent_login") + name;
        }
    } else if (is_agent_in_group(account, 0)) {
        r.c = str("on");
        r.n = domain_code(domain, "code_agent_logout");
    } else {
        r.c = str("off");
        r.n = domain_code(domain, "code_agent_login");
    }
    r.l = key_label("", "login", account);
    r.a = str("invite");
}
