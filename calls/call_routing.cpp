// Routing a call object to its destination, in the fixed order of the
// calling extension's features, the domain's accounts, its mailbox numbers
// and the dial plan.
#include "calls/call_routing.h"

#include "accounts/account_hooks.h"
#include "accounts/account_lookup.h"
#include "accounts/account_names.h"
#include "accounts/account_settings.h"
#include "base/date_format.h"
#include "base/time_values.h"
#include "calls/call_handler.h"
#include "calls/call_log.h"
#include "calls/call_objects.h"
#include "calls/call_presence.h"
#include "calls/call_segments.h"
#include "calls/number_forms.h"
#include "calls/star_codes.h"
#include "link/control/writers_dialog.h"
#include "link/control/writers_media.h"
#include "names/sip_address.h"
#include "store/row_query.h"
#include "store/settings_registry.h"
#include "store/table.h"
#include "store/table_catalogue.h"

// Turns the text a caller dialled into a handler and an entry for the call object.
// route_call_to_destination drives it: it closes what the previous routing left, lets the calling
// extension's features consume the call or replace the destination, and then looks for somewhere
// to send the result. The account, mailbox and dial-plan branches name the handler with
// set_call_handler first and pass the request with hand_over second. What must outlast a step
// lives in the call's cobjs row and its primary leg's legs row. Services above call control are
// reached through call_routing_hooks, whose entries may be unset and are tested before use.
call_routing_hook_table call_routing_hooks = {};

