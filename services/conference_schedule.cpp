// Scheduled conferences: time parsing, PIN draws, creation and deletion,
// the status of the periodic job and the dial-outs rebuilt at start-up.
#include "services/conference_schedule.h"

#include <vector>

#include "accounts/account_lookup.h"
#include "base/files.h"
#include "base/format.h"
#include "base/log.h"
#include "base/random.h"
#include "base/text_utils.h"
#include "base/timezone.h"
#include "base/time_values.h"
#include "calls/call_routing.h"
#include "services/conference_keys.h"
#include "services/service_notices.h"
#include "store/row_query.h"
#include "store/table.h"
#include "store/table_catalogue.h"

// Turns the text a user types for a conference into rows of the schedules table, and keeps their
// status and dial-outs in step with it. Creation checks the account, room, times and numbers
// before it draws two PINs and adds the row, so a refused request leaves nothing behind. Times are
// read in the user's zone but stored as epoch seconds in decimal text, the form the status job and
// the dial-outs read back. Dial-outs have no table here: add_dial_outs derives them again from the
// numbers column, at creation, on request and at start-up.
void (*schedule_pin_source)(void* data, int n) = random_fill;
// Static storage starts both pointers at null, which is why creation tests its hook before calling
// it.
conference_schedule_hook_table conference_schedule_hooks;

namespace {

// The bound ends the search when the room is full: with one-digit PINs and all ten digits taken,
// every draw collides.
const int pin_draws = 20;

const str blanks(" \t\r\n");
const str number_separators(" \t\r\n;");

uint32_t now_seconds() {
    return uint32_t(time_ms_now() / 1000);
}

bool is_digit(unsigned char c) {
    return c >= '0' && c <= '9';
}

// A decimal field of at most 4 digits, whole; -1 otherwise.
int whole_number(const str& field) {
    str t = str_trim(field, blanks);
    // Four digits keep the value at 9999 or below, so the conversion cannot overflow. " 07 " gives
    // 7; "+7", "1 2" and "12345" give -1.
    if (str_is_empty(t) || str_length(t) > 4) return -1;
    for (int i = 0; i < str_length(t); i++)
        if (!is_digit(str_char_at(t, i))) return -1;
    return str_to_int(t);
}

// A month outside 1 to 12 gives 0 days, so the caller's test of day against this result refuses a
// bad month, the -1 of a malformed one included, without a test of its own.
int days_in_month(int year, int month) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The Gregorian rule: February has 29 days in 2024 and 2000, while 2100 falls through to the
    // table's 28.
    if (month == 2 && year % 4 == 0 && (year % 100 != 0 || year % 400 == 0)) return 29;
    return month >= 1 && month <= 12 ? days[month - 1] : 0;
}

// The entries of a number list, split at blanks, tabs, line breaks and ";"
// (calendar systems write lists either way).
std::vector<str> number_entries(const str& numbers) {
    std::vector<str> out;
    int n = str_length(numbers), begin = 0;
    // The loop runs one step past the end so that the last entry is closed like the others. The
    // test i == n stands first and keeps str_char_at inside the text.
    for (int i = 0; i <= n; i++)
        if (i == n || char_in_set(str_char_at(numbers, i), number_separators)) {
            // Separators in a row leave i equal to begin, so no empty entry is made: "12; 34"
            // gives "12" and "34".
            if (i > begin) out.push_back(str_substr(numbers, begin, i - begin));
            begin = i + 1;
        }
    return out;
}

// The domain is asked for before creation has tested the account, so an id of 0 or less gets
// domain 0 without a look-up.
int account_domain_or_0(int account) {
    return account > 0 ? get_account_domain(account) : 0;
}

// A dial-out entry: digits with an optional leading "+", and the "*", "#"
// and the separators people type between digit groups.
bool is_dial_out_number(const str& number) {
    // Punctuation alone is not a number, so at least one digit must be seen: "(12)-3" passes, "+-"
    // does not. A plus counts at index 0 only, so "1+2" fails. Blanks do not arrive, because
    // number_entries has split the list at them.
    bool digits = false;
    for (int i = 0; i < str_length(number); i++) {
        unsigned char c = str_char_at(number, i);
        if (is_digit(c)) {
            digits = true;
        } else if (!(c == '+' && i == 0) && c != '*' && c != '#' && c != '-' && c != '.' &&
                   c != '(' && c != ')') {
            return false;
        }
    }
    return digits;
}

