// Scheduled conferences: the time forms, PIN draws (with a random source
// that repeats itself), creation and its refusals, the status under a
// given clock, the PIN window, deletion and the dial-outs at start-up.
#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "base/files.h"
#include "base/random.h"
#include "base/timezone.h"
#include "services/conference_keys.h"
#include "services/conference_schedule.h"
#include "services/scheduled_calls.h"
#include "services/service_notices.h"
#include "store/table_loading.h"
#include "support/hex.h"
#include "tests/calls/call_fixture.h"

namespace {
namespace services_conference_schedule {

// Converts through timegm, so the expected values don't depend on the time zone of the machine
// that runs the tests. struct tm counts years from 1900 and months from zero, hence the two
// subtractions. timegm carries impossible dates over, 30 February becoming a day in March, so pass
// real dates only.
uint32_t utc(int year, int month, int day, int hour, int minute, int second) {
    struct tm t = {};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    return uint32_t(timegm(&t));
}

// Central European time: +1 hour, +2 from the last Sunday of March to the
// last Sunday of October.
const char* const eu_zone =
    "<timezones><zone name=\"Test/EU\"><gmt_offset>3600</gmt_offset><dst_offset>3600</dst_offset>"
    "<dst_start_month>3</dst_start_month><dst_start_day_of_week>1</dst_start_day_of_week>"
    "<dst_start_week_of_month>last</dst_start_week_of_month><dst_start_time>2:00</dst_start_time>"
    "<dst_stop_month>10</dst_stop_month><dst_stop_day_of_week>1</dst_stop_day_of_week>"
    "<dst_stop_week_of_month>last</dst_stop_week_of_month><dst_stop_time>3:00</dst_stop_time>"
    "</zone></timezones>";

// 2026-06-15 12:00:00 UTC.
const uint32_t now = 1781524800;

// A source that fills its k-th draw with the k-th digit of forced_digits
// (the last one repeated once they run out).
std::string forced_digits;
// Counts calls of the source, not bytes. Set it back to 0 before an expectation that depends on
// which digit comes first; with a single forced digit the count makes no difference to the result.
size_t forced_draws = 0;
// All n bytes of one call get the same value, so a PIN filled by one call is one digit repeated:
// with "12" the first draw gives 111111 and the second 222222. The bytes are the values 0 to 9,
// not characters.
void forced_source(void* data, int n) {
    // forced_digits must hold at least one character here, because size() - 1 wraps around on an
    // empty string.
    size_t k = forced_draws < forced_digits.size() ? forced_draws : forced_digits.size() - 1;
    forced_draws++;
    unsigned char* p = static_cast<unsigned char*>(data);
    for (int i = 0; i < n; i++)
        p[i] = static_cast<unsigned char>(forced_digits[k] - '0');
}

// Looks for a part of a line anywhere in the capture, so a line left from an earlier step also
// counts. Restart the capture first where that matters.
bool logged(const std::string& part) {
    for (const std::string& line : captured_log_lines())
        if (line.find(part) != std::string::npos) return true;
    return false;
}

// The waiting entries of the scheduled-call list as "account kind number
// id", earliest first.
std::vector<std::string> dial_outs() {
    // Flattens the list to text so that a test can compare whole entries. The last word is the
    // schedule row that the dial-out belongs to, as the comparisons below show.
    std::vector<std::string> out;
    for (const scheduled_call& c : pending_scheduled_calls())
        out.push_back(std::to_string(c.account) + " " + text_of(c.kind) + " " + text_of(c.parameter) +
                      " " + text_of(c.id));
    return out;
}

// Global because the hook is a plain function without a context; the fixture sets it back to 0 for
// each test.
int invitations_sent = 0;
void count_invitation(int32_t) {
    invitations_sent++;
}

// Members are initialised in the order they are declared: the store comes first, then the domains,
// then the accounts that need a domain. Keep that order when adding members. The account members
// are row numbers of the users table.
struct ConferenceSchedule : testing::Test {
    call_store store;
    int domain = make_domain("example.com");
    int other_domain = make_domain("other.example");
    int moderator = make_account(domain, "201", "extensions");
    int room = make_account(domain, "800", "conferences");
    int call_room = make_account(domain, "801", "conferences");
    // Has the same number as room, in another domain, so a look-up by number that forgot the
    // domain, or a PIN search that forgot the room, would show up.
    int other_room = make_account(other_domain, "800", "conferences");