namespace {

str id_text(int id) {
    return str_from_int(id);
}

str domain_code(int domain, const char* column) {
    return get(domains, domain, column);
}

// The last argument is both the answer without a permission hook and the default given to the
// hook. Its callers differ: cell-phone calls ("pcc") pass true and so are open without a hook,
// while intercom ("picom") passes false and is closed.
bool may_call(int acting, int target, const char* column, bool empty_answer) {
    if (!hooks.has_permission) return empty_answer;
    return hooks.has_permission(acting, target, str(column), empty_answer);
}

// The characters a dialled destination may hold: those of account names,
// of numbers and of codes. Anything else cannot lead anywhere.
bool is_dialled_text(const str& text) {
    if (str_is_empty(text)) return false;
    for (int i = 0; i < str_length(text); i++) {
        unsigned char c = str_char_at(text, i);
        bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        bool digit = c >= '0' && c <= '9';
        if (!letter && !digit && !char_in_set(c, str("+*#_.-"))) return false;
    }
    return true;
}

// What the dial plan can dial: digits, "*" and "#", after an optional "+".
bool is_number_text(const str& text) {
    int start = str_char_at(text, 0) == '+' ? 1 : 0;
    // Rejects an empty text and a lone "+" alike: for "+" the start is 1 and the length is also 1.
    if (str_length(text) <= start) return false;
    for (int i = start; i < str_length(text); i++) {
        unsigned char c = str_char_at(text, i);
        if (!(c >= '0' && c <= '9') && c != '*' && c != '#') return false;
    }
    return true;
}

// Control bytes of an outside text are not written into the log.
str printable(const str& text) {
    str out;
    for (int i = 0; i < str_length(text); i++) {
        unsigned char c = str_char_at(text, i);
        // One "?" replaces one control byte, so the length is kept and a dialled line break cannot
        // split the log line. Bytes from 0x80 up pass unchanged.
        str_append_char(out, c < 0x20 || c == 0x7f ? '?' : c);
    }
    return out;
}

void refuse_no_number(int32_t call, const str& dialled) {
    call_log(get_call_domain(call), LOG_APP, 5, "Port %d: Dialled text %s is no number", call,
             printable(dialled));
    hangup_call(call, 404, str("Not Found"));
}

// Packs the arguments into the one request that hand_call_to_handler takes. Which of them count
// depends on the entry; a caller leaves the others at 0, false or empty. The handler must have
// been chosen with set_call_handler before.
void hand_over(int32_t call, new_call_entry entry, int account, bool flag, int alias,
               const str& text, int number) {
    new_call_request request;
    request.entry = entry;
    request.account = account;
    request.flag = flag;
    request.alias = alias;
    request.text = text;
    request.number = number;
    hand_call_to_handler(call, request);
}

void hand_over(int32_t call, new_call_entry entry) {
    hand_over(call, entry, 0, false, 0, str(), 0);
}

void set_diversion(int32_t call, int mailbox) {
    if (call_routing_hooks.set_diversion)
        call_routing_hooks.set_diversion(call, mailbox, str("unconditional"));
}

// The user, "@" and the lower-case host of the address stored in the
// extension's column; empty when it names no user.
str stored_destination(int account, const char* column) {
    sip_address address(get_account_setting(account, str(column)));
    uri& u = sip_address_uri(address);
    str user = uri_user(u);
    if (str_is_empty(user)) return str();
    return user + str("@") + str_lower(uri_host(u));
}

// A name-addr with the display name and a URI of the user at the domain's
// name, in the scheme of the call's From.
str domain_name_addr(int32_t call, int domain, const str& display, const str& user) {
    sip_address from(get(cobjs, call, "from"));
    uri target;
    str scheme = uri_scheme(sip_address_uri(from));
    uri_set_scheme(target, str_is_empty(scheme) ? str("sip") : scheme);
    uri_set_user(target, user);
    uri_set_host(target, get_domain_name(domain));
    sip_address address(target);
    sip_address_set_display(address, display);
    return sip_address_print(address);
}

str from_user(int32_t call) {
    sip_address from(get(cobjs, call, "from"));
    return uri_user(sip_address_uri(from));
}

// The speed-dial entry of the caller's own book, else of the domain's
// book: its number, or its mobile number when it has none.
str speed_dial(int32_t call, int32_t leg, int account, int domain, const str& dialled) {
    int32_t row = find_row(adrbook, str("domain"), id_text(domain), str("speed"), dialled,
                           str("user"), id_text(account));
    // Entries of the domain's shared book have an empty user column. This search runs only when
    // the caller has no entry of their own; an own entry with neither number nor mobile ends in an
    // empty result and does not fall back to the shared one.
    if (!row)
        row = find_row(adrbook, str("domain"), id_text(domain), str("speed"), dialled, str("user"),
                       str());
    if (!row) return str();
    str value = get(adrbook, row, "number");
    if (str_is_empty(value)) value = get(adrbook, row, "mobile");
    if (str_is_empty(value)) return str();
    str display =
        str_trim(get(adrbook, row, "first") + str(" ") + get(adrbook, row, "name"), str_whitespace);
    str to = domain_name_addr(call, domain, display, value);
    // The call's To and the caller's display change only once a number is known, so a miss leaves
    // the call as it was and the dialled text can still be tried as a star code.
    set_cell(cobjs, call, "to", to, true, false);
    ctrl_post_set_dialog_cid(get(legs, leg, "id"), to);
    return value;
}

// The notices, the action URL and the marks of an emergency call; gives
// the emergency destination to dial (empty: the number dialled).
str emergency_call(int32_t call, int32_t leg, int account, int domain, const str& dialled,
                   int index) {
    str caller = from_user(call);
    str subject = str_format("%s is calling %s!", caller, dialled);
    str local = format_local_time(uint32_t(time_ms_now() / 1000), get_domain_timezone(domain));
    // The first three blank-separated fields of the local time are joined with "/" and the fourth
    // follows a blank, so "2024 03 05 14:07:09" is printed as "2024/03/05 14:07:09".
    str text =
        str_format("Account %s is calling the emergency number %s at %s/%s/%s %s",
                   get_account_address(account), dialled, str_field(local, 0, ' '),
                   str_field(local, 1, ' '), str_field(local, 2, ' '), str_field(local, 3, ' '));
    if (call_routing_hooks.send_emergency_email)
        call_routing_hooks.send_emergency_email(domain, subject, text, str());
    if (call_routing_hooks.notify_admins) {
        static const int setting = find_setting(str("email_emergency_call"));
        call_routing_hooks.notify_admins(domain, setting, subject, text, str());
    }
    str destinations = get_account_setting(account, str("edest"));
    // The account's edest list runs parallel to the domain's e911 list, and index is the position
    // found there. With edest "100 200", index 1 gives "200" and index 2, past the end, falls back
    // to "100". An empty list gives an empty result.
    str destination = str_field(destinations, index, ' ');
    if (str_is_empty(destination)) destination = str_field(destinations, 0, ' ');
    if (call_segment_hooks.fire_action_url) {
        action_url_variables variables;
        variables[str("emergencynumber")] = destination;
        call_segment_hooks.fire_action_url(domain, get(domains, domain, "acturl_emergency"),
                                           get_account_user(account), variables);
    }
    if (!str_is_empty(destination)) {
        call_log(0, LOG_APP, 4, "Calling emergency number %s from extension %s", destination,
                 caller);
        ctrl_post_set_dialog_cid(get(legs, leg, "id"),
                                 domain_name_addr(call, domain, destination, destination));
    }
    set_cell(cobjs, call, "priority", str(priority_emergency), true, false);
    // These two change the account's stored settings, not just this call, and nothing in this
    // routing puts the old values back.
    set_account_setting(account, str("dnd"), str("false"));
    set_account_setting(account, str("cfa"), str());
    return destination;
}

// What the intercom and cell-phone codes decide: true when the call was
// handed to the attendant.
bool attendant_feature(int32_t call, int account, int domain, const str& dialled, const str& code,
                       bool cell_phone) {
    // With the code "*90", a dialled "*9042" leaves "42" as the account to look up. When nothing
    // follows the code, or no account has that name, false lets the caller go on and offer the
    // whole text to the star codes.
    str rest = str_from(dialled, str_length(code));
    if (str_is_empty(rest)) return false;
    int target = find_account(domain, rest);
    if (!target) return false;
    if (cell_phone) {
        // Accounts reach their own cell phone without a permission check; only somebody else's
        // needs "pcc".
        if (target != account && !may_call(account, target, "pcc", true)) {
            call_log(domain, LOG_APP, 5, "No permission to call the cell phone to %s", dialled);
            return false;
        }
        set_call_handler(call, 0, str("attendant"), 0);
        hand_over(call, new_call_entry::cell_phone, 0, false, 0, rest, 0);
        return true;
    }
    set_call_handler(call, 0, str("attendant"), 0);
    if (!may_call(account, target, "picom", false)) {
        call_log(domain, LOG_APP, 5, "No permission to intercom to %s", dialled);
        return false;
    }
    hand_over(call, new_call_entry::intercom, 0, false, 0, rest, 0);
    return true;
}

// A destination that names an account of the domain.
void route_to_account(int32_t call, int32_t leg, int caller, int domain, const str& dialled,
                      const str& destination, const account_match& match) {
    int target = match.account;
    int alias = match.alias;
    if (caller) {
        // This step belongs to calls that lead to an account. A call that goes on to a mailbox
        // number or the dial plan does not pass here, so its caller's CO-line is not released by
        // this code.
        int32_t coline = find_row(colines, str("user"), id_text(caller));
        if (coline) release_coline_user(coline);
    }
    str type = get(users, target, "type");
    // The types whose class takes the call with its plain entry, the
    // account serving it.
    struct handler_of_type {
        const char* type;
        const char* word;
        // When false, set_call_handler gets 0 in place of the matched alias; of the types in the
        // table only srvflags does this.
        bool with_alias;
    };
    static const handler_of_type plain_types[] = {
        {"hunts", "hunt", true}, {"conferences", "conference", true}, {"hoots", "hoot", true},
        {"acds", "acd", true},   {"srvflags", "srvflag", false},      {"ivrnodes", "ivrnode", true},
    };
    if (type == "extensions") {
        str fax = get_account_setting(target, str("fax"));
        for (int i = 0;; i++) {
            str entry = str_field(fax, i, ' ');
            if (str_is_empty(entry)) break;
            // Each fax entry is normalized but the destination is compared as it stands, so an
            // entry may be typed with separators and still match a number in the domain's global
            // form. A match sends the call to the extension's mailbox without trying the extension
            // itself.
            if (normalize_phone_number(domain, entry) == destination) {
                set_call_handler(call, target, str("mailbox"), 0);
                set_diversion(call, target);
                hand_over(call, new_call_entry::diverted);
                return;
            }
        }
        // The extension is not the serving account here: the attendant handler is set with account
        // 0 and the extension travels in the request. For an attendant's own number it is the
        // other way round, with the attendant as serving account, no account in the request and
        // the flag set.
        set_call_handler(call, 0, str("attendant"), alias);
        hand_over(call, new_call_entry::plain, target, false, alias, str(), 0);
    } else if (type == "attendants") {
        set_call_handler(call, target, str("attendant"), alias);
        hand_over(call, new_call_entry::plain, 0, true, 0, str(), 0);
    } else if (type == "callingcards") {
        set_call_handler(call, target, str("extcall"), alias);
        hand_over(call, new_call_entry::dial);
    } else if (type == "orbits") {
        // A call to an orbit's number retrieves whatever is parked there;
        // with nothing parked the caller is told so rather than left
        // waiting.
        str retrieve = get(domains, domain, "code_retrieve") + dialled;
        if (!dispatch_star_code(call, leg, caller, domain, retrieve)) {
            call_log(domain, LOG_APP, 5, "Port %d: Nothing parked on orbit %s", call, dialled);
            hangup_call(call, 404, str("Not Found"));
        }
    } else {
        for (const handler_of_type& h : plain_types) {
            if (type != h.type) continue;
            set_call_handler(call, target, str(h.word), h.with_alias ? alias : 0);
            hand_over(call, new_call_entry::plain);
            return;
        }
        // Reached by account types that have neither a branch above nor a table entry, such as
        // "colines".
        hangup_call(call, 404, str("Not Found"));
    }
}

}  // namespace

