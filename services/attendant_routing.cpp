// The attendant's routing decisions: cell phones ringing along, the owner
// of a cell-phone number, a call from an extension's own cell phone, the
// night service and the first language of a call.
#include "services/attendant_routing.h"

#include <vector>

#include "accounts/account_lookup.h"
#include "accounts/account_names.h"
#include "accounts/languages.h"
#include "base/date_format.h"
#include "base/log.h"
#include "base/pattern.h"
#include "base/text_utils.h"
#include "base/time_values.h"
#include "calls/call_handler.h"
#include "calls/call_log.h"
#include "calls/call_objects.h"
#include "calls/call_presence.h"
#include "calls/call_routing.h"
#include "calls/number_forms.h"
#include "link/control/writers_dialog.h"
#include "services/attendant_handler.h"
#include "services/attendant_redirect.h"
#include "services/service_notices.h"
#include "names/sip_address.h"
#include "names/uri.h"
#include "store/row_files.h"
#include "store/row_query.h"
#include "store/table.h"
#include "store/table_catalogue.h"

// Starts zeroed, so a hook that nobody has set reads as null.
attendant_routing_hook_table attendant_routing_hooks = {};

namespace {

// Copied into a vector so that check_night_service can pair two lists by position.
std::vector<str> blank_fields(const str& text) {
    str_list fields = split_to_list(text, ' ');
    return std::vector<str>(fields.begin(), fields.end());
}

// The caller of the call object: the user part of its `from`, in the
// domain's global form.
str caller_number(int32_t call, int domain) {
    sip_address from;
    sip_address_set(from, get(cobjs, call, "from"));
    str user = uri_user(sip_address_uri(from));
    // An empty user part is returned as it is, not converted, so callers can recognise a missing
    // number by its emptiness.
    return str_is_empty(user) ? user : to_global_number(domain, user);
}

int account_of_cell_number(int domain, const str& number) {
    // The same number may be stored for several users. Rows without a user or with one from
    // another domain are passed over, and the first that remains decides.
    for (int32_t row : select_rows(cells, str("number"), number)) {
        int account = str_to_int(get(cells, row, "user"));
        if (account && get_account_domain(account) == domain) return account;
    }
    return 0;
}

// Whether the call came in over a trunk that the administrator marks as
// trusted and that gives the caller from P-Asserted-Identity: only then
// does the caller's number say who is calling.
bool caller_asserted_by_trusted_trunk(int32_t leg) {
    // A leg whose trunk cell holds no number did not come in over a known trunk, so its caller
    // number proves nothing.
    str trunk_text = get(legs, leg, "trunk");
    if (!str_is_number(trunk_text)) return false;
    int trunk = str_to_int(trunk_text);
    // "trusted" is compared in any case, but from_source must be exactly "pai".
    return trunk > 0 && str_equals_nocase_cstr(get(trunks, trunk, "trusted"), "true") &&
           str_equals_cstr(get(trunks, trunk, "from_source"), "pai");
}

}  // namespace

// Everything except the exact text "false" counts as canonical, including an empty cell.
bool is_canonical_domain(int domain) {
    return !str_equals_cstr(get(domains, domain, "canon"), "false");
}

// One matching pattern is enough; an empty list matches no number.
bool matches_pattern_list(const str& number, const str& patterns) {
    for (const str& pattern : split_to_list(patterns, ' '))
        if (pattern_match(number, pattern)) return true;
    return false;
}

bool is_cell_phone_included_at(int extension, const str& caller, uint32_t now) {
    // The order decides: a number on both lists is left out, because cell_never is read first.
    // Either list overrides the hours and the flag below.
    if (matches_pattern_list(caller, get_account_setting(extension, str("cell_never"))))
        return false;
    if (matches_pattern_list(caller, get_account_setting(extension, str("cell_always"))))
        return true;
    str night = get_account_setting(extension, str("cell_night"));
    if (str_equals_cstr(night, "specify")) {
        static const char* const day_columns[7] = {"hours_sun", "hours_mon", "hours_tue",
                                                   "hours_wed", "hours_thu", "hours_fri",
                                                   "hours_sat"};
        str days[7];
        // The columns run from Sunday to Saturday, the order match_week_schedule expects.
        for (int d = 0; d < 7; d++)
            days[d] = get_account_setting(extension, str(day_columns[d]));
        str local = format_local_time(now, get_account_timezone(extension));
        // The schedule is true inside the hours and on holidays, and the cell phone rings along at
        // the other times. With hours_mon "8:00-17:00", Monday 10:00 leaves it out and Monday
        // 20:00 includes it.
        return !match_week_schedule(local, get_account_setting(extension, str("hours_holiday")),
                                    days, false);
    }
    if (str_is_number(night))
        return !str_equals_cstr(get_service_flag_state(str_to_int(night)), "true");
    // Any other setting, including an empty one, lets the cell phone ring along at all times.
    return true;
}

