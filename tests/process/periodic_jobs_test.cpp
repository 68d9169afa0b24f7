// The clocks of the periodic jobs: midnight window, report times, the
// quarter-hour sleep.
#include "process/periodic_jobs.h"

#include <gtest/gtest.h>

#include "base/files.h"
#include "base/format.h"
#include "base/timezone.h"
#include "support/hex.h"
#include "support/paths.h"
#include "web/pages/web_files.h"

namespace {
namespace process_periodic_jobs {

// 2026-03-02 hh:mm:ss UTC as a wall-clock time.
time_ms at(int hour, int minute, int second = 0) {
    return time_ms(1772409600 + hour * 3600 + minute * 60 + second) * 1000;
}

TEST(periodic_jobs, near_midnight_window) {
    struct {
        int hour, minute;
        bool near;
    } cases[] = {
        {23, 55, false}, {23, 56, true}, {23, 59, true}, {0, 0, true},
        {0, 10, true},   {0, 11, false}, {12, 0, false}, {22, 58, false},
    };
    for (auto& c : cases)
        EXPECT_EQ(is_near_midnight(at(c.hour, c.minute), str("GMT")), c.near)
            << c.hour << ":" << c.minute;
}

// Wake-ups fall on the quarter hours; every configured minute is served by
// exactly one of them.
TEST(periodic_jobs, report_time_covers_its_quarter_hour) {
    struct {
        const char* time;
        int hour, minute;
        bool due;
    } cases[] = {
        {"08:00", 8, 0, true},    {"08:00", 8, 14, true},  {"08:00", 8, 15, false},
        {"08:10", 8, 15, true},   {"08:01", 8, 15, true},  {"08:01", 8, 0, false},
        {"08:50", 9, 0, true},    {"08:50", 8, 45, false}, {"23:50", 0, 0, true},
        {"23:50", 23, 45, false}, {"8:5", 8, 15, true},    {"09:00", 8, 0, false},
    };
    for (auto& c : cases)
        EXPECT_EQ(is_report_time(1, 1, str(c.time), at(c.hour, c.minute, 30), str("GMT")), c.due)
            << c.time << " at " << c.hour << ":" << c.minute;
}

TEST(periodic_jobs, every_report_minute_has_one_wake_up) {
    for (int report = 0; report < 1440; report++) {
        str text = str_format("%d:%d", report / 60, report % 60);
        int due = 0;
        for (int wake = 0; wake < 1440; wake += 15)
            due += is_report_time(0, 0, text, at(wake / 60, wake % 60, 59), str_empty);
        EXPECT_EQ(due, 1) << report;
    }
}

// Local hours and minutes come from the zone table of the web files (the one
// the build made, in the built-in store): summer and winter time, a
// half-hour zone, and GMT for an unknown or empty name.
TEST(periodic_jobs, local_time_of_a_zone) {
    clear_timezones();
    set_web_html_directory(str(source_dir()) + "/html");
    web_file_lookup = lookup_for_load_text_file;
    builtin_file_store[str("timezones.xml")] =
        read_file(str(build_dir()) + "/web_zones/timezones.xml");
    read_timezones();
    // 2026-07-01 and 2026-01-15, 22:30 UTC.
    const time_ms july = time_ms(1782945000) * 1000, january = time_ms(1768516200) * 1000;
    struct {
        time_ms t;
        const char* zone;
        int hour, minute;
    } cases[] = {
        {july, "Europe/Berlin", 0, 30},
        {january, "Europe/Berlin", 23, 30},
        {july, "America/New_York", 18, 30},
        {january, "America/New_York", 17, 30},
        {july, "Asia/Kolkata", 4, 0},
        {july, "No/Such_Zone", 22, 30},
        {july, "", 22, 30},
    };
    for (auto& c : cases) {
        int hour = -1, minute = -1;
        zone_local_time(c.t, str(c.zone), hour, minute);
        EXPECT_EQ(hour * 60 + minute, c.hour * 60 + c.minute) << c.zone;
    }
    // 22:30 UTC in July is half past midnight in Berlin: its midnight jobs run.
    EXPECT_TRUE(is_near_midnight(july - 20 * 60000, str("Europe/Berlin")));
    EXPECT_FALSE(is_near_midnight(july - 20 * 60000, str("GMT")));
    builtin_file_store.erase(str("timezones.xml"));
    clear_timezones();
}

TEST(periodic_jobs, quarter_hour_sleep) {
    EXPECT_EQ(quarter_hour_wait(0), 900);
    EXPECT_EQ(quarter_hour_wait(14), 60);
    EXPECT_EQ(quarter_hour_wait(15), 900);
    EXPECT_EQ(quarter_hour_wait(44), 60);
}

}  // namespace process_periodic_jobs
}  // namespace

// The restart check and the midnight jobs over real tables, with the
// platform's sleep, exit and reboot replaced.
#include <atomic>
#include <chrono>
#include <thread>

#include "base/log_memory.h"
#include "base/mutex.h"
#include "process/platform.h"
#include "store/row_query.h"
#include "store/scratch_dir.h"
#include "store/settings_registry.h"
#include "store/table.h"
#include "store/table_catalogue.h"
#include "store/table_loading.h"

