// The attendant's connection of its caller to the target account: an
// extension is rung after its own checks (own mailbox, forwarding, DND,
// registrations, call limit, address book, anonymous callers); any other
// account type takes the call through its own class.
#include <algorithm>
#include <vector>

#include "accounts/account_kinds.h"
#include "accounts/account_lookup.h"
#include "accounts/account_names.h"
#include "accounts/account_settings.h"
#include "accounts/languages.h"
#include "base/text_utils.h"
#include "calls/call_handler.h"
#include "calls/call_log.h"
#include "calls/call_objects.h"
#include "calls/call_presence.h"
#include "calls/call_routing.h"
#include "calls/feature_events.h"
#include "calls/number_forms.h"
#include "calls/registration_list.h"
#include "calls/ringing.h"
#include "link/control/writers_media.h"
#include "services/attendant_handler.h"
#include "services/attendant_keys.h"
#include "services/attendant_offers.h"
#include "services/attendant_redirect.h"
#include "services/attendant_routing.h"
#include "services/attendant_shared.h"
#include "names/sip_address.h"
#include "names/uri.h"
#include "store/row_query.h"
#include "store/table.h"
#include "store/table_catalogue.h"

namespace {

str id_text(int id) {
    return str_from_int(id);
}

// The ringtone hooks are optional; an unset one gives an empty melody.
str ringtone(str (*tone)()) {
    return tone ? tone() : str();
}

// The handler word of each account type other than extensions, and the
// entry its class takes the call with.
struct type_handler {
    // Compared with the type column of the target's users row. A new account type needs a row here
    // for connect_to_account to hand its calls on.
    const char* type;
    const char* word;
    new_call_entry entry;
};
const type_handler type_handlers[] = {
    {"attendants", "attendant", new_call_entry::plain},
    {"callingcards", "extcall", new_call_entry::dial},
    {"hunts", "hunt", new_call_entry::plain},
    {"conferences", "conference", new_call_entry::plain},
    {"orbits", "orbit", new_call_entry::plain},
    {"hoots", "hoot", new_call_entry::plain},
    {"acds", "acd", new_call_entry::plain},
    {"srvflags", "srvflag", new_call_entry::plain},
    {"ivrnodes", "ivrnode", new_call_entry::plain},
};

// Call-backs pending between the two extensions are void once they call.
void drop_autocallbacks(int a, int b) {
    // Covers one direction only, rows with a as "tuser" and b as "fuser"; the caller runs it twice
    // with the two swapped.
    for (int32_t row : select_rows(autocallback, str("tuser"), id_text(a), str("fuser"), id_text(b)))
        delete_row(autocallback, row);
}

}  // namespace

// The To of the legs that ring the target: the dialled alias in its
// dialable form when the call came in on one, else the target's name.
str ringing_to(int domain, int target, int alias) {
    uri u;
    uri_set_scheme(u, str("sip"));
    uri_set_host(u, get_domain_name(domain));
    str display;
    if (alias) {
        // The alias row supplies both number and display name; if its text is empty, the account's
        // display name stands in.
        uri_set_user(u, format_number_dialable(domain, get(user_alias, alias, "name")));
        display = get(user_alias, alias, "text");
        if (str_is_empty(display)) display = get_account_display_name(target);
    } else {
        uri_set_user(u, get_account_user(target));
        display = get_account_display_name(target);
    }
    sip_address address(u);
    sip_address_set_display(address, display);
    return sip_address_print(address);
}