bool is_cell_phone_included(int extension, const str& caller) {
    return is_cell_phone_included_at(extension, caller, uint32_t(time_ms_now() / 1000));
}

bool find_included_cell_phones(int call, int domain, int extension, std::vector<int32_t>& rows,
                               str& cell_time) {
    row_id_set found = select_rows(cells, str("user"), str_from_int(extension));
    // rows and cell_time are filled even if the answer is false, so callers must go by the return
    // value and not by whether rows is empty.
    rows.assign(found.begin(), found.end());
    cell_time = get_account_setting(extension, str("cell_time"));
    if (rows.empty() || str_is_empty(cell_time)) return false;
    str caller = caller_number(call, domain);
    // When the owner calls the extension from its own cell phone, the answer is true without
    // asking is_cell_phone_included, so the pattern lists and hours play no part.
    if (!str_is_empty(caller) && find_account_by_cell(domain, caller) == extension) {
        call_log(domain, LOG_APP, 7, "Attendant: %s is calling its own extension %s. Provide PVA",
                 caller, get_account_address(extension));
        return true;
    }
    return is_cell_phone_included(extension, caller);
}

int find_account_by_cell(int domain, const str& number) {
    int account = account_of_cell_number(domain, number);
    if (account) return account;
    if (!str_equals_cstr(get(domains, domain, "seven_digits"), "true")) return 0;
    // The full number is tried first. Only a domain with seven_digits set to "true" also looks for
    // the last seven: "+12125550123" is then searched as "5550123". Two users whose numbers share
    // those digits cannot be told apart here.
    return account_of_cell_number(domain, str_right(number, 7));
}

