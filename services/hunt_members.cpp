// The member calls of a hunt stage: the members that leave are cancelled,
// those that stay keep ringing, the new ones ring on their phones, their
// cell phones or through the dial plan; and the caller display they see.
#include "services/hunt_members.h"

#include "accounts/account_lookup.h"
#include "base/text_utils.h"
#include "calls/call_log.h"
#include "calls/call_objects.h"
#include "calls/call_presence.h"
#include "calls/dialplan/dialplan.h"
#include "calls/feature_events.h"
#include "calls/number_forms.h"
#include "calls/outbound/outbound_call.h"
#include "calls/registration_list.h"
#include "calls/ringing.h"
#include "link/control/writers_dialog.h"
#include "names/sip_address.h"
#include "names/uri.h"
#include "services/attendant_redirect.h"
#include "services/attendant_routing.h"
#include "services/hunt_handler.h"
#include "store/row_query.h"
#include "store/table.h"
#include "store/table_catalogue.h"

namespace {

// Moves a hunt group's call from stage to stage and builds the caller identity that the rung
// phones show. ring_stage compares the new member list with the previous one, hangs up the legs of
// members that left and rings the newcomers on registered phones, on cell phones or through the
// dial plan. The "party" cell of a leg ties the stages together: it holds the member's list entry,
// by which the next ring_stage finds the legs to cancel. When the dial plan hands the call to
// another service, the handler gives up the call object and sets no timer.
bool is(const str& text, const char* word) {
    return str_equals_cstr(text, word);
}

// The longest stage the dialog timer can hold, in seconds.
const int longest_stage_seconds = 2147483;

// The seconds of a stage's number text, at most what the dialog timer
// holds; a negative time ends the stage at once.
int stage_seconds(const str& number) {
    str digits = str_trim(number, str(" \t"));
    if (str_char_at(digits, 0) == '-') return 0;
    int64_t seconds = 0;
    for (int i = 0; i < str_length(digits); i++) {
        seconds = seconds * 10 + (str_char_at(digits, i) - '0');
        // The check sits inside the loop so that a very long digit text stops early instead of
        // overflowing. The limit comes from the later conversion to milliseconds: 2147483 * 1000 =
        // 2147483000 still fits a 32-bit int, one second more does not.
        if (seconds > longest_stage_seconds) return longest_stage_seconds;
    }
    return int(seconds);
}

str uri_user_of(const str& name_addr) {
    sip_address address(name_addr);
    return uri_user(sip_address_uri(address));
}

str with_parenthesis(const str& first, const str& second) {
    return str_format("%s (%s)", first, second);
}

}  // namespace

// Inserted texts go straight to the output and are not scanned again, so a "$" inside a caller's
// number or group name stays as it is. With 'g' = "Sales", the template "$g $$5 $x" gives "Sales
// $5 " because 'x' is not in the map.
str expand_display_template(const str& tmpl, const std::map<char, str>& values) {
    str out;
    int n = str_length(tmpl);
    for (int i = 0; i < n; i++) {
        unsigned char c = str_char_at(tmpl, i);
        if (c != '$') {
            str_append_char(out, c);
            continue;
        }
        if (i + 1 >= n) break;
        unsigned char next = str_char_at(tmpl, ++i);
        if (next == '$') {
            str_append_char(out, '$');
            continue;
        }
        auto found = values.find(char(next));
        if (found != values.end()) str_append(out, found->second);
    }
    return out;
}

// Works on two copies of the caller's address: `plain` as the call object has it, and `booked`
// after the member's address book lookup. The result can therefore differ from member to member
// for the same call, and ring_stage builds it anew for each one.
str build_member_from(int domain, int32_t call, int member, const str& group_name,
                      const str& mode) {
    str from = get(cobjs, call, "from");
    sip_address plain(from);
    sip_address booked(apply_adrbook_caller_name(domain, member, from));
    str cmc = get(cobjs, call, "cmc");
    if (is(mode, "display")) {
        sip_address_set_display(booked, with_parenthesis(group_name, sip_address_display(booked)));
        return sip_address_print(booked);
    }
    if (is(mode, "name") || is(mode, "number")) {
        uri u = sip_address_uri(plain);
        str dialable = format_number_dialable(domain, uri_user(u));
        uri_set_user(u, dialable);
        sip_address_set_uri(plain, u);
        // Without a dialable number the group name stands alone, which avoids an empty pair of
        // parentheses. Otherwise mode "number" shows, for example, "Sales (200)".
        bool alone = is(mode, "name") || str_is_empty(dialable);
        sip_address_set_display(plain, alone ? group_name : with_parenthesis(group_name, dialable));
        if (is(mode, "name")) return sip_address_print(plain);
        sip_address again(sip_address_print(plain));
        return sip_address_print(again);
    }
    if (is(mode, "cmc1") || is(mode, "cmc2")) {
        if (str_is_empty(cmc)) return sip_address_print(booked);
        if (is(mode, "cmc1")) {
            sip_address_set_display(booked, with_parenthesis(sip_address_display(booked), cmc));
            return sip_address_print(booked);
        }
        uri u = sip_address_uri(booked);
        // The display must be built before the user part is replaced, because it takes the
        // caller's number from there. Caller 200 with code 4711 becomes display "200 (4711)" with
        // user 4711.
        sip_address_set_display(booked, with_parenthesis(uri_user(u), cmc));
        uri_set_user(u, cmc);
        sip_address_set_uri(booked, u);
        return sip_address_print(booked);
    }
    if (is(mode, "id") || str_is_empty(mode)) return sip_address_print(booked);
    // Any mode text not matched above is a template: "$g: $f" for group "Sales" and caller 200
    // shows "Sales: 200". Only the display changes, the URI stays the caller's.
    std::map<char, str> values;
    values['f'] = uri_user(sip_address_uri(booked));
    values['t'] = uri_user_of(apply_adrbook_caller_name(domain, member, get(cobjs, call, "to")));
    values['g'] = group_name;
    values['c'] = cmc;
    sip_address_set_display(booked, expand_display_template(mode, values));
    return sip_address_print(booked);
}