void add_dial_outs(int32_t schedule, int moderator, int domain) {
    // The cast stands before the multiplication so that the product is formed in time_ms: a start
    // of 1,700,000,000 seconds times 1000 does not fit in 32 bits.
    time_ms due = time_ms(str_to_unsigned(get(schedules, schedule, "start"))) * 1000;
    for (const str& number : number_entries(get(schedules, schedule, "numbers"))) {
        // A bad entry costs just itself here and the rest of the list is still scheduled, whereas
        // creation refuses the whole request for one.
        if (!is_dial_out_number(number)) {
            log_format_domain(domain, LOG_APP, 5,
                              "Conference %d: dial-out %s is not a telephone number", schedule,
                              number);
            continue;
        }
        // The moderator, "conf_join" and the schedule id are the values delete_conference_schedule
        // passes to unschedule_call. Change them in both places, or deleted conferences will still
        // dial out.
        schedule_call(due, moderator, str("conf_join"), normalize_phone_number(domain, number),
                      schedule);
    }
}

// The id column of the room's users row leads to its conferences row. "call" is the one type that
// says no; an empty or different type says yes.
bool room_takes_dial_outs(int room) {
    return !str_equals_cstr(get(conferences, str_to_int(get(users, room, "id")), "type"), "call");
}

// The scope differs by kind: a moderator PIN is compared with the moderator PINs of all rooms, a
// user PIN with those of its own room. Two rooms may thus share a user PIN, but no two schedules
// get the same moderator PIN from here.
bool pin_collides(const str& pin, int room, bool moderator, const str& avoid) {
    if (str_equals(pin, avoid)) return true;
    str room_id = str_from_int(room);
    if (find_row(schedules, str("id"), room_id, str("upin"), pin) != 0) return true;
    if (moderator) return find_row(schedules, str("mpin"), pin) != 0;
    return find_row(schedules, str("id"), room_id, str("mpin"), pin) != 0;
}

// Draws from random_fill directly, so replacing schedule_pin_source leaves the UIDs random.
// Sixteen bytes at two digits each make the 32 characters.
str new_uid() {
    unsigned char bytes[16];
    random_fill(bytes, int(sizeof bytes));
    str uid;
    for (unsigned char b : bytes)
        str_append(uid, str_hex(b, 2));
    return str_upper(uid);
}

}  // namespace

// Each field becomes a number or -1, and one range check near the end refuses them together.
// "3/5/26" with "2:30 pm" gives 2026, 3, 5 and 14, 30, 0. The argument now matters for an empty
// date or a missing year only.
uint32_t parse_schedule_time(const str& zone, const str& date_text, const str& time_text,
                             uint32_t now) {
    // Today is taken in the caller's zone, because near midnight the local date differs from the
    // UTC date.
    local_time today = get_localtime3(now, zone);
    str date = str_trim(date_text, blanks);
    str time = str_trim(time_text, blanks);
    if (str_is_empty(date))
        date = str_format("%d/%d/%d", today.month, today.day, today.year);
    if (str_is_empty(time)) {
        log_format(LOG_APP, 5, "Invalid time %s %s", date, time);
        return 0;
    }
    // Date: month and day are needed, the year may be left out.
    str_vector d = split_to_vector(date, '/');
    int month = d.size() >= 2 ? whole_number(d[0]) : -1;
    int day = d.size() >= 2 ? whole_number(d[1]) : -1;
    // Two fields give 0, the mark for this year that the next line replaces. A count other than
    // two or three gives -1, which the range check refuses.
    int year = d.size() == 3 ? whole_number(d[2]) : d.size() == 2 ? 0 : -1;
    if (year == 0) year = today.year;
    if (year >= 0 && year < 100) year += 2000;
    // Time: the suffix, then up to three fields.
    int shift = 0;
    str upper = str_upper(time);
    for (const char* suffix : {"PM", "P", "AM", "A"}) {
        int n = int(__builtin_strlen(suffix));
        if (str_length(upper) > n && str_equals_cstr(str_right(upper, n), suffix)) {
            shift = suffix[0] == 'P' ? 12 : -12;
            time = str_trim_right(str_left(time, str_length(time) - n), blanks);
            break;
        }
    }
    str_vector t = split_to_vector(time, ':');
    // There is text to split here: the trimmed time starts with a character that is no blank, and
    // a suffix is cut only when it is shorter than the text. "PM" alone therefore stays whole and
    // fails as an hour.
    int hour = t.size() <= 3 ? whole_number(t[0]) : -1;
    // Missing minutes or seconds count as 0, malformed ones as -1: "9" means 9:00:00, while "9:x"
    // is refused.
    int minute = t.size() >= 2 && t.size() <= 3 ? whole_number(t[1]) : 0;
    int second = t.size() == 3 ? whole_number(t[2]) : 0;
    // With a suffix the hour is on the 12-hour clock, so 0 and 13 are refused. 2 PM becomes 14, 12
    // PM stays 12 and 12 AM becomes 0.
    if (shift != 0 && (hour < 1 || hour > 12)) hour = -1;
    if (shift == 12 && hour >= 1 && hour < 12) hour += 12;
    if (shift == -12 && hour == 12) hour = 0;
    bool fits = year >= 2000 && year <= 2099 && day >= 1 && day <= days_in_month(year, month) &&
                hour >= 0 && minute >= 0 && second >= 0;
    // get_time is asked only for fields that fit, and a 0 from it is reported as an invalid time
    // like a field that does not.
    uint32_t at = fits ? get_time(zone, year, month, day, hour, minute, second) : 0;
    // The variable time has lost its suffix by now, so the log line takes time_text, the text as
    // it was typed.
    if (at == 0) log_format(LOG_APP, 5, "Invalid time %s %s", date, time_text);
    return at;
}

