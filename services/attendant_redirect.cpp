// Where an attendant caller goes next: redirection to a number with a
// diversion reason, the target's mailbox, a dialled text, and the small
// decisions around them (mailbox prefix, hours settings, anonymous
// callers, availability, the attendant's music on hold).
#include "services/attendant_redirect.h"

#include "accounts/account_lookup.h"
#include "base/date_format.h"
#include "base/json.h"
#include "base/text_utils.h"
#include "base/time_values.h"
#include "calls/call_handler.h"
#include "calls/call_log.h"
#include "calls/call_objects.h"
#include "calls/call_presence.h"
#include "calls/call_routing.h"
#include "calls/feature_events.h"
#include "calls/registration_list.h"
#include "calls/ringing.h"
#include "link/control/writers_dialog.h"
#include "link/control/writers_media.h"
#include "services/attendant_handler.h"
#include "services/attendant_shared.h"
#include "services/service_notices.h"
#include "store/audio_catalogue.h"
#include "store/table.h"
#include "store/table_catalogue.h"

namespace {

// An empty prefix matches every text, so callers have to rule it out themselves where that
// matters.
bool begins_with(const str& text, const str& prefix) {
    return str_length(text) >= str_length(prefix) &&
           str_equals(str_left(text, str_length(prefix)), prefix);
}

// Signs, blanks and the empty text are refused, so str_to_int afterwards sees plain digits only.
bool is_digits(const str& text) {
    if (str_is_empty(text)) return false;
    for (int i = 0; i < str_length(text); i++) {
        unsigned char c = str_char_at(text, i);
        if (c < '0' || c > '9') return false;
    }
    return true;
}

// A time of day "h", "h:mm" or either with "AM" or "PM" (any case) after
// it, in minutes since midnight; -1 when malformed.
int parse_time_of_day(const str& text) {
    // "5:30 pm" becomes "5:30 PM", loses its ending and gives 17 * 60 + 30 = 1050. A bare "PM" is
    // too short to be split and fails the digit check below.
    str t = str_upper(str_trim(text, str_whitespace));
    int pm = 0;
    if (str_length(t) > 2 &&
        (begins_with(str_right(t, 2), str("PM")) || begins_with(str_right(t, 2), str("AM")))) {
        // 0 means a 24-hour time, 1 AM and 2 PM.
        pm = str_char_at(t, str_length(t) - 2) == 'P' ? 2 : 1;
        t = str_trim(str_left(t, str_length(t) - 2), str_whitespace);
    }
    int colon = str_find(t, str(":"));
    str hours = colon < 0 ? t : str_left(t, colon);
    str minutes = colon < 0 ? str("0") : str_from(t, colon + 1);
    // At most two digits each keeps the numbers small. Minutes may have one digit: "9:5" is 9:05,
    // minute 545.
    if (!is_digits(hours) || !is_digits(minutes) || str_length(hours) > 2 ||
        str_length(minutes) > 2)
        return -1;
    int h = str_to_int(hours), m = str_to_int(minutes);
    if (m > 59) return -1;
    if (pm) {
        if (h < 1 || h > 12) return -1;
        // The remainder turns hour 12 into 0 before the half day is added, so 12 AM is minute 0
        // and 12 PM is minute 720.
        h = h % 12 + (pm == 2 ? 12 : 0);
    }
    // 24:00 is allowed so that a range can end with the day: it gives 1440, one past the last
    // minute, 1439.
    if (h > 24 || (h == 24 && m > 0)) return -1;
    return h * 60 + m;
}

// Whether the minute of the day lies in one of the blank-separated
// "from-to" ranges; a range whose end is before its start runs over
// midnight. Malformed ranges hold no time.
bool in_hours(int minute, const str& ranges) {
    // Blanks separate the ranges, so a range must not contain one itself: "8AM-5PM" is read as 480
    // to 1020.
    for (const str& range : split_to_list(ranges, ' ')) {
        int dash = str_find(range, str("-"));
        if (dash < 0) continue;
        int from = parse_time_of_day(str_left(range, dash));
        int to = parse_time_of_day(str_from(range, dash + 1));
        if (from < 0 || to < 0) continue;
        // The start belongs to the range and the end does not. "22:00-6:00" is 1320 to 360: 23:00
        // (1380) matches through the first comparison and 5:00 (300) through the second.
        bool inside = from <= to ? minute >= from && minute < to : minute >= from || minute < to;
        if (inside) return true;
    }
    return false;
}

// Month and day are compared as numbers, so "1/5" and "01/05" name the same day. Dates that do not
// parse are passed over.
bool is_holiday(int month, int day, const str& holidays) {
    for (const str& date : split_to_list(holidays, ' ')) {
        int slash = str_find(date, str("/"));
        if (slash < 0) continue;
        str m = str_left(date, slash), d = str_from(date, slash + 1);
        if (is_digits(m) && is_digits(d) && str_length(m) <= 2 && str_length(d) <= 2 &&
            str_to_int(m) == month && str_to_int(d) == day)
            return true;
    }
    return false;
}

// The result refers to the object, to scratch or to str_empty, so it holds only as long as the
// object and scratch stay unchanged. Numbers are given as text, so 71 and "71" read alike.
const str& member_text(const json& object, const char* name, str& scratch) {
    auto it = object.members.find(str(name));
    if (it == object.members.end()) return str_empty;
    if (it->second.type == json_number) {
        scratch = str_from_int(it->second.number);
        return scratch;
    }
    return it->second.type == json_string ? it->second.text : str_empty;
}

}  // namespace