// Two texts are kept apart throughout. dialled stays what the caller entered and serves the codes
// and most log lines; destination starts as the same text, may be replaced by a feature, and is
// what accounts, mailboxes and the dial plan are searched with. Comparing the two at the end tells
// whether a replacement took place.
void route_call_to_destination(int account, int plan, int32_t call, const str& dialled) {
    if (!call_object_exists(call)) return;
    // A text that no account name, number or code can hold is refused
    // before anything of the call changes.
    if (!is_dialled_text(dialled)) {
        refuse_no_number(call, dialled);
        return;
    }
    // The plan is stored on the call because the requests built by hand_over carry no dial plan.
    set_cell(cobjs, call, "dialplan", id_text(plan), true, false);
    int32_t leg = get_primary_leg(call);
    // The check also counts this routing, so it must run once per routing and no more.
    if (check_redirect_loop(call)) {
        hangup_call(call, 482, str("Loop Detected"));
        return;
    }
    // Closes the segment of the previous destination, which writes its record and clears its
    // times. Without this, waiting and talking under the old handler would be added to the new
    // one's. A call with no segment running passes through unchanged.
    set_call_segment(call, str());
    // Only the primary leg goes on to the new destination, so legs still ringing or connected
    // under the old handler are ended before a new one is chosen.
    disconnect_other_legs(call, leg, 486, str("Busy Here"));
    str leg_id = get(legs, leg, "id");
    ctrl_post_set_moh_file(leg_id, str(), 0, -4);

    int domain = get_call_domain(call);
    int emergency = -1;
    str destination = dialled;
    // The order of the tests matters. is_special_number runs for every non-zero account, so
    // emergency is filled even when the account turns out to be no extension, and the account
    // lookup below is then still skipped. For account 0 it is not asked and emergency stays -1.
    bool feature =
        account && is_special_number(domain, dialled, emergency) && is_extension(account);
    if (feature) {
        str replacement;
        str code_return = domain_code(domain, "code_return");
        str code_redial = domain_code(domain, "code_redial");
        str code_intercom = domain_code(domain, "code_intercom");
        str code_callcell = domain_code(domain, "code_callcell");
        bool returns = !str_is_empty(code_return) && dialled == code_return;
        if (returns || (!str_is_empty(code_redial) && dialled == code_redial)) {
            // Nothing stored to call back or redial: the code goes on to
            // the star-code class.
            replacement = stored_destination(account, returns ? "call_return" : "call_redial");
            if (!str_is_empty(replacement)) {
                set_cell(cobjs, call, "to", replacement, true, false);
                ctrl_post_set_dialog_cid(leg_id, replacement);
            }
        } else if (begins_with_code(dialled, code_intercom)) {
            if (attendant_feature(call, account, domain, dialled, code_intercom, false)) return;
        } else if (begins_with_code(dialled, code_callcell)) {
            if (attendant_feature(call, account, domain, dialled, code_callcell, true)) return;
        } else {
            replacement = speed_dial(call, leg, account, domain, dialled);
            if (emergency >= 0) {
                str number = emergency_call(call, leg, account, domain, dialled, emergency);
                if (!str_is_empty(number)) replacement = number;
            }
        }
        // With a replacement the call continues below like a dialled destination. Without one, the
        // text is offered to the star codes, except for an emergency number, which is then sent on
        // exactly as dialled.
        if (!str_is_empty(replacement))
            destination = replacement;
        else if (emergency < 0 && dispatch_star_code(call, leg, account, domain, dialled))
            return;
    } else if (is_extension(account)) {
        set_account_setting(account, str("call_redial"), get(cobjs, call, "to"));
        ctrl_post_set_dialog_cid(leg_id, get(legs, leg, "to"));
    }

    // An emergency number skips the account lookup, so an account or alias of the same name cannot
    // catch the call.
    if (emergency < 0) {
        account_match match = find_account_alias(domain, destination);
        if (match.account) {
            route_to_account(call, leg, account, domain, dialled, destination, match);
            return;
        }
    }
    int number = 0;
    // The hook gives the mailbox number back through number, which then travels in the request to
    // the mailbox handler.
    int mailbox = call_routing_hooks.find_mailbox_by_prefix
                      ? call_routing_hooks.find_mailbox_by_prefix(domain, destination, number)
                      : 0;
    if (mailbox) {
        set_call_handler(call, mailbox, str("mailbox"), 0);
        set_diversion(call, mailbox);
        hand_over(call, new_call_entry::plain, 0, false, 0, str(), number);
        return;
    }
    // What the caller dialled must be a number to go out; the system's own
    // replacements (a stored address, a speed dial, an emergency
    // destination) go out as they are.
    if (emergency < 0 && destination == dialled && !is_number_text(destination)) {
        refuse_no_number(call, destination);
        return;
    }
    set_call_handler(call, account, str("extcall"), 0);
    hand_over(call, new_call_entry::dial, 0, false, 0, destination, 0);
}

