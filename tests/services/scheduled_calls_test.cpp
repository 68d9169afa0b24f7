// The scheduled-call list: the next time of day across midnight and
// daylight-saving changes, the order and removal of entries, its bounds,
// the calls its due entries place, and the wake-up calls rebuilt at
// start-up beside the conference dial-outs.
#include "services/scheduled_calls.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "accounts/account_hooks.h"
#include "accounts/account_lookup.h"
#include "accounts/account_settings.h"
#include "base/timezone.h"
#include "services/caller_handler.h"
#include "store/table_loading.h"
#include "support/hex.h"
#include "tests/calls/call_fixture.h"

namespace {
namespace services_scheduled_calls {

// 2026-12-18 00:00:00 UTC.
const time_ms midnight = 1797552000000ull;

time_ms at(int hour, int minute, int second) {
    return midnight + time_ms(hour * 3600 + minute * 60 + second) * 1000;
}

// Berlin's rules as timezones.xml gives them: from the last Sunday of March
// 2:00 to the last Sunday of October 3:00, one hour ahead.
const char* const zones =
    "<timezones><zone name=\"Europe/Berlin\"><gmt_offset>3600</gmt_offset>"
    "<dst_offset>3600</dst_offset><dst_start_month>3</dst_start_month>"
    "<dst_start_day_of_week>1</dst_start_day_of_week>"
    "<dst_start_week_of_month>last</dst_start_week_of_month><dst_start_time>2:00</dst_start_time>"
    "<dst_stop_month>10</dst_stop_month><dst_stop_day_of_week>1</dst_stop_day_of_week>"
    "<dst_stop_week_of_month>last</dst_stop_week_of_month><dst_stop_time>3:00</dst_stop_time>"
    "</zone></timezones>";

struct ScheduledCalls : testing::Test {
    call_store store;
    int domain = make_domain("example.com");

    ScheduledCalls() {
        set_log_level(LOG_APP, str("9"));
        register_call_handler("caller", caller_call_methods);
        register_call_event_methods("caller", caller_event_methods);
        // As the control half's wiring gives them to the account settings.
        hooks.schedule_call = schedule_call;
        hooks.unschedule_call = unschedule_call;
        hooks.next_time_of_day = next_time_of_day;
        clear_scheduled_calls();
        clear_timezones();
        load_timezones(zones);
    }
    ~ScheduledCalls() {
        clear_scheduled_calls();
        clear_timezones();
        clear_call_event_methods();
        delayed_reading_started = true;
    }