int find_mailbox_by_prefix(int domain, const str& dialled, int& greeting) {
    // Set first, so that greeting has a defined value on every return.
    greeting = 0;
    str prefix = get(domains, domain, "mb_prefix");
    // An empty prefix has to be ruled out here, because begins_with would accept any dialled text.
    if (str_is_empty(prefix) || !begins_with(dialled, prefix)) return 0;
    if (!str_is_empty(get(domains, domain, "voicemail"))) {
        call_log(domain, LOG_APP, 7, "Mailbox prefix ignored because external voicemail in use");
        return 0;
    }
    // With the prefix "8", the text "840*2" leaves "40*2": the name is "40" and the greeting 2.
    str rest = str_from(dialled, str_length(prefix));
    str name = str_field(rest, 0, '*');
    if (str_is_empty(name)) return 0;
    int account = find_account(domain, name);
    if (!is_extension(account) ||
        str_equals_cstr(get_account_setting(account, str("mb_enable")), "false"))
        return 0;
    greeting = str_to_int(str_field(rest, 1, '*'));
    return account;
}

bool match_week_schedule(const str& local_time, const str& holidays, const str days[7],
                         bool invert) {
    // "year month day hh:mm:ss weekday", weekday 1 = Sunday.
    int month = str_to_int(str_field(local_time, 1, ' '));
    int day = str_to_int(str_field(local_time, 2, ' '));
    // Holidays are judged first, so the weekday's hours have no effect on such a day.
    if (is_holiday(month, day, holidays)) return !invert;
    str clock = str_field(local_time, 3, ' ');
    // Seconds are dropped: "08:59:59" is minute 539, still before a range that starts at 9:00.
    int minute = str_to_int(str_field(clock, 0, ':')) * 60 + str_to_int(str_field(clock, 1, ':'));
    int weekday = str_to_int(str_field(local_time, 4, ' '));
    // The weekday is checked before it is used as an index; a text without a valid weekday counts
    // as outside the hours instead of reading beside the array.
    bool inside = weekday >= 1 && weekday <= 7 && in_hours(minute, days[weekday - 1]);
    return invert ? !inside : inside;
}

bool check_office_hours_at(int domain, int account, const str& hours, uint32_t now) {
    if (str_is_empty(hours)) return true;
    json setting = json_from_text(hours);
    if (setting.type != json_object) return true;
    str scratch;
    const str& selected = member_text(setting, "selected", scratch);
    if (str_is_empty(selected)) return true;
    // A selection of digits names a service flag, and the account is open while that flag is not
    // "true". A flag that is unknown or belongs to another domain leaves it open.
    if (is_digits(selected)) {
        int flag = find_account(domain, selected);
        if (!flag || get_account_domain(flag) != domain) return true;
        return !str_equals_cstr(get_service_flag_state(flag), "true");
    }
    auto days = setting.members.find(str("days"));
    if (days == setting.members.end() || days->second.type != json_array ||
        days->second.array.size() != 7)
        return true;
    // Stored Monday first; the schedule reads Sunday first.
    str week[7];
    for (int i = 0; i < 7; i++) {
        const json& entry = days->second.array[i];
        // Monday, index 0, goes to week[1], and Sunday, index 6, wraps to week[0]. An entry that
        // is no string leaves that day without hours.
        week[(i + 1) % 7] = entry.type == json_string ? entry.text : str_empty;
    }
    str holidays_scratch;
    // A scratch of its own is needed, because selected may still refer to the first one and is
    // read again below.
    const str& holidays = member_text(setting, "holidays", holidays_scratch);
    str local = format_local_time(now, get_account_timezone(account));
    // "specify2" is open inside the hours and on holidays; any other selection that is not digits
    // is open outside them. With Monday "8:00-17:00", Monday 10:00 is open for "specify2" and
    // closed for the others.
    return match_week_schedule(local, holidays, week, !str_equals_cstr(selected, "specify2"));
}

bool check_office_hours(int domain, int account, const str& hours) {
    return check_office_hours_at(domain, account, hours, uint32_t(time_ms_now() / 1000));
}