bool check_redirect_loop(int32_t call) {
    static const int setting = find_setting(str("max_loop"));
    int loops = str_to_int(get(cobjs, call, "loop"));
    int allowed = str_to_int(ctrl_read_registry(setting));
    // The counter holds the routings already made. With max_loop 2 the counts 0, 1 and 2 pass and
    // the fourth routing, at 3, is refused. A refusal leaves the counter unchanged.
    if (allowed < loops) {
        call_log(get_call_domain(call), LOG_APP, 5,
                 "Too many redirection loops, configured %d, current %d", allowed, loops);
        return true;
    }
    set_cell(cobjs, call, "loop", id_text(loops + 1), true, false);
    return false;
}

int get_account_dial_plan(int account) {
    int domain = get_account_domain(account);
    // Both hooks are needed for the group's plan to apply, and the account must also have
    // use_acd_dp set to "true"; otherwise the account's own plan is considered next.
    if (is_extension(account) && call_routing_hooks.find_logged_in_acd &&
        call_routing_hooks.get_acd_dial_plan) {
        int group = call_routing_hooks.find_logged_in_acd(account);
        if (group && get_account_setting(account, str("use_acd_dp")) == "true")
            return call_routing_hooks.get_acd_dial_plan(account, group, domain);
    }
    int plan = str_to_int(get(users, account, "dial_plan"));
    // A plan whose row no longer exists counts as none, so the account falls back to the domain's
    // default.
    if (plan > 0 && row_exists(dial_plan, plan)) return plan;
    return str_to_int(get(domains, domain, "default_dialplan"));
}