    // An extension, with one phone registered unless the contact is empty.
    int extension(const char* name, const char* contact = "sip:phone@127.0.0.1:5070") {
        int account = make_account(domain, name, "extensions");
        if (*contact) {
            int32_t r = new_row(registrations, false);
            set_cell(registrations, r, "tuser", str_from_int(account), false, false);
            set_cell(registrations, r, "fuser", str_from_int(account), false, false);
            set_cell(registrations, r, "contact", str(contact), false, false);
            set_cell(registrations, r, "callid", str(name) + str("-reg"), true, false);
        }
        return account;
    }
    static std::string slot(int32_t call, const char* column) {
        return text_of(get(cobjs, call, column));
    }
    // The waiting entries as "account kind number id", earliest first.
    static std::vector<std::string> waiting() {
        std::vector<std::string> out;
        for (const scheduled_call& c : pending_scheduled_calls())
            out.push_back(std::to_string(c.account) + " " + text_of(c.kind) + " " +
                          text_of(c.parameter) + " " + text_of(c.id));
        return out;
    }
    // While the large tables are being read nothing is placed.
    static void hold() { delayed_reading_started = false; }
    static void release() { delayed_reading_started = true; }
};

TEST_F(ScheduledCalls, next_time_of_day_counts_local_minutes) {
    struct {
        const char* zone;
        time_ms now;
        const char* time_of_day;
        time_ms due;
    } cases[] = {
        // Ordered at 6:59:40 for seven: inside 7:00, at the second it was ordered.
        {"GMT", at(6, 59, 40), "7:00", at(7, 0, 40)},
        // Six ordered at seven is 23 hours ahead; the current minute is due now.
        {"GMT", at(7, 0, 0), "6:00", at(7, 0, 0) + 23 * 3600000ull},
        {"GMT", at(7, 0, 30), "7:00", at(7, 0, 30)},
        // Without a colon the text is whole hours.
        {"GMT", at(6, 0, 0), "7", at(7, 0, 0)},
        // Across midnight.
        {"GMT", at(23, 50, 5), "0:05", at(23, 50, 5) + 15 * 60000ull},
        {"GMT", at(0, 10, 0), "23:59", at(23, 59, 0)},
        // Berlin in winter is an hour ahead: 8:00 local is 7:00 UTC.
        {"Europe/Berlin", at(6, 0, 0), "8:00", at(7, 0, 0)},
        // Out of range and unreadable texts wrap around the day.
        {"GMT", at(1, 0, 0), "25:00", at(1, 0, 0)},
        {"GMT", at(1, 0, 0), "x", at(1, 0, 0) + 23 * 3600000ull},
        {"GMT", at(1, 0, 0), "0:75", at(1, 15, 0)},
        // An unknown zone reads as UTC.
        {"Mars/Olympus", at(6, 0, 0), "7:00", at(7, 0, 0)},
        // 2026-03-29 1:00 CET (0:00 UTC), the night the clocks go forward: the
        // six local hours to seven are added as elapsed time, so the call
        // comes at 8:00 summer time (6:00 UTC).
        {"Europe/Berlin", 1774742400000ull, "7:00", 1774742400000ull + 6 * 3600000ull},
        // 2026-10-25 1:00 CEST (23:00 UTC the day before), the night they go
        // back: six hours on, 6:00 winter time (5:00 UTC).
        {"Europe/Berlin", 1792364400000ull, "7:00", 1792364400000ull + 6 * 3600000ull},
    };
    for (auto& c : cases) {
        EXPECT_EQ(next_time_of_day(str(c.time_of_day), str(c.zone), c.now), c.due)
            << c.zone << " " << c.time_of_day << " at " << c.now;
    }
    // The night of the change to summer time: 1:00 local is UTC+1, 3:00 is UTC+2.
    local_time before = get_localtime3(uint32_t(1774742400), str("Europe/Berlin"));
    local_time after = get_localtime3(uint32_t(1774742400 + 6 * 3600), str("Europe/Berlin"));
    EXPECT_EQ(before.hour, 1);
    EXPECT_EQ(after.hour, 8);
}

// Entries wait in due order, equal dues in the order added; removal by
// account, kind and id leaves every other entry where it was.
TEST_F(ScheduledCalls, entries_keep_their_order_and_are_removed_by_kind_and_id) {
    hold();
    time_ms due = time_ms_now() - 1000;  // due, but the tables are not read yet
    schedule_call(due + 30, 7, str("conf_join"), str("301"), 5);
    schedule_call(due, 7, str("conf_join"), str("302"), 5);
    schedule_call(due, 8, str("conf_join"), str("302"), 5);
    schedule_call(due + 10, 7, str("conf_join"), str("303"), 6);
    schedule_call(due + 10, 7, str("callback"), str("304"), 5);
    schedule_call(due + 20, 7, str("conf_join"), str("305"), 0);
    schedule_call(due + 40, 7, str("conf_join"), str("306"), 5);
    const std::vector<std::string> all = {
        "7 conf_join 302 5", "8 conf_join 302 5", "7 conf_join 303 6", "7 callback 304 5",
        "7 conf_join 305 ",  "7 conf_join 301 5", "7 conf_join 306 5"};
    EXPECT_EQ(waiting(), all);

    unschedule_call(7, str("conf_join"), 5);
    EXPECT_EQ(waiting(), (std::vector<std::string>{"8 conf_join 302 5", "7 conf_join 303 6",
                                                    "7 callback 304 5", "7 conf_join 305 "}));
    // Id 0 takes every entry of the kind of that account, whatever its id.
    unschedule_call(7, str("conf_join"), 0);
    EXPECT_EQ(waiting(), (std::vector<std::string>{"8 conf_join 302 5", "7 callback 304 5"}));
    unschedule_call(9, str("callback"), 0);
    EXPECT_EQ(waiting().size(), 2u);

    // The same account, kind, number and id again moves the entry.
    schedule_call(due - 5, 7, str("callback"), str("304"), 5);
    EXPECT_EQ(waiting(), (std::vector<std::string>{"7 callback 304 5", "8 conf_join 302 5"}));
    EXPECT_EQ(pending_scheduled_calls()[0].due, due - 5);
}

// Numbers are telephone numbers: separators are dropped, letters and
// header characters refuse the entry with a line of the log.
TEST_F(ScheduledCalls, numbers_that_are_no_numbers_are_refused) {
    hold();
    int owner = extension("201");
    struct {
        const char* kind;
        const char* number;
        bool kept;
    } cases[] = {
        {"callback", "+49 (30) 777-1", true},
        {"cell_callback", "0049307771", true},
        {"conf_join", "*97#", true},
        {"conf_join", "12ab", false},
        {"callback", "", false},
        {"cell_callback", "1\"<sip:x@evil>", false},
        {"callback", "+", false},
        {"wakeup", "", true},
    };
    for (auto& c : cases) {
        clear_scheduled_calls();
        restart_log_capture();
        schedule_call(time_ms_now() + 60000, owner, str(c.kind), str(c.number), 0);
        EXPECT_EQ(waiting().size(), c.kept ? 1u : 0u) << c.kind << " " << c.number;
        EXPECT_EQ(log_has("refused, not a number"), !c.kept) << c.kind << " " << c.number;
    }
}

// One account may not fill the list; the whole list has a ceiling too.
TEST_F(ScheduledCalls, the_list_is_bounded_per_account_and_in_all) {
    hold();
    time_ms due = time_ms_now() + 3600000;
    for (int i = 0; i < scheduled_calls_per_account; i++)
        schedule_call(due, 7, str("callback"), str_from_int(1000 + i), 0);
    EXPECT_EQ(int(pending_scheduled_calls().size()), scheduled_calls_per_account);
    restart_log_capture();
    schedule_call(due, 7, str("callback"), str("99999"), 0);
    EXPECT_TRUE(log_has("Scheduled call: callback for "));
    EXPECT_TRUE(log_has("refused, 500 calls are waiting"));
    // A waiting entry may still be moved; another account is still served.
    schedule_call(due + 1, 7, str("callback"), str("1000"), 0);
    schedule_call(due, 8, str("callback"), str("99999"), 0);
    EXPECT_EQ(int(pending_scheduled_calls().size()), scheduled_calls_per_account + 1);
    // Once entries go, the account may add again.
    unschedule_call(7, str("callback"), 0);
    schedule_call(due, 7, str("callback"), str("99999"), 0);
    EXPECT_EQ(pending_scheduled_calls().size(), 2u);

    clear_scheduled_calls();
    int accounts = scheduled_calls_total / scheduled_calls_per_account;
    for (int a = 0; a < accounts; a++)
        for (int i = 0; i < scheduled_calls_per_account; i++)
            schedule_call(due, 100 + a, str("conf_join"), str_from_int(1000 + i), 1);
    EXPECT_EQ(int(pending_scheduled_calls().size()), scheduled_calls_total);
    restart_log_capture();
    schedule_call(due, 99, str("conf_join"), str("1000"), 1);
    EXPECT_TRUE(log_has("refused, 50000 calls are waiting"));
    EXPECT_EQ(int(pending_scheduled_calls().size()), scheduled_calls_total);
}

// Each due kind becomes a system-placed call of its caller kind, placed
// before schedule_call returns; the wake-up call is one-shot.
TEST_F(ScheduledCalls, due_entries_become_system_placed_calls) {
    int owner = extension("201");
    extension("202", "sip:other@127.0.0.1:5071");
    int32_t board = new_row(schedules, false);
    set_cell(schedules, board, "name", str("Board"), true, false);
    set_account_setting(owner, str("lang_web"), str("de"));
    hooks.translate = [](const str&, const str& entry, const str& language) {
        return str_equals_cstr(entry, "wakeup") && str_equals_cstr(language, "de") ? str("Weckruf")
                                                                                    : str();
    };
    struct {
        const char* kind;
        const char* number;
        int id;
        const char* log;
        // The call: kind, first party, second party, kind's number, seconds.
        const char *is, *i4, *i3, *i5, *i2;
        const char* to;
    } cases[] = {
        {"wakeup", "", 0, "Wakeup call for 201@example.com", "wakeup", "201", "201", "0", "60",
         "\"Weckruf\" <sip:wakeup@example.com>"},
        {"callback", "202", 9, "Callback call for 201@example.com to 202", "cb", "202", "9",
         "OWNER", "20", "\"202\" <sip:202@example.com>"},
        {"cell_callback", "202", 0, "Callback call for 201@example.com to 202", "ccb", "202", "",
         "OWNER", "20", "\"202\" <sip:202@example.com>"},
        {"conf_join", "202", board, "Conference: Board (201@example.com) calling 202", "jc",
         "202", "201", "BOARD", "30", "\"202\" <sip:202@example.com>"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.kind);
        for (int32_t call : select_all_rows(cobjs))
            end_call(call);
        restart_log_capture();
        if (str_equals_cstr(str(c.kind), "wakeup")) {
            // Held, so that a time equal to the current minute waits too.
            hold();
            set_account_setting(owner, str("wakeup"), str("7:30"));
            release();
        }
        schedule_call(time_ms_now() - 1, owner, str(c.kind), str(c.number), c.id);
        EXPECT_TRUE(pending_scheduled_calls().empty());
        EXPECT_TRUE(log_has(c.log));
        row_id_set made = select_all_rows(cobjs);
        ASSERT_EQ(made.size(), 1u);
        int32_t call = *made.begin();
        EXPECT_EQ(slot(call, "type"), "caller");
        EXPECT_EQ(slot(call, "is"), c.is);
        EXPECT_EQ(slot(call, "i1"), std::to_string(owner));
        EXPECT_EQ(slot(call, "i2"), c.i2);
        EXPECT_EQ(slot(call, "i3"), c.i3);
        EXPECT_EQ(slot(call, "i4"), c.i4);
        std::string i5 = c.i5;
        if (i5 == "OWNER") i5 = std::to_string(owner);
        if (i5 == "BOARD") i5 = std::to_string(board);
        EXPECT_EQ(slot(call, "i5"), i5);
        EXPECT_EQ(slot(call, "to"), c.to);
        EXPECT_NE(slot(call, "from").find("<sip:201@example.com>"), std::string::npos);
        // The first party's phone rings.
        EXPECT_EQ(select_rows(legs, str("ref"), str_from_int(call)).size(), 1u);
    }
    // The wake-up time went with its call.
    EXPECT_EQ(text_of(get_account_setting(owner, str("wakeup"))), "");
    for (int32_t call : select_all_rows(cobjs))
        end_call(call);
}

// A call that rings nobody ends at once; an unknown kind is consumed
// silently; an account that is gone is logged.
TEST_F(ScheduledCalls, entries_that_cannot_ring_leave_nothing_behind) {
    int nobody = extension("203", "");
    restart_log_capture();
    schedule_call(time_ms_now() - 1, nobody, str("wakeup"), str(), 0);
    EXPECT_TRUE(log_has("Wakeup call for 203@example.com"));
    EXPECT_TRUE(select_all_rows(cobjs).empty());

    restart_log_capture();
    schedule_call(time_ms_now() - 1, nobody, str("fax"), str("202"), 0);
    EXPECT_TRUE(pending_scheduled_calls().empty());
    EXPECT_TRUE(captured_log_lines().empty());

    schedule_call(time_ms_now() - 1, 4711, str("callback"), str("202"), 0);
    EXPECT_TRUE(pending_scheduled_calls().empty());
    EXPECT_TRUE(log_has("Scheduled call: callback for account 4711 dropped, the account is gone"));
    EXPECT_TRUE(select_all_rows(cobjs).empty());
}

// Nothing is placed while the large tables are read; then a run places at
// most ten, and the next run the rest.
TEST_F(ScheduledCalls, a_run_places_at_most_ten) {
    int owner = extension("201");
    hold();
    time_ms now = time_ms_now();
    for (int i = 0; i < 12; i++)
        schedule_call(now - 1000 + i, owner, str("fax"), str_from_int(300 + i), 0);
    schedule_call(now + 60000, owner, str("fax"), str("400"), 0);
    run_scheduled_calls(now);
    EXPECT_EQ(pending_scheduled_calls().size(), 13u);
    release();
    run_scheduled_calls(now);
    EXPECT_EQ(pending_scheduled_calls().size(), 3u);
    EXPECT_EQ(text_of(pending_scheduled_calls()[0].parameter), "310");
    run_scheduled_calls(now);
    EXPECT_EQ(waiting(), std::vector<std::string>{std::to_string(owner) + " fax 400 "});
    run_scheduled_calls(now + 60000);
    EXPECT_TRUE(pending_scheduled_calls().empty());
}

// The account settings keep one wake-up entry per extension: a new time
// replaces it, an empty one removes it.
TEST_F(ScheduledCalls, the_wakeup_column_keeps_one_entry) {
    hold();
    int owner = extension("201");
    set_account_setting(owner, str("wakeup"), str("6:15"));
    set_account_setting(owner, str("wakeup"), str("645"));
    std::vector<scheduled_call> entries = pending_scheduled_calls();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(text_of(entries[0].kind), "wakeup");
    time_ms now = time_ms_now();
    EXPECT_LE(entries[0].due, now + 24 * 3600000ull);
    EXPECT_EQ(entries[0].due, next_time_of_day(str("6:45"), str("GMT"), entries[0].due));
    set_account_setting(owner, str("wakeup"), str());
    EXPECT_TRUE(pending_scheduled_calls().empty());
}

// At start-up the wake-up entries are rebuilt from the stored times in each
// account's zone, and the conference dial-outs that the configuration
// added before stay: a restart before a conference's start keeps both its
// dial-out and a stored wake-up.
TEST_F(ScheduledCalls, startup_rebuilds_wakeups_and_keeps_dial_outs) {
    hold();
    int berlin = extension("201");
    int london = extension("202");
    int cleared = extension("203");
    int room = make_account(domain, "800", "conferences");
    set_account_setting(berlin, str("tz"), str("Europe/Berlin"));
    set_account_setting(berlin, str("wakeup"), str("8:00"));
    set_account_setting(london, str("wakeup"), str("7:00"));
    set_account_setting(cleared, str("wakeup"), str("9:00"));
    // The stored time went away without the list being told.
    set_cell(extensions, get_extension_id(cleared), "wakeup", str(), true, false);
    time_ms now = at(6, 0, 0);
    schedule_call(now + 600000, berlin, str("conf_join"), str("+4930777"), 12);
    schedule_call(now + 600000, room, str("conf_join"), str("+4930778"), 0);

    load_wakeup_calls(now);
    std::vector<std::string> expected = {
        std::to_string(berlin) + " conf_join +4930777 12",
        std::to_string(room) + " conf_join +4930778 ",
        std::to_string(berlin) + " wakeup  ",
        std::to_string(london) + " wakeup  ",
    };
    EXPECT_EQ(waiting(), expected);
    std::vector<scheduled_call> entries = pending_scheduled_calls();
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[2].due, at(7, 0, 0));  // 8:00 in Berlin
    EXPECT_EQ(entries[3].due, at(7, 0, 0));  // 7:00 in UTC

    // Loading again replaces the wake-ups; nothing doubles.
    load_wakeup_calls(now);
    EXPECT_EQ(waiting(), expected);
}

}  // namespace services_scheduled_calls
}  // namespace