bool hunt_handler::may_ring_member(int member) {
    if (is(get_account_setting(member, str("dnd")), "true")) return false;
    str forward = get_account_setting(member, str("cfa"));
    // A forward counts only while its own hours apply, so a member whose forwarding is outside
    // "cfa_times" still rings.
    if (!str_is_empty(forward) &&
        check_office_hours(domain, member, get_account_setting(member, str("cfa_times"))))
        return false;
    return true;
}

namespace {

// One outbound attempt for a member entry: the legs it made carry the
// entry, so that the stage change finds them all (an extension reached
// through the dial plan rings one leg per phone). The started call count
// grows by one when it started; `handed` is set when the dial plan took
// the call to another service.
int start_member_call(hunt_handler& h, const str& entry, const str& destination, bool cell,
                      int account, bool& handed) {
    // The legs are noted before the attempt because only the difference afterwards tells which
    // ones it made. Legs of other members on the same call must not be relabelled with this entry.
    row_id_set before = select_rows(legs, str("ref"), str_from_int(h.cobj));
    int32_t placed = 0;
    int result = start_outbound_call(placed, h.cobj, h.leg, h.group, destination,
                                     dialplan_first_attempt, cell);
    if (result == outbound_handed_over) {
        call_log(h.domain, LOG_APP, 5, "Hunt %s: Member %s leads to another service",
                 h.group_name(), entry);
        handed = true;
        return 0;
    }
    if (result != outbound_started) return 0;
    for (int32_t made : select_rows(legs, str("ref"), str_from_int(h.cobj))) {
        if (before.count(made)) continue;
        // A zero account means the entry was dialled as plain text, so "ext" is left as the
        // outbound call set it.
        if (account) set_cell(legs, made, "ext", str_from_int(account), false, false);
        set_cell(legs, made, "party", entry, true, false);
    }
    return 1;
}

}  // namespace