    ConferenceSchedule() {
        // Several tests count the rows of this table, so it has to start empty.
        drop_all_rows(schedules);
        // The dial-outs wait in the list: nothing is placed while the
        // large tables count as being read.
        clear_scheduled_calls();
        delayed_reading_started = false;
        set_log_level(LOG_APP, str("9"));
        restart_log_capture();
        // The "id" of a users row names the matching row in conferences, which is where the room's
        // own settings live. Writing to conferences with the users row number would change the
        // wrong room.
        set_cell(conferences, str_to_int(get(users, room, "id")), "type", str("scheduled"), false,
                 false);
        set_cell(conferences, str_to_int(get(users, call_room, "id")), "type", str("call"), false,
                 false);
        invitations_sent = 0;
        // Counting takes the place of sending, so a test can tell whether creation got as far as
        // the invitations.
        conference_schedule_hooks.send_conference_invitations = count_invitation;
    }
    // The list, the flag, the PIN source and the hooks are globals that outlive the fixture. The
    // list is emptied before the flag goes back to true, so no dial-out of a test is still waiting
    // when placing is allowed again.
    ~ConferenceSchedule() override {
        clear_scheduled_calls();
        delayed_reading_started = true;
        schedule_pin_source = random_fill;
        conference_schedule_hooks = {};
    }
    // Creates through the real function, as the moderator of the fixture, and returns the new row
    // or 0 when refused. Callers give the year in the date, so the outcome doesn't hang on the day
    // the test runs.
    int32_t create(const char* room_name, const char* date, const char* start, const char* end,
                   const char* numbers = "", const char* initiate = "false") {
        return create_conference_schedule(
            str_from_int(moderator), str(room_name), str(date), str(start), str(end), str("Weekly"),
            str(""), str(numbers), str("false"), str(""), str(""), str(initiate));
    }
    // Writes the row directly, without the checks, PIN draws, invitations or dial-outs of
    // creation, so a test can choose exact PINs and times. "initiate_call" and "numbers" stay
    // unset until a test fills them.
    int32_t stored(int at_room, const char* upin, const char* mpin, uint32_t start, uint32_t end) {
        int32_t row = new_row(schedules, false);
        // In schedules the "id" is the users row of the room, unlike the "id" of a users row,
        // which points into conferences.
        set_cell(schedules, row, "id", str_from_int(at_room), false, false);
        set_cell(schedules, row, "upin", str(upin), false, false);
        set_cell(schedules, row, "mpin", str(mpin), false, false);
        set_cell(schedules, row, "start", str_from_unsigned(start), false, false);
        set_cell(schedules, row, "end", str_from_unsigned(end), false, false);
        set_cell(schedules, row, "moderator", str_from_int(moderator), false, false);
        set_cell(schedules, row, "status", str("pending"), false, false);
        return row;
    }
};

TEST(ScheduleTime, dates_and_times_in_the_forms_people_type) {
    // An expected value of 0 means the text is refused. Parts that are missing come from now:
    // "12/24" takes 2026, and an empty date takes 15 June 2026. 12:15 AM is hour 0 and 12:15 PM
    // stays hour 12, while 13:00 PM and 0:30 AM are refused.
    struct {
        const char* date;
        const char* time;
        uint32_t expected;
    } cases[] = {
        {"12/24/15", "3:30 PM", utc(2015, 12, 24, 15, 30, 0)},
        {"12/24/15", "3:30P", utc(2015, 12, 24, 15, 30, 0)},
        {"12/24/15", "3:30 pm", utc(2015, 12, 24, 15, 30, 0)},
        {"12/24/2015", "15:30:20", utc(2015, 12, 24, 15, 30, 20)},
        {"12/24/15", "12:15 PM", utc(2015, 12, 24, 12, 15, 0)},
        {"12/24/15", "12:15 AM", utc(2015, 12, 24, 0, 15, 0)},
        {"12/24/15", "11:15 AM", utc(2015, 12, 24, 11, 15, 0)},
        {"12/24/15", "9", utc(2015, 12, 24, 9, 0, 0)},
        {"12/24", "10:00", utc(2026, 12, 24, 10, 0, 0)},  // this year
        {"", "10:00", utc(2026, 6, 15, 10, 0, 0)},        // today
        {"2/29/16", "10:00", utc(2016, 2, 29, 10, 0, 0)},
        // Refused.
        {"24", "10:00", 0},
        {"12/24/15", "", 0},
        {"12/24/15", "abc", 0},
        {"12/24/15", "10:00 tomorrow", 0},
        {"2/30/16", "10:00", 0},
        {"2/29/15", "10:00", 0},
        {"13/1/15", "10:00", 0},
        {"12/24/15", "24:00", 0},
        {"12/24/15", "10:60", 0},
        {"12/24/15", "13:00 PM", 0},
        {"12/24/15", "0:30 AM", 0},
        {"12/24/1999", "10:00", 0},
        {"x/24/15", "10:00", 0},
        {"12/24/15/1", "10:00", 0},
    };
    // In GMT the typed time is already UTC, so the table can hold the expected seconds without any
    // offset.
    for (auto& c : cases)
        EXPECT_EQ(parse_schedule_time(str("GMT"), str(c.date), str(c.time), now), c.expected)
            << c.date << " " << c.time;

    // Local time of the zone, with its daylight saving.
    clear_timezones();
    load_timezones(str(eu_zone));
    // December lies outside daylight saving, so only gmt_offset applies: 15:30 less 3600 seconds
    // is 14:30 UTC.
    EXPECT_EQ(parse_schedule_time(str("Test/EU"), str("12/24/15"), str("3:30 PM"), now),
              utc(2015, 12, 24, 14, 30, 0));
    // June lies inside it, so both offsets apply: 10:00 less 3600 + 3600 seconds is 8:00 UTC.
    EXPECT_EQ(parse_schedule_time(str("Test/EU"), str("6/20/26"), str("10:00"), now),
              utc(2026, 6, 20, 8, 0, 0));
    // The loaded zones are global; clearing them keeps Test/EU out of the tests that follow.
    clear_timezones();
}

TEST_F(ConferenceSchedule, pin_draws_avoid_every_pin_in_use) {
    schedule_pin_source = forced_source;
    // Six-digit PINs unless the room asks for more than three digits.
    forced_digits = "9";
    forced_draws = 0;
    // The arguments are the length, the room, whether a moderator PIN is wanted, and one more PIN
    // that the result must differ from.
    EXPECT_EQ(text_of(random_schedule_pin(6, room, true, str(""))), "999999");
    forced_draws = 0;
    EXPECT_EQ(text_of(random_schedule_pin(4, room, true, str(""))), "9999");

    // A moderator PIN of any room of the system collides; a participant
    // PIN only within the room.
    stored(other_room, "555555", "111111", now, now + 3600);
    // The first draw, 111111, is the moderator PIN of the other room, so a moderator draw has to
    // go on to 222222. A participant draw may keep 111111, since that PIN belongs to another room.
    forced_digits = "12";
    forced_draws = 0;
    EXPECT_EQ(text_of(random_schedule_pin(6, room, true, str(""))), "222222");
    forced_draws = 0;
    EXPECT_EQ(text_of(random_schedule_pin(6, room, false, str(""))), "111111");
    forced_draws = 0;
    // The last argument rules out 111111 although no schedule of this room holds it. That is how
    // the two PINs of one schedule are kept apart before either is stored.
    EXPECT_EQ(text_of(random_schedule_pin(6, room, false, str("111111"))), "222222");
    stored(room, "222222", "333333", now, now + 3600);
    // Within the room both kinds of PIN count as taken: 222222 is now its participant PIN and
    // 333333 its moderator PIN, so the third draw, 444444, is the first free one.
    forced_digits = "234";
    forced_draws = 0;
    EXPECT_EQ(text_of(random_schedule_pin(6, room, false, str(""))), "444444");

    // Twenty colliding draws: no PIN, and no schedule.
    forced_digits = "1";
    // The single digit is repeated without end, so each draw gives 111111 and collides. The count
    // of exactly 20 shows that the search gives up instead of looping for ever.
    forced_draws = 0;
    EXPECT_EQ(text_of(random_schedule_pin(6, room, true, str(""))), "");
    EXPECT_EQ(forced_draws, 20u);
    // The character wraps to code 47, and taking away '0', which is 48, leaves the byte 255. A
    // source that delivers nothing but such bytes must also end in an empty PIN.
    forced_digits = std::string(1, char('0' + 255));  // only bytes that are dropped
    EXPECT_EQ(text_of(random_schedule_pin(6, room, true, str(""))), "");
    // 777777 is free for the first PIN of the schedule, but the second must differ from it and
    // can't, so creation fails.
    forced_digits = "7";
    EXPECT_EQ(create("800", "6/20/26", "10:00", "11:00"), 0);
    EXPECT_TRUE(logged("Setup conference: No free PIN in room 800 after 20 draws"));
    // These are the two rows stored by hand above; the failed creation left none behind.
    EXPECT_EQ(count_rows(schedules), 2);
}

TEST_F(ConferenceSchedule, drawn_digits_are_even) {
    int counts[10] = {};
    // Uses the real random source. 200 PINs of six digits make 1200 digits, 120 of each on average
    // with a spread of about 10, so the bound of 40 is practically never missed by chance but
    // catches a digit that hardly ever comes.
    for (int i = 0; i < 200; i++) {
        str pin = random_schedule_pin(6, room, true, str(""));
        // Stops the test on a short PIN before the loop below reads past its end.
        ASSERT_EQ(str_length(pin), 6);
        for (int k = 0; k < 6; k++)
            counts[str_char_at(pin, k) - '0']++;
    }
    for (int d = 0; d < 10; d++)
        EXPECT_GT(counts[d], 40) << d;  // 120 expected of each
}

TEST_F(ConferenceSchedule, creation_refuses_what_it_cannot_schedule) {
    // "self" stands for the moderator's row number, which is known only at run time. In the last
    // case one good number doesn't save the bad one beside it: the whole schedule is refused.
    struct {
        const char* user;
        const char* room;
        const char* start;
        const char* end;
        const char* numbers;
        const char* log;
    } cases[] = {
        {"0", "800", "10:00", "11:00", "", "Creating conference: User not found"},
        {"", "800", "10:00", "11:00", "", "Creating conference: User not found"},
        {"self", "899", "10:00", "11:00", "", "Conference room 899 not found"},
        {"self", "201", "10:00", "11:00", "", "Account 201 is not a conference"},
        {"self", "800", "10:00", "", "", "Setup conference: Time not okay"},
        {"self", "800", "ten", "11:00", "", "Setup conference: Time not okay"},
        {"self", "800", "11:00", "10:00", "", "Setup conference: The end is not after the start"},
        {"self", "800", "11:00", "11:00", "", "Setup conference: The end is not after the start"},
        {"self", "800", "10:00", "11:00", "+4930 12x", "Dial-out 12x is not a telephone number"},
    };
    for (auto& c : cases) {
        // A fresh capture for each case, because some cases expect the same line and would
        // otherwise pass on the one before.
        restart_log_capture();
        str user = std::string(c.user) == "self" ? str_from_int(moderator) : str(c.user);
        EXPECT_EQ(create_conference_schedule(user, str(c.room), str("6/20/26"), str(c.start),
                                             str(c.end), str("x"), str(""), str(c.numbers), str(""),
                                             str(""), str(""), str("true")),
                  0)
            << c.log;
        EXPECT_TRUE(logged(c.log)) << c.log;
    }
    // A refusal leaves no trace: no row, no invitation and no dial-out, although all cases ask for
    // dial-outs with initiate "true".
    EXPECT_EQ(count_rows(schedules), 0);
    EXPECT_EQ(invitations_sent, 0);
    EXPECT_TRUE(pending_scheduled_calls().empty());
}

TEST_F(ConferenceSchedule, a_new_schedule_holds_its_pins_times_and_dial_outs) {
    // The room's "length" sets how many digits both PINs get; without it they would have six.
    set_cell(conferences, str_to_int(get(users, room, "id")), "length", str("4"), false, false);
    // The times are the moderator's local ones.
    clear_timezones();
    load_timezones(str(eu_zone));
    // The zone is read from the moderator's extension, not from the room.
    set_cell(extensions, get_extension_id(moderator), "tz", str("Test/EU"), false, false);
    int32_t row = create_conference_schedule(
        str_from_int(moderator), str("800"), str("6/20/26"), str("3:00 PM"), str("4:30 PM"),
        str("Board"), str("a@example.com"), str(" 030-1234\t+4930777 "), str("true"),
        str("unmute_enter"), str(""), str("true"));
    ASSERT_NE(row, 0);
    EXPECT_EQ(text_of(get(schedules, row, "id")), std::to_string(room));
    EXPECT_EQ(text_of(get(schedules, row, "moderator")), std::to_string(moderator));
    // 3:00 PM in June is two hours ahead of UTC, so 13:00 UTC is stored.
    EXPECT_EQ(text_of(get(schedules, row, "start")), std::to_string(utc(2026, 6, 20, 13, 0, 0)));
    EXPECT_EQ(text_of(get(schedules, row, "end")), std::to_string(utc(2026, 6, 20, 14, 30, 0)));
    clear_timezones();
    EXPECT_EQ(text_of(get(schedules, row, "status")), "pending");
    EXPECT_EQ(text_of(get(schedules, row, "mod_enter")), "unmute_enter");
    str upin = get(schedules, row, "upin"), mpin = get(schedules, row, "mpin");
    EXPECT_EQ(str_length(upin), 4);
    EXPECT_EQ(str_length(mpin), 4);
    EXPECT_NE(text_of(upin), text_of(mpin));
    std::string uid = text_of(schedule_uid(row));
    EXPECT_EQ(uid.size(), 32u);
    EXPECT_EQ(uid.find_first_not_of("0123456789ABCDEF"), std::string::npos) << uid;
    // Asking again for the same row must give the same identifier, not a newly drawn one.
    EXPECT_EQ(text_of(schedule_uid(row)), uid);
    EXPECT_EQ(invitations_sent, 1);
    ASSERT_EQ(dial_outs().size(), 2u);
    std::string prefix = std::to_string(moderator) + " conf_join ";
    // The numbers are split at blanks and tabs, the hyphen of 030-1234 is dropped, and a leading
    // plus is kept.
    EXPECT_EQ(dial_outs()[0], prefix + "0301234 " + std::to_string(row));
    EXPECT_EQ(dial_outs()[1], prefix + "+4930777 " + std::to_string(row));
    // No PIN in the log.
    for (const std::string& line : captured_log_lines()) {
        EXPECT_EQ(line.find(text_of(mpin)), std::string::npos) << line;
        EXPECT_EQ(line.find(text_of(upin)), std::string::npos) << line;
    }

    // A room that dials out by itself gets no dial-outs from a schedule;
    // without initiate_call there are none either.
    clear_scheduled_calls();
    set_cell(conferences, str_to_int(get(users, call_room, "id")), "type", str("call"), false,
             false);
    // The schedule itself is still created in both cases; only the dial-outs are left out.
    EXPECT_NE(create("801", "6/20/26", "10:00", "11:00", "555", "true"), 0);
    EXPECT_NE(create("800", "6/20/26", "10:00", "11:00", "555", "false"), 0);
    EXPECT_TRUE(pending_scheduled_calls().empty());
}

TEST_F(ConferenceSchedule, status_follows_the_clock) {
    int32_t row = stored(room, "1", "2", now + 60, now + 3660);
    // Its start is reached at once, but without an end it has to stay pending at all the steps
    // below.
    int32_t open_ended = stored(room, "3", "4", now, now);
    set_cell(schedules, open_ended, "end", str(""), false, false);
    struct {
        uint32_t at;
        // The row starts at now + 60 and ends at now + 3660. Both limits are passed only one
        // second later, so 3660 is still underway and 3661 is expired.
        const char* status;
    } steps[] = {
        {now, "pending"},       {now + 60, "pending"},  // the start second itself changes nothing
        {now + 61, "underway"}, {now + 3660, "underway"}, {now + 3661, "expired"},
    };
    // The steps run forward in time because the status is stored in the row and each update starts
    // from the one before.
    for (auto& s : steps) {
        update_schedule_status(s.at);
        EXPECT_EQ(text_of(get(schedules, row, "status")), s.status) << s.at - now;
        EXPECT_EQ(text_of(get(schedules, open_ended, "status")), "pending");
    }
}

// The window the schedule gives the conference rooms' PIN look-up.
TEST_F(ConferenceSchedule, pins_open_ten_minutes_before_the_start_until_the_end) {
    // The window runs from now + 3000, which is 600 seconds before the start, to now + 7200, with
    // both ends included.
    int32_t row = stored(room, "111111", "222222", now + 3600, now + 7200);
    // Has the same participant PIN in another room and is open at the same time, so the search
    // must go by room as well as by PIN.
    int32_t elsewhere = stored(other_room, "111111", "333333", now, now + 7200);
    struct {
        const char* pin;
        uint32_t at;
        int32_t found;
        const char* role;
    } cases[] = {
        {"111111", now + 3600 - 601, 0, ""},
        {"111111", now + 3600 - 600, row, "participant"},
        {"222222", now + 3600, row, "chair"},
        {"222222", now + 7200, row, "chair"},
        {"222222", now + 7201, 0, ""},
        {"333333", now + 3600, 0, ""},  // another room's PIN
        {"", now + 3600, 0, ""},
    };
    for (auto& c : cases) {
        // A new text for each case, so a role found earlier can't hide that a miss leaves it
        // empty.
        str role;
        EXPECT_EQ(find_schedule_by_pin(room, str(c.pin), c.at, role), c.found)
            << c.pin << " " << int64_t(c.at) - int64_t(now);
        EXPECT_EQ(text_of(role), c.role) << c.pin;
    }
    str role;
    EXPECT_EQ(find_schedule_by_pin(other_room, str("111111"), now, role), elsewhere);
}

TEST_F(ConferenceSchedule, deletion_takes_the_recording_and_the_dial_outs) {
    // The directory has to exist before the test can write a recording into it.
    make_directories(str("recordings"));
    int32_t row = create("800", "6/20/26", "10:00", "11:00", "555", "true");
    ASSERT_NE(row, 0);
    // The file is named after the schedule row, not the room, so two conferences in one room don't
    // share a recording.
    EXPECT_EQ(text_of(conference_recording_file(str_from_int(row))),
              "recordings/conference" + std::to_string(row) + ".wav");
    ASSERT_TRUE(write_file(str("RIFF"), conference_recording_file(str_from_int(row))));
    ASSERT_EQ(dial_outs().size(), 1u);
    delete_conference_schedule(row);
    EXPECT_FALSE(row_exists(schedules, row));
    EXPECT_FALSE(file_exists(conference_recording_file(str_from_int(row))));
    EXPECT_TRUE(dial_outs().empty());
    // Deleting a row that is gone, or row 0, must do nothing.
    delete_conference_schedule(row);  // gone: nothing more
    delete_conference_schedule(0);
    EXPECT_TRUE(dial_outs().empty());
}

TEST_F(ConferenceSchedule, start_up_adds_the_dial_outs_again) {
    // The rows are written directly, so the list stays empty until schedule_conference_calls reads
    // the table.
    int32_t dialling = stored(room, "1", "2", now - 60, now + 3600);
    set_cell(schedules, dialling, "initiate_call", str("true"), false, false);
    // Unlike creation, which refuses the whole schedule, start-up skips the bad number 6x6 with a
    // log line and still dials the other two.
    set_cell(schedules, dialling, "numbers", str("555 6x6 +4930777"), false, false);
    // Has a number but no initiate_call, so it must add nothing.
    int32_t quiet = stored(room, "3", "4", now, now + 3600);
    set_cell(schedules, quiet, "numbers", str("777"), false, false);
    // Asks for dial-outs, but its room has the type "call" and dials out by itself, so this one
    // adds nothing either.
    int32_t in_call_room = stored(call_room, "5", "6", now, now + 3600);
    set_cell(schedules, in_call_room, "initiate_call", str("true"), false, false);
    set_cell(schedules, in_call_room, "numbers", str("888"), false, false);
    schedule_conference_calls();
    std::string prefix = std::to_string(moderator) + " conf_join ";
    ASSERT_EQ(dial_outs().size(), 2u);
    EXPECT_EQ(dial_outs()[0], prefix + "555 " + std::to_string(dialling));
    EXPECT_EQ(dial_outs()[1], prefix + "+4930777 " + std::to_string(dialling));
    EXPECT_TRUE(logged("dial-out 6x6 is not a telephone number"));
}

}  // namespace services_conference_schedule
}  // namespace
