// The clocks of the periodic jobs: midnight window, report times, the
// quarter-hour sleep.
#include "process/periodic_jobs.h"

#include <gtest/gtest.h>

#include "base/format.h"

namespace {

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

TEST(periodic_jobs, quarter_hour_sleep) {
    EXPECT_EQ(quarter_hour_wait(0), 900);
    EXPECT_EQ(quarter_hour_wait(14), 60);
    EXPECT_EQ(quarter_hour_wait(15), 900);
    EXPECT_EQ(quarter_hour_wait(44), 60);
}

}  // namespace