bool hunt_handler::ring_stage(const str& new_list, const str& previous_list, const str& duration,
                              const str& melody, bool release) {
    // The previous stage's timer has to go first, otherwise its "next_hunt" could end the stage
    // that is starting now.
    ctrl_post_clear_dialog_timeout(callid);
    str_set joining = split_to_set(new_list, ' ');
    str_set leaving = split_to_set(previous_list, ' ');
    // Entries in both lists are taken out of both sets, so their legs are neither hung up nor rung
    // a second time. New "200 201" after previous "201 202" leaves 200 joining and 202 leaving,
    // while 201 keeps ringing.
    for (auto it = joining.begin(); it != joining.end();) {
        auto both = leaving.find(*it);
        if (both == leaving.end()) {
            ++it;
            continue;
        }
        leaving.erase(both);
        it = joining.erase(it);
    }
    bool ringing = false;
    for (int32_t other : select_rows(legs, str("ref"), str_from_int(cobj))) {
        if (other == leg) continue;
        // The comparison is with the exact list entry stored in "party", so each leg made for a
        // member needs that cell. Other legs not yet terminated count as ringing, which keeps the
        // stage alive even if no new call starts.
        if (leaving.count(get(legs, other, "party")))
            hangup_leg(cobj, other, release ? 487 : 1487, str("Request Terminated"));
        else if (!is(get(legs, other, "state"), "terminated"))
            ringing = true;
    }
    str name = group_name();
    // This only logs; the members are rung whatever their number.
    if (joining.size() > 3)
        call_log(domain, LOG_APP, 3, "Hunt group %s wants to add %d members", name,
                 int(joining.size()));
    str mode = column("from_header");
    bool no_cells = is(column("ncf"), "true");
    str shown = get(user_alias, str_to_int(get(cobjs, cobj, "il")), "text");
    if (str_is_empty(shown)) shown = column("display");
    bool secure = is(get(legs, leg, "sec"), "true");
    str domain_text = str_from_int(domain);
    int started = 0;
    bool handed = false;
    for (const str& entry : joining) {
        // Members are accounts of the group's own domain: an address of
        // another domain of this system is never rung.
        str host = str_field(entry, 1, '@');
        // An entry without a host, or with a host that is no domain here, gives 0 and goes on to
        // the account lookup.
        int other_domain = str_is_empty(host) ? 0 : find_domain_exact(host);
        if (other_domain && other_domain != domain) {
            call_log(domain, LOG_APP, 4, "Hunt %s: Member %s belongs to another domain, skipped",
                     name, entry);
            continue;
        }
        int member = find_account(domain, entry);
        if (!member) {
            if (!str_is_empty(find_extension_by_name(domain_text, str_lower(entry))))
                call_log(domain, LOG_APP, 5,
                         "Hunt %s: Extension %s is disabled, dialling it through the dial plan",
                         name, entry);
            // An entry that is no account here, such as an outside number, is left to the dial
            // plan, which may also pass the whole call to another service.
            started += start_member_call(*this, entry, entry, false, 0, handed);
            if (handed) break;
            continue;
        }
        if (!is_extension(member)) {
            call_log(domain, LOG_APP, 5,
                     "Hunt %s: Account %s cannot be included in hunt group in domain %s", name,
                     entry, get_domain_name(domain));
            continue;
        }
        // A member who is busy or unwilling is passed over completely, cell phones included.
        if (!may_ring_member(member) || !can_take_call(member, true, false)) continue;
        str from = build_member_from(domain, cobj, member, shown, mode);
        str to = apply_adrbook_caller_name(domain, member, get(cobjs, cobj, "to"));
        // No registered phone is not the end for this member: the cell phone settings below are
        // still looked at.
        row_id_set phones = get_valid_registrations(resolve_hot_desk_account(member), str());
        if (!phones.empty()) {
            row_id_set made;
            ring_registrations(made, phones, cobj, leg, from, to, member, secure, melody, str());
            for (int32_t rung : made) {
                // `started` counts legs rather than members, so an extension with two phones adds
                // two.
                set_cell(legs, rung, "party", entry, true, false);
                started++;
            }
        }
        if (no_cells) {
            call_log(domain, LOG_APP, 8,
                     "Hunt %s: Cell phone forking is turned off. So no need to even check the "
                     "extension's cell phone settings",
                     name);
            continue;
        }
        str cell_hunt = get_account_setting(member, str("cell_hunt"));
        str user = get_account_user(member);
        // "true" adds the cell phone in any case, "unreg" only when the member has no registered
        // phone; other values leave it out.
        if (!is(cell_hunt, "true") && !(is(cell_hunt, "unreg") && phones.empty())) {
            call_log(domain, LOG_APP, 8,
                     "Hunt %s: Do not include the cell phone for member %s, regs %d", name, user,
                     int(phones.size()));
            continue;
        }
        str caller = to_global_number(domain, uri_user_of(get(cobjs, cobj, "from")));
        if (!is_cell_phone_included(member, caller)) {
            call_log(domain, LOG_APP, 8,
                     "Hunt %s: Do not call the cell phone of member %s at this time, reg %d", name,
                     user, int(phones.size()));
            continue;
        }
        int cell_calls = 0;
        // A member can have several cell numbers. Their legs all carry the same entry, so they are
        // cancelled together when the member leaves the stage.
        for (int32_t row : select_rows(cells, str("user"), str_from_int(member))) {
            cell_calls +=
                start_member_call(*this, entry, get(cells, row, "number"), true, member, handed);
            if (handed) break;
        }
        started += cell_calls;
        if (handed) break;
        if (cell_calls) update_presence(member, 0);
    }
    if (handed) {
        // The call belongs to the service the dial plan reached now.
        cobj = 0;
        return true;
    }
    call_log(domain, LOG_APP, 7, "Hunt %s: started %d calls", name, started);
    // An empty duration sets no timer, so time alone does not end such a stage. A duration of "20"
    // is posted as 20000 milliseconds.
    if (str_is_number(duration)) {
        int seconds = stage_seconds(duration);
        ctrl_post_set_dialog_timeout(callid, str_from_int(seconds * 1000), str("next_hunt"), str(),
                                     false);
    }
    // Members carried over from the previous stage are enough for true. On false the caller moves
    // on at once, and the next ring_stage clears the timer just set.
    return started > 0 || ringing;
}