uint32_t parse_schedule_time(const str& zone, const str& date, const str& time) {
    return parse_schedule_time(zone, date, time, now_seconds());
}

str random_schedule_pin(int length, int room, bool moderator, const str& avoid) {
    for (int draw = 0; draw < pin_draws; draw++) {
        str pin;
        // A source that keeps giving the dropped bytes ends the draw short.
        for (int fill = 0; fill < 8 && str_length(pin) < length; fill++) {
            unsigned char bytes[16];
            // A byte yields at most one digit: 137 gives 7, 252 is dropped. Eight fills of 16
            // bytes thus offer at most 128 digits.
            schedule_pin_source(bytes, int(sizeof bytes));
            // 250 is the largest multiple of 10 a byte holds: no digit is
            // drawn more often than another.
            for (unsigned char b : bytes)
                if (b < 250 && str_length(pin) < length) str_append_char(pin, '0' + b % 10);
        }
        // A PIN left short uses up a draw and is not returned. A collision discards the whole PIN,
        // so the next one is drawn afresh.
        if (str_length(pin) == length && !pin_collides(pin, room, moderator, avoid)) return pin;
    }
    return str_empty;
}

// Each check feeds the next: the user gives the domain, the domain resolves the room name and the
// user's zone reads the times. Invitations and dial-outs come after the last cell is written,
// because they are handed the row's id and find the schedule through it.
int32_t create_conference_schedule(const str& user_text, const str& room_text, const str& date,
                                   const str& start_text, const str& end_text, const str& name,
                                   const str& emails, const str& numbers, const str& record,
                                   const str& mod_enter, const str& mod_exit,
                                   const str& initiate_call, const str& end_date) {
    int user = str_to_int(user_text);
    int domain = account_domain_or_0(user);
    if (user <= 0 || !row_exists(users, user)) {
        log_format(LOG_APP, 5, "Creating conference: User not found");
        return 0;
    }
    int room = find_account(domain, room_text);
    if (room == 0) {
        log_format_domain(domain, LOG_APP, 5, "Conference room %s not found", room_text);
        return 0;
    }
    if (!is_conference(room)) {
        log_format_domain(domain, LOG_APP, 5, "Account %s is not a conference", room_text);
        return 0;
    }
    str zone = get_account_timezone(user);
    uint32_t start = parse_schedule_time(zone, date, start_text);
    // Without an end_date the end falls on the start's date, so 23:00 to 01:00 is refused below
    // unless the next day is given.
    uint32_t end = parse_schedule_time(zone, str_is_empty(end_date) ? date : end_date, end_text);
    if (start == 0 || end == 0) {
        log_format_domain(domain, LOG_APP, 5, "Setup conference: Time not okay");
        return 0;
    }
    if (end <= start) {
        log_format_domain(domain, LOG_APP, 5, "Setup conference: The end is not after the start");
        return 0;
    }
    // The list is checked even when initiate_call is not "true", since the numbers are stored
    // either way and plan_schedule_dial_outs may use them later.
    for (const str& number : number_entries(numbers)) {
        if (!is_dial_out_number(number)) {
            log_format_domain(domain, LOG_APP, 5,
                              "Setup conference: Dial-out %s is not a telephone number", number);
            return 0;
        }
    }
    int length = schedule_pin_length(get(conferences, str_to_int(get(users, room, "id")), "length"));
    str mpin = random_schedule_pin(length, room, true, str_empty);
    // The moderator PIN is not in the table yet, so pin_collides could not find it there; it goes
    // in as the text to avoid. An empty mpin skips this draw, so the test of upin covers both
    // failures.
    str upin = str_is_empty(mpin) ? str_empty : random_schedule_pin(length, room, false, mpin);
    if (str_is_empty(upin)) {
        log_format_domain(domain, LOG_APP, 3,
                          "Setup conference: No free PIN in room %s after %d draws", room_text,
                          pin_draws);
        return 0;
    }

    int32_t row = new_row(schedules, true);
    const struct {
        const char* column;
        str value;
    } values[] = {
        {"id", str_from_int(room)},
        {"name", name},
        {"upin", upin},
        {"mpin", mpin},
        {"start", str_from_unsigned(start)},
        {"end", str_from_unsigned(end)},
        {"moderator", str_from_int(user)},
        {"emails", emails},
        {"numbers", numbers},
        {"record", record},
        {"mod_enter", mod_enter},
        {"mod_exit", mod_exit},
        {"initiate_call", initiate_call},
        {"uid", new_uid()},
    };
    for (const auto& c : values)
        set_cell(schedules, row, c.column, c.value, false, true);
    // The periodic job leaves a schedule alone until its start has come, so the first status has
    // to be written here.
    set_cell(schedules, row, "status", str("pending"), true, true);
    log_format_domain(domain, LOG_APP, 6, "Conference %d: scheduled in room %s", row, room_text);

    if (conference_schedule_hooks.send_conference_invitations)
        conference_schedule_hooks.send_conference_invitations(row);
    if (str_equals_cstr(initiate_call, "true") && !str_is_empty(str_trim(start_text, blanks)) &&
        room_takes_dial_outs(room))
        add_dial_outs(row, user, domain);
    return row;
}

