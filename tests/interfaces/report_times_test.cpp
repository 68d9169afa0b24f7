// The time texts of the reports and the bounds of a report day, on the
// zone table of html/: the 23- and 25-hour days of a change are one day.
#include "interfaces/report_times.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "base/timezone.h"
#include "interfaces/performance_report.h"
#include "support/hex.h"
#include "support/paths.h"

namespace {
namespace interfaces_report_times {

TEST(report_times, durations_and_uptime) {
    struct {
        int64_t seconds;
        const char *hms, *uptime;
    } cases[] = {
        {0, "00:00", "0 00:00:00"},       {3599, "59:59", "0 00:59:59"},
        {3600, "1:00:00", "0 01:00:00"},  {3723, "1:02:03", "0 01:02:03"},
        {90061, "25:01:01", "1 01:01:01"}, {-5, "00:00", "0 00:00:00"},
    };
    for (auto& c : cases) {
        EXPECT_EQ(text_of(format_hms(c.seconds)), c.hms) << c.seconds;
        EXPECT_EQ(text_of(format_uptime(c.seconds)), c.uptime) << c.seconds;
    }
}

TEST(report_times, report_days_across_changes) {
    clear_timezones();
    std::ifstream in(std::string(build_dir()) + "/web_zones/timezones.xml");
    std::stringstream document;
    document << in.rdbuf();
    load_timezones(str(document.str().c_str()));
    const str zone("Europe/Berlin");
    auto local = [&](int month, int day, int hour, int minute) {
        return time_ms(get_time(zone, 2026, month, day, hour, minute, 0)) * 1000;
    };
    const time_ms hour = 3600 * 1000;
    struct {
        time_ms now;
        int day;
        time_ms length;
    } cases[] = {
        {local(3, 30, 0, 5), 29, 23 * hour},    // after the spring change
        {local(10, 26, 0, 5), 25, 25 * hour},   // after the autumn change
        {local(5, 21, 0, 30), 20, 24 * hour},
        {local(5, 21, 23, 59), 20, 24 * hour},  // still the 21st
    };
    for (auto& c : cases) {
        report_day d = report_yesterday(c.now, zone);
        EXPECT_EQ(d.day, c.day);
        EXPECT_EQ(d.end - d.start, c.length) << c.day;
        EXPECT_EQ(d.end, today_start(c.now, zone));
        EXPECT_EQ(d.start, yesterday_start(c.now, zone));
    }
    EXPECT_EQ(text_of(format_local_hour_minute(zone, local(5, 21, 9, 5))), "9:05");
    // A report time before noon reports the day before, from noon on the
    // current day; at midnight always the day before.
    EXPECT_EQ(account_report_day(local(5, 21, 8, 0), zone, false).day, 20);
    EXPECT_EQ(account_report_day(local(5, 21, 18, 0), zone, false).day, 21);
    EXPECT_EQ(account_report_day(local(5, 21, 23, 58), zone, true).day, 20);
    clear_timezones();
}

}  // namespace interfaces_report_times
}  // namespace