// The word may stand anywhere in the text, so a display name is enough to match.
bool is_anonymous_from(const str& text) {
    return str_find(text, str("anonymous")) >= 0 || str_find(text, str("Anonymous")) >= 0;
}

bool is_extension_available(int account) {
    if (is_dnd_blocked(account, 0)) return false;
    // Only the registrations are looked up under the hot-desk account; DND and the call check use
    // the account passed in.
    if (get_valid_registrations(resolve_hot_desk_account(account), str()).empty()) return false;
    return can_take_call(account, true, false);
}

// Row 0 stands for no attendant and gives no music.
str find_attendant_moh(int attendant_row, int domain) {
    if (!attendant_row) return str();
    return moh_row_source(str_to_int(get(attendants, attendant_row, "moh")), domain);
}

void attendant_handler::redirect_to_number(const str& number, const str& reason) {
    // Checked before anything else changes: a looping call is hung up and neither routed on nor
    // treated as unavailable.
    if (check_redirect_loop(call)) {
        hangup_call(call, 482, str("Loop Detected"));
        return;
    }
    ctrl_post_clear_dialog_timeout(leg_call_id);
    if (str_is_empty(number)) {
        // Nothing to redirect to (a 3xx without a user, "#" before any
        // digit): the target is unavailable.
        on_extension_unavailable();
        return;
    }
    int destination_account = find_account(domain, number);
    // Sending the call to the target's own number would only lead back to it, so this counts as
    // unavailable.
    if (destination_account == target) {
        call_log(domain, LOG_APP, 3, "Cannot redirect to myself");
        on_extension_unavailable();
        return;
    }
    // While the target rings, an external number is not routed at once: it is kept in dialled, and
    // the state "redirecting" plays its announcement first.
    if ((state == "ringing" || state == "ring_regirect") && !destination_account) {
        call_log(domain, LOG_APP, 5, "Attendant: Redirecting to external number %s", number);
        dialled = number;
        enter_state(str("redirecting"));
        return;
    }
    call_log(domain, LOG_APP, 5, "Attendant: Redirect to %s", number);
    // The diversion has to be set before route_to_number, which gives the call away. The hook is
    // optional and skipped when not set.
    if (!str_is_empty(reason) && call_routing_hooks.set_diversion)
        call_routing_hooks.set_diversion(call, target, reason);
    route_to_number(number);
}

void attendant_handler::route_to_number(const str& number) {
    str global = normalize_phone_number(domain, number);
    stop_fax_detection();
    ctrl_post_set_moh_file(leg_call_id, str(), 0, -512);
    int32_t routed = call;
    // The handler lets go of the call before routing it, so call is 0 when this returns and
    // callers must not use it for the caller any more.
    call = 0;
    route_call_to_destination(target, get_account_dial_plan(target), routed, global);
}

void attendant_handler::send_to_mailbox(const str& reason, int greeting) {
    // A blind-transferred call goes back to its origin; an origin that
    // names no extension any more leaves the caller to the mailbox.
    if (transfer_back_to_origin()) return;
    // The mailbox belongs to target, so target must already be the right extension;
    // connect_to_number sets it just before calling.
    set_call_handler(call, target, str("mailbox"), 0);
    if (call_routing_hooks.set_diversion) call_routing_hooks.set_diversion(call, target, reason);
    new_call_request request;
    // The greeting number travels in the request; 0 means that none was named.
    request.number = greeting;
    int32_t mailbox_call = call;
    // From here the call belongs to the mailbox handler, and this handler must not act on it
    // again.
    call = 0;
    hand_call_to_handler(mailbox_call, request);
}

void attendant_handler::connect_to_number(const str& text, int attempt) {
    target = find_account(domain, text);
    ctrl_post_set_moh_file(leg_call_id, str(), 0, -512);
    // The attempt count is passed in by the caller and limits the connection attempts: 5 still
    // goes through, 6 ends as unavailable.
    if (attempt > 5) {
        on_extension_unavailable();
        return;
    }
    // The mailbox prefix is tried only if the text names no account, so an account whose name
    // begins with the prefix takes precedence.
    if (!target) {
        int greeting = 0;
        int mailbox = find_mailbox_by_prefix(domain, text, greeting);
        if (mailbox) {
            target = mailbox;
            send_to_mailbox(str("unconditional"), greeting);
            return;
        }
    }
    connect_to_account();
}

bool attendant_handler::is_calling_extension(const str& number) {
    int calling = str_to_int(get(legs, leg, "ext"));
    // Without this check a caller with no extension (0) would equal a number that finds no account
    // (0).
    if (!calling) return false;
    return find_account(domain, number) == calling;
}

str attendant_handler::get_attendant_moh() {
    return find_attendant_moh(attendant, domain);
}