// emergency_index is written only when an e911 entry matches. The caller must preset it to a
// negative value, as route_call_to_destination does with -1, to tell an emergency number from a
// code.
bool is_special_number(int domain, const str& dialled, int& emergency_index) {
    if (str_char_at(dialled, 0) == '*') return true;
    for (const char* column : {"code_govm", "code_wakeup", "code_credit"}) {
        str code = domain_code(domain, column);
        if (!str_is_empty(code) && dialled == code) return true;
    }
    // These codes are followed by more digits and match as a prefix, unlike the ones above, which
    // must be the whole text.
    for (const char* column : {"code_intercom", "code_callcell", "code_ob"})
        if (begins_with_code(dialled, domain_code(domain, column))) return true;
    str numbers = get(domains, domain, "e911");
    for (int i = 0;; i++) {
        str field = str_field(numbers, i, ' ');
        if (str_is_empty(field)) break;
        // Only the stored entry is converted, so the dialled text must already be in global form.
        // With e911 "112 110", short numbers that stay as they are, a dialled "110" gives index 1.
        if (to_global_number(domain, field) == dialled) {
            emergency_index = i;
            return true;
        }
    }
    return false;
}

str normalize_phone_number(int domain, const str& typed) {
    // Only these separators are dropped; a comma or a tab (a pause, a list)
    // keeps the typed text as it is.
    static const str separators("-()/. ");
    str number;
    for (int i = 0; i < str_length(typed); i++) {
        unsigned char c = str_char_at(typed, i);
        if (c >= '0' && c <= '9')
            str_append_char(number, c);
        else if (c == '+' && i == 0)
            str_append_char(number, c);
        else if (!char_in_set(c, separators))
            return typed;
    }
    // "(030) 12-34" arrives here as "0301234". A text such as " +49 30" never does: its "+" stands
    // at index 1, behind a blank, so the loop has given it back as typed.
    return to_global_number(domain, number);
}

void hangup_call_via_handler(int32_t call) {
    str type = get(cobjs, call, "type");
    const call_handler_methods* m = find_call_handler(type);
    // Agent and hunt groups leave the rest to their own hang-up. A mailbox call continues to the
    // 486 below, and so does a call of these types whose handler has no on_hangup.
    bool by_hangup = type == "acd" || type == "hunt" || type == "mailbox";
    if (by_hangup && m && m->on_hangup) {
        int32_t primary = get_primary_leg(call);
        m->on_hangup(call, primary, primary);
        if (type != "mailbox") return;
    }
    // The mailbox's hang-up may already have ended the call object, hence the second look.
    if (call_object_exists(call)) hangup_call(call, 486, str("Busy Here"));
}

void release_coline_user(int32_t coline) {
    if (!row_exists(colines, coline)) return;
    set_cell(colines, coline, "user", str(), false, false);
    set_cell(colines, coline, "ts", str(), true, false);
    // A line's account has the same id as its colines row. The type is part of the search so that
    // an account of another kind with that id is not taken for the line; a line without an account
    // gets no presence update.
    int line_account = find_row(users, str("id"), id_text(coline), str("type"), str("colines"));
    if (line_account) update_presence(line_account, 0);
}