// True means the call has been dealt with and the attendant must not go on with it; false leaves
// the caller an ordinary one. The checks run from recognising the owner to the owner's own
// settings.
bool attendant_handler::check_cell_phone_caller() {
    // A leg that already belongs to an extension needs no recognition by number.
    if (!str_is_empty(get(legs, leg, "ext"))) return false;
    str caller = caller_number(call, domain);
    if (str_is_empty(caller)) return false;
    int owner = find_account_by_cell(domain, caller);
    if (!owner) return false;
    // A caller id alone never makes the caller the extension.
    if (!caller_asserted_by_trusted_trunk(leg)) {
        call_log(domain, LOG_APP, 7,
                 "Attendant: Caller %s is not asserted by a trusted trunk, not treated as cell "
                 "phone of extension %s",
                 caller, get_account_address(owner));
        return false;
    }
    // target stays the owner from here on, also on the paths below that return false.
    target = owner;
    // Without a mailbox PIN the owner could not be verified, so the caller gets no special
    // treatment.
    if (str_is_empty(get_account_setting(owner, str("mb_pin")))) return false;
    // The owner's language is only a default: one already set on the call is kept.
    if (str_is_empty(get(cobjs, call, "lang"))) {
        set_cell(cobjs, call, "lang", get_account_web_language(owner), false, false);
        write_row(cobjs, call, true);
    }
    if (str_equals_cstr(get_account_setting(owner, str("cell_callback")), "true")) {
        // The call back is scheduled 10000 ms, that is 10 seconds, ahead, which leaves the owner
        // time to hear the prompt and hang up.
        schedule_call(time_ms_now() + 10000, owner, str("cell_callback"), caller, 0);
        int32_t main_leg = str_to_int(get(cobjs, call, "leg"));
        str id = main_leg ? get(legs, main_leg, "id") : str();
        int code = get_ringing_code(main_leg);
        set_call_state(call, str("alerting"));
        // This call stays in the alerting state while the prompt plays. The text sent must fit the
        // code: "Ringing" for 180, "Session Progress" for any other.
        ctrl_post_set_dialog_state(
            main_leg, id, str("$a/ex_hangup.wav space10 $a/mb_callback_number.wav"), true, false,
            false, str(), code, str(code == 180 ? "Ringing" : "Session Progress"), str(), false);
        return true;
    }
    if (str_equals_cstr(get_account_setting(owner, str("no_vpa")), "true")) {
        call_log(domain, LOG_APP, 7,
                 "Received call from cell phone %s, but VPA is turned off for extension %s", caller,
                 get_account_address(owner));
        return false;
    }
    // Only the cell-phone menu, which asks for the extension's PIN first,
    // acts as the extension: without it the caller stays an ordinary one.
    str code = get(domains, domain, "code_cm");
    if (str_is_empty(code)) return false;
    // The leg is marked as the owner's only after every check has passed, because other code such
    // as is_calling_extension reads "ext" as the identity of the caller.
    set_cell(legs, leg, "ext", str_from_int(owner), false, true);
    set_cell(legs, leg, "cell_leg", str("confirmed"), false, true);
    arm_hangup_timer();
    set_call_state(call, str("connected"));
    call_log(domain, LOG_APP, 7, "Received call from cell phone %s, extension %s", caller,
             get_account_address(owner));
    set_call_handler(call, owner, str("starcode"), 0);
    new_call_request request;
    request.text = code;
    request.flag = true;
    hand_call_to_handler(call, request);
    // The handler may already have ended the call during the hand-over, so the row is written only
    // if the call still exists.
    if (call_object_exists(call)) {
        set_cell(cobjs, call, "i3", str_from_int(account), false, false);
        write_row(cobjs, call, true);
    }
    // The call now belongs to the other handler; clearing it keeps this one from acting on it.
    call = 0;
    return true;
}

bool attendant_handler::check_night_service() {
    std::vector<str> flags = blank_fields(get(attendants, attendant, "flag"));
    std::vector<str> nights = blank_fields(get(attendants, attendant, "night"));
    // Flags and numbers are paired by position, and surplus entries of the longer list are
    // ignored. With "#t 70" and "200 300", flag 70 belongs to 300 but is never reached, because
    // "#t" redirects at once.
    for (size_t i = 0; i < flags.size() && i < nights.size(); i++) {
        const str& flag = flags[i];
        str night = normalize_phone_number(domain, nights[i]);
        // A number that is empty after normalising ends the whole check; later pairs are not
        // tried.
        if (str_is_empty(night)) return false;
        bool redirect = false;
        if (str_equals_nocase_cstr(flag, "#t")) {
            call_log(domain, LOG_APP, 7, "Attendant: Redirect all calls to %s", night);
            redirect = true;
        } else {
            int flag_account = find_account(domain, flag);
            // An account of another type is logged and passed over, and the next pair is tried.
            if (!str_equals_cstr(get(users, flag_account, "type"), "srvflags")) {
                call_log(domain, LOG_APP, 3, "Attendant: Account %s is not a Service Flag", flag);
            } else if (str_equals_cstr(get_service_flag_state(flag_account), "true")) {
                call_log(domain, LOG_APP, 7, "Attendant: Goto night service %s", night);
                redirect = true;
            }
        }
        if (redirect) {
            // The first pair that applies wins. The call is routed under the attendant's own
            // account and dial plan, and true tells the caller that it is gone.
            route_call_to_destination(account, get_account_dial_plan(account), call, night);
            call = 0;
            return true;
        }
    }
    return false;
}

void attendant_handler::set_first_language() {
    str language = get(attendants, attendant, "first_lang");
    // An empty column keeps the call's language; otherwise it is replaced even if one was set,
    // unlike in check_cell_phone_caller.
    if (str_is_empty(language)) return;
    call_log(domain, LOG_APP, 7, "Attendant: Set language to first language %s", language);
    set_cell(cobjs, call, "lang", language, false, false);
    write_row(cobjs, call, true);
}