// Works as a chain of checks in which the first that applies decides the call and returns: missing
// target, other account type, own mailbox, DND, forwarding, registrations, call limit, black list,
// anonymous caller. Only a call that passes them all gets timers and rings, so moving a check
// changes which outcome wins.
void attendant_handler::connect_to_account() {
    stop_fax_detection();
    ctrl_post_set_moh_file(leg_call_id, str(), 0, -512);
    if (!target) {
        enter_state(str("not_existing"));
        return;
    }
    str type = get(users, target, "type");
    if (type != "extensions") {
        if (is_canonical_domain(domain))
            set_cell(cobjs, call, "to", get_account_name_addr(target, str()), true, false);
        // The member is cleared before the new handler runs, so this object no longer refers to a
        // call that now belongs to another; handed carries the number on.
        int32_t handed = call;
        call = 0;
        for (const type_handler& h : type_handlers) {
            if (type != h.type) continue;
            set_call_handler(handed, target, str(h.word), 0);
            if (h.entry == new_call_entry::plain && type == "attendants") {
                // An attendant target starts over in a new handler on the same call, so nothing of
                // this object's state carries into it.
                attendant_handler fresh(handed, 0);
                fresh.start(str(), true);
            } else {
                new_call_request request;
                request.entry = h.entry;
                hand_call_to_handler(handed, request);
            }
            break;
        }
        return;
    }

    // The extension road.
    set_cell(cobjs, call, "dialplan", id_text(get_account_dial_plan(target)), true, false);
    set_cell(legs, leg, "pic", expand_pre_placeholders(get_account_setting(target, str("picture"))),
             true, false);
    int calling = str_to_int(get(legs, leg, "ext"));
    // An extension that calls itself, such as 101 dialling 101, reaches its mailbox unless the
    // domain turns this off. Standing before DND and forwarding, it works whatever those are set
    // to.
    if (!str_equals_cstr(get(domains, domain, "mailbox_call"), "false") && target == calling) {
        set_call_handler(call, target, str("mailbox"), 0);
        send_to_mailbox(str("unconditional"), 0);
        return;
    }
    set_cell(cobjs, call, "ia", id_text(target), true, false);

    str forward;
    // Outside the hours set for it the number stays empty, and the call is then treated as if no
    // forwarding on no answer were set.
    if (check_office_hours(domain, target, get_account_setting(target, str("cfn_times"))))
        forward = normalize_phone_number(domain, get_account_setting(target, str("cfn")));
    int mailbox_timeout = get_mailbox_timeout(target);
    // The same timeout goes to exactly one of the two timers. With 20 and a forwarding number, the
    // extension timer gets 20 and the no-answer timer none; without a number it is the other way
    // round.
    int extension_timeout = str_is_empty(forward) ? no_ring_timer : get_no_answer_timeout(target);
    int no_answer_timeout = str_is_empty(forward) ? get_no_answer_timeout(target) : no_ring_timer;

    // Comes before unconditional forwarding, so a target with DND on takes the busy path and isn't
    // forwarded.
    if (is_dnd_blocked(target, calling)) {
        on_extension_busy();
        return;
    }
    str forward_all = normalize_phone_number(domain, get_account_setting(target, str("cfa")));
    // A number that leads back to the caller's own extension is ignored, and the target rings
    // instead.
    if (!str_is_empty(forward_all) && !is_calling_extension(forward_all) &&
        check_office_hours(domain, target, get_account_setting(target, str("cfa_times")))) {
        redirect_to_number(forward_all, str("unconditional"));
        return;
    }

    std::vector<int32_t> cell_rows;
    str cell_time;
    bool with_cells = find_included_cell_phones(call, domain, target, cell_rows, cell_time);
    int cell_delay = str_to_int(cell_time);
    // Registrations, and later the melody, come from the account this resolves to; forwarding,
    // address book and anonymous policy are still read from the target.
    int ring_account = resolve_hot_desk_account(target);
    row_id_set ring_set = get_valid_registrations(ring_account, str());
    // With no phone registered, the out-of-service number is tried first. Without one the
    // extension is unavailable, unless it has cell phones, in which case the call goes on with an
    // empty ring_set.
    if (ring_set.empty()) {
        str unavailable = normalize_phone_number(domain, get_account_setting(target, str("cfd")));
        if (!str_is_empty(unavailable) && !is_calling_extension(unavailable)) {
            redirect_to_number(unavailable, str("out-of-service"));
            return;
        }
        if (!with_cells) {
            on_extension_unavailable();
            return;
        }
    }
    // Asked after the registrations, so an extension that is both unregistered and at its limit is
    // treated as unregistered.
    if (!can_take_call(target, true, false)) {
        on_extension_busy();
        return;
    }

    str original_from = get(cobjs, call, "from");
    // The rewritten From is what the phones show and what call_return stores. The address book's
    // lists are checked with the user part of the original one.
    str from = apply_adrbook_caller_name(domain, target, original_from);
    sip_address original(original_from);
    str caller_user = uri_user(sip_address_uri(original));
    str book = get_adrbook_type(target, caller_user, 0);
    // A white entry is only logged; the anonymous checks below still apply to the caller.
    if (book == "white") {
        call_log(domain, LOG_APP, 7, "Caller %s is on white list", caller_user);
    } else if (book == "black") {
        call_log(domain, LOG_APP, 7, "Caller %s is on black list", caller_user);
        if (attendant_routing_hooks.email_blacklisted_call)
            attendant_routing_hooks.email_blacklisted_call(target, call, caller_user);
        enter_state(str("blocked"));
        return;
    }

    sip_address from_address(from);
    bool anonymous_caller = is_anonymous_caller(from_address);
    str policy = get_account_setting(target, str("anonymous"));
    int32_t primary = str_to_int(get(cobjs, call, "leg"));
    // With "all", a call whose first leg came over a trunk must give a name even if its number is
    // known. The test on primary avoids reading a leg row when the call has none.
    if (policy == "all" && primary && str_to_int(get(legs, primary, "trunk"))) {
        ask_caller_name();
        return;
    }
    // Either sign is enough: the original user part or the rewritten address. A policy other than
    // the three words below lets the call ring.
    if (is_anonymous_from(caller_user) || anonymous_caller) {
        if (policy == "true") {
            reject_anonymous();
            return;
        }
        if (policy == "ask") {
            ask_caller_name();
            return;
        }
        if (policy == "reject") {
            enter_state(str("blocked"));
            return;
        }
    }

    // Phones of further extensions ring along with the target's. The set drops registrations met
    // twice, and names that aren't extensions are skipped. This comes after the test for an empty
    // set, so these phones don't make an unregistered target available.
    for (const str& name : split_to_set(get_account_setting(target, str("hunt")), ' ')) {
        int also = find_account(domain, name);
        if (!is_extension(also)) continue;
        row_id_set more = get_valid_registrations(resolve_hot_desk_account(also), str());
        ring_set.insert(more.begin(), more.end());
    }

    bool mailbox_armed = mailbox_timeout != no_ring_timer;
    // An armed mailbox timer replaces the no-answer timer but not the extension timer. With
    // mailbox at 30 and forwarding at 20 both run, and the forwarding one expires first.
    if (mailbox_armed) set_timer(mailbox_timeout, str(timer_mailbox));
    if (extension_timeout != no_ring_timer) set_timer(extension_timeout, str(timer_extension));
    if (no_answer_timeout != no_ring_timer && !mailbox_armed)
        set_timer(no_answer_timeout, str(timer_noanswer));
    bool ring_cells = with_cells && !cell_rows.empty() && !str_is_empty(cell_time);
    // Cell phones wait only while registered phones ring. With a delay of 5 they are left to this
    // timer; with 0, or with no registered phone, ring_target calls them at once.
    if (ring_cells && !ring_set.empty() && cell_delay > 0)
        set_timer(cell_delay, str(timer_cell));

    // calling is 0 when the caller is no extension, and there is then no call-back between the two
    // to drop.
    if (calling) {
        drop_autocallbacks(target, calling);
        drop_autocallbacks(calling, target);
    }
    set_call_state(call, str("alerting"));
    // An anonymous caller leaves the stored number alone, so the last caller who can be called
    // back is kept.
    if (!anonymous_caller) set_account_setting(target, str("call_return"), sip_address_print(from_address));

    ring_target(ring_set, ring_account, from, ringing_to(domain, target, alias), cell_rows,
                ring_cells && (ring_set.empty() || cell_delay == 0));
    enter_state(str("noise"));
}

void attendant_handler::ring_target(const std::set<int32_t>& ring_set, int ring_account, const str& from,
                                    const str& to, const std::vector<int32_t>& cell_rows,
                                    bool call_cells_now) {
    int calling = str_to_int(get(legs, leg, "ext"));
    bool secure = str_equals_cstr(get(legs, leg, "sec"), "true");
    str melody = get_account_setting(ring_account, str("melody"));
    // The account's own melody wins; otherwise the hook is chosen by whether the caller is an
    // extension.
    if (str_is_empty(melody))
        melody = ringtone(calling ? attendant_routing_hooks.internal_ringtone
                                  : attendant_routing_hooks.external_ringtone);
    str picture =
        calling ? expand_pre_placeholders(get_account_setting(calling, str("picture"))) : str();
    row_id_set made;
    ring_registrations(made, ring_set, call, leg, from, to, target, secure, melody, picture);

    if (call_cells_now) {
        // A copy, because the caller's vector is const; sorting makes the cell phones get called
        // in row order.
        std::vector<int32_t> ordered = cell_rows;
        std::sort(ordered.begin(), ordered.end());
        for (int32_t row : ordered)
            call_cell_phone(get(::cells, row, "number"));
    }
}