namespace {
namespace process_periodic_jobs {

std::atomic<int> sleeps{0}, exits{0}, reboots{0}, syncs{0};
std::atomic<int> exit_status{-1};

void fake_sync() {
    syncs++;
}
// The host goes down: the restart thread touches nothing after this, so the
// test may go on (and the next test start) as soon as it sees the count.
bool fake_reboot() {
    reboots++;
    return true;
}
void fake_sleep(int) {
    sleeps++;
}
// The process would be gone: the log lock that stop_process took is let go,
// so the rest of the test program can log.
void fake_exit(int status) {
    mutex_unlock(log_mutex, "fake_exit", 1);
    exit_status = status;
    exits++;
    for (;;)
        std::this_thread::sleep_for(std::chrono::hours(1));
}

struct fake_platform {
    platform_calls saved = platform;
    fake_platform() {
        platform = {fake_sync, fake_reboot, fake_sleep, fake_exit};
        sleeps = exits = reboots = syncs = 0;
    }
    ~fake_platform() { platform = saved; }
};

void write_setting(const char* name, const char* value) {
    ctrl_write_registry(find_setting(str(name)), str(value), true);
}

// Polls until the condition holds, for at most thirty seconds.
template <class F>
bool eventually(F condition) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!condition() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return condition();
}

// The restart runs on a thread of its own, beside this one: the locks are
// live, as in the running daemon.
struct threads_running {
    threads_running() { single_threaded = false; }
    ~threads_running() { single_threaded = true; }
};

TEST(periodic_jobs, restart_waits_for_the_last_leg_then_exits_or_reboots) {
    scratch_dir dir;
    fake_platform fake;
    threads_running threads;
    ctrl_load_registry();
    register_tables();
    write_setting("reboot_event", "next");
    write_setting("reboot_action", "exit");
    int32_t leg = new_row(legs, false);
    check_reboot();
    EXPECT_EQ(text_of(get_setting_value(find_setting(str("reboot_event")))), "next");
    EXPECT_EQ(exits + reboots, 0);

    delete_row(legs, leg);
    check_reboot();
    EXPECT_EQ(text_of(get_setting_value(find_setting(str("reboot_event")))), "");
    EXPECT_NE(read_whole("pbx.xml").find("<reboot_event/>"), std::string::npos);
    EXPECT_TRUE(eventually([] { return exits == 1; }));
    EXPECT_EQ(exit_status, 0);
    EXPECT_EQ(reboots, 0);

    logging_active = true;
    set_log_level(LOG_GENERAL, str("9"));
    write_setting("reboot_event", "next");
    write_setting("reboot_action", "");
    check_reboot();
    EXPECT_TRUE(eventually([] { return reboots == 1; }));
    EXPECT_EQ(syncs, 1);
    EXPECT_EQ(exits, 1);
}

TEST(periodic_jobs, midnight_resets_of_a_domain) {
    scratch_dir dir;
    fake_platform fake;
    ctrl_load_registry();
    register_tables();
    int32_t d = new_row(domains, false);
    set_cell(domains, d, "reset_dnd", str("true"), false, false);
    set_cell(domains, d, "reset_hot", str("true"), false, false);
    set_cell(domains, d, "midnight_logout", str("true"), false, false);
    struct {
        const char* type;
        const char* euse;
        const char* dnd;
        const char* cfr;
    } accounts[] = {
        {"extensions", "", "true", "44"},
        {"extensions", "class", "false", ""},
        {"acds", "", "", ""},
    };
    std::vector<int32_t> typed;
    for (auto& a : accounts) {
        table& t = std::string(a.type) == "acds" ? acds : extensions;
        int32_t row = new_row(t, false);
        set_cell(t, row, "euse", str(a.euse), false, false);
        set_cell(t, row, "dnd", str(a.dnd), false, false);
        set_cell(t, row, "cfr", str(a.cfr), false, false);
        set_cell(t, row, "agents", str("1 2"), false, false);
        int32_t u = new_row(users, false);
        set_cell(users, u, "type", str(a.type), false, false);
        set_cell(users, u, "domain", str_from_int(d), false, false);
        set_cell(users, u, "id", str_from_int(row), false, false);
        typed.push_back(row);
    }

    // 12:05 is not near midnight: nothing changes.
    domain_midnight_events_at(at(12, 5));
    EXPECT_EQ(text_of(get(extensions, typed[0], "dnd")), "true");
    EXPECT_EQ(sleeps, 0);

    domain_midnight_events_at(at(0, 5));
    EXPECT_EQ(text_of(get(extensions, typed[0], "dnd")), "false");
    EXPECT_EQ(text_of(get(extensions, typed[0], "cfr")), "");
    EXPECT_EQ(text_of(get(extensions, typed[1], "dnd")), "true");
    EXPECT_EQ(text_of(get(acds, typed[2], "agents")), "");
    EXPECT_EQ(sleeps, 3);  // DND, hot desking, agent group; the class switch has no pause
}


// The billing's usage sample: the first pass of a local day takes it, the
// others of that day do not, the next day's first pass again.
TEST(periodic_jobs, usage_sample_once_a_day) {
    scratch_dir dir;
    fake_platform fake;
    ctrl_load_registry();
    register_tables();
    write_setting("timezone", "GMT");
    int32_t d = new_row(domains, false);
    set_cell(domains, d, "billing_email", str("bill@example.com"), false, false);
    int32_t config = new_row(billcfg, false);
    set_cell(billcfg, config, "domain", str(), false, false);
    // 2032-05-07 and the day after, far from the days of the other tests.
    const time_ms day = time_ms(1967500800) * 1000, hour = 3600 * 1000;
    domain_midnight_events_at(day);
    domain_midnight_events_at(day + 15 * hour);
    int32_t row = first(billdata);
    ASSERT_NE(row, 0);
    EXPECT_EQ(text_of(get(billdata, row, "read")), "1");
    EXPECT_EQ(text_of(get(billdata, row, "day")), "7");
    domain_midnight_events_at(day + 25 * hour);
    EXPECT_EQ(text_of(get(billdata, row, "read")), "2");
    EXPECT_EQ(text_of(get(billdata, row, "day")), "8");
}

}  // namespace process_periodic_jobs
}  // namespace