// The row goes last, because its initiate_call and moderator cells are needed to withdraw the
// dial-outs. An id without a row returns at once.
void delete_conference_schedule(int schedule_id) {
    if (schedule_id <= 0 || !row_exists(schedules, schedule_id)) return;
    remove_file(conference_recording_file(str_from_int(schedule_id)), true);
    if (str_equals_cstr(get(schedules, schedule_id, "initiate_call"), "true"))
        unschedule_call(str_to_int(get(schedules, schedule_id, "moderator")), str("conf_join"),
                        schedule_id);
    delete_row(schedules, schedule_id);
}

void update_schedule_status(uint32_t now) {
    for (int32_t row = first(schedules); row != 0; row = next_row(schedules, row)) {
        str start_text = get(schedules, row, "start"), end_text = get(schedules, row, "end");
        if (str_is_empty(start_text) || str_is_empty(end_text)) continue;
        uint32_t start = str_to_unsigned(start_text), end = str_to_unsigned(end_text);
        if (now < start) continue;
        // Both bounds are strict, and the empty text means leave the status as it is. For a
        // conference from 100 to 200, a run at 150 gives "underway" and one at 201 "expired",
        // while runs at exactly 100 or 200 write nothing.
        const char* status = start < now && now < end ? "underway" : end < now ? "expired" : "";
        if (*status != 0 && !str_equals_cstr(get(schedules, row, "status"), status))
            set_cell(schedules, row, "status", str(status), true, true);
    }
}

void schedule_conference_calls() {
    for (int32_t row = first(schedules); row != 0; row = next_row(schedules, row)) {
        if (!str_equals_cstr(get(schedules, row, "initiate_call"), "true")) continue;
        int room = str_to_int(get(schedules, row, "id"));
        int moderator = str_to_int(get(schedules, row, "moderator"));
        // A schedule whose room or moderator is gone is passed over. The existence tests stand
        // before room_takes_dial_outs, which reads the room's row.
        if (!row_exists(users, room) || !row_exists(users, moderator) ||
            !room_takes_dial_outs(room))
            continue;
        add_dial_outs(row, moderator, get_account_domain(moderator));
    }
}

// Asks neither the room's type nor initiate_call, unlike the start-up pass, so that decision lies
// with the caller. A missing schedule or moderator ends it without a log line.
void plan_schedule_dial_outs(int32_t schedule) {
    if (!row_exists(schedules, schedule)) return;
    int moderator = str_to_int(get(schedules, schedule, "moderator"));
    if (!row_exists(users, moderator)) return;
    add_dial_outs(schedule, moderator, get_account_domain(moderator));
}

str schedule_uid(int32_t schedule) {
    if (!row_exists(schedules, schedule)) return str_empty;
    str uid = get(schedules, schedule, "uid");
    if (str_is_empty(uid)) {
        uid = new_uid();
        // Stored at once so that the next request returns the same UID; calendar programs
        // recognise an updated event by it.
        set_cell(schedules, schedule, "uid", uid, true, false);
    }
    return uid;
}
