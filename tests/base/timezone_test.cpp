// The zone table read from "timezones.xml", day codes, local times around
// the changes, get_time and the zone of a domain or an account.
#include "base/timezone.h"

#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "base/files.h"
#include "base/mutex.h"
#include "support/hex.h"

namespace {
namespace base_timezone {

// Loads a small zone document into the global zone table and checks what is derived from it:
// parsed fields, one code per day of the year, local times, and the way back from local time to
// UTC. Expected instants come from the C library's timegm through utc, independent of the zone
// code under test. The fixture clears and reloads the table around each of its tests because that
// table is shared by the whole process. Calls to get_dst_days, and the look into the year cache it
// fills, happen with time_zone_lock held.
uint32_t utc(int year, int month, int day, int hour, int minute, int second) {
    tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    // Unsigned 32 bits reach into February 2106, which the cases in 2100 need; a signed value
    // would end in 2038.
    return uint32_t(timegm(&t));
}

// Each zone exercises another form of rule: "last" in both letter cases, a time with and without
// minutes, daylight time across the new year, fixed days of the month, and a fifth week that may
// not exist. Weekdays count from 1 for Sunday. The tail holds a foreign element, a zone without a
// name and a repeated name, whose effect on the indexes ReadsTheTable checks.
const char* const zones_document =
    "<?xml version=\"1.0\"?>\r\n<!-- test zones -->\r\n<timezones dict=\"tz_dict.xml\">\r\n"
    "<zone name=\"Test/EU\"><gmt_offset>3600</gmt_offset><dst_offset>3600</dst_offset>"
    "<dst_start_month>3</dst_start_month><dst_start_day_of_week>1</dst_start_day_of_week>"
    "<dst_start_week_of_month>last</dst_start_week_of_month><dst_start_time>2:00</dst_start_time>"
    "<dst_stop_month>10</dst_stop_month><dst_stop_day_of_week>1</dst_stop_day_of_week>"
    "<dst_stop_week_of_month>LAST</dst_stop_week_of_month><dst_stop_time>3:00</dst_stop_time>"
    "</zone>\r\n"
    "<zone name=\"Test/South\"><gmt_offset>36000</gmt_offset><dst_offset>3600</dst_offset>"
    "<dst_start_month>10</dst_start_month><dst_start_day_of_week>1</dst_start_day_of_week>"
    "<dst_start_week_of_month>1</dst_start_week_of_month><dst_start_time>2</dst_start_time>"
    "<dst_stop_month>4</dst_stop_month><dst_stop_day_of_week>1</dst_stop_day_of_week>"
    "<dst_stop_week_of_month>1</dst_stop_week_of_month><dst_stop_time>3:00</dst_stop_time>"
    "<label>Sydney &amp; Melbourne</label></zone>\r\n"
    "<zone name=\"Test/Days\"><dst_offset>1800</dst_offset><dst_start_month>3</dst_start_month>"
    "<dst_start_day>15</dst_start_day><dst_stop_month>9</dst_stop_month>"
    "<dst_stop_day>31</dst_stop_day></zone>\r\n"
    "<zone name=\"Test/Week5\"><dst_offset>3600</dst_offset><dst_start_month>2</dst_start_month>"
    "<dst_start_day_of_week>1</dst_start_day_of_week><dst_start_week_of_month>5"
    "</dst_start_week_of_month><dst_stop_month>11</dst_stop_month>"
    "<dst_stop_day_of_week>4</dst_stop_day_of_week><dst_stop_week_of_month>2"
    "</dst_stop_week_of_month><dst_stop_time>1:30</dst_stop_time></zone>\r\n"
    "<other name=\"Test/Ignored\"/>\r\n"
    "<zone><gmt_offset>60</gmt_offset></zone>\r\n"
    "<zone name=\"Test/EU\"><gmt_offset>3600</gmt_offset></zone>\r\n"
    "</timezones>";

class TimeZones : public ::testing::Test {
  protected:
    void SetUp() override {
        clear_timezones();
        load_timezones(zones_document);
    }
    void TearDown() override { clear_timezones(); }
    // The reference points into the shared table, so it must not be kept across clear_timezones.
    // Where absence matters, the tests ask count instead.
    static time_zone& zone(const char* name) { return time_zone_table[str(name)]; }
};

TEST_F(TimeZones, ReadsTheTable) {
    EXPECT_EQ(time_zone_table.size(), 6u);  // five names plus the built-in GMT
    EXPECT_EQ(zone("GMT").index, 999999);
    // Indexes count the zone elements from 1: the foreign element takes no number, the nameless
    // zone is 5 and the repeat is 6.
    EXPECT_EQ(zone("Test/EU").index, 6);  // a repeated name takes the later index
    // The repeated element gives only gmt_offset, so the stop time surviving here shows that it is
    // merged into the earlier entry rather than replacing it.
    EXPECT_EQ(zone("Test/EU").dst_stop_time, 3 * 3600);
    // 9 is the stored form of "last", whichever letter case the document uses.
    EXPECT_EQ(zone("Test/EU").dst_start_week_of_month, 9);
    EXPECT_EQ(zone("Test/EU").dst_stop_week_of_month, 9);
    EXPECT_EQ(zone("Test/South").index, 2);
    EXPECT_EQ(zone("Test/South").dst_start_time, 7200);  // no minute part
    // An element that has no field of its own is kept in others under its tag name, with entities
    // decoded.
    EXPECT_EQ(text_of(zone("Test/South").others[str("label")]), "Sydney & Melbourne");
    EXPECT_EQ(zone("").gmt_offset, 60);  // a zone without a name
    EXPECT_EQ(time_zone_table.count(str("Test/Ignored")), 0u);
    EXPECT_EQ(text_of(time_zone_dictionary), "tz_dict.xml");

    clear_timezones();
    load_timezones("<zones><zone name=\"X\"/></zones>");
    // The root element is not "timezones", so X is not read and only the built-in GMT remains.
    EXPECT_EQ(time_zone_table.size(), 1u);
    load_timezones(
        "<timezones><zone name=\"GMT\"><gmt_offset>7200</gmt_offset></zone></timezones>");
    // A GMT zone in the document overrides the built-in one, index included.
    EXPECT_EQ(zone("GMT").index, 1);
    EXPECT_EQ(zone("GMT").gmt_offset, 7200);
}

TEST_F(TimeZones, DayCodes) {
    mutex_lock(time_zone_lock, "DayCodes", 1);
    // A code string has one character per day, starting at 0 for 1 January: '0' is standard time,
    // '1' daylight time, '2' the day it starts and '3' the day it stops.
    str eu = get_dst_days(zone("Test/EU"), 2024);
    str south = get_dst_days(zone("Test/South"), 2024);
    str days = get_dst_days(zone("Test/Days"), 2023);
    str week5 = get_dst_days(zone("Test/Week5"), 2024);
    str gmt = get_dst_days(zone("GMT"), 2023);
    mutex_unlock(time_zone_lock, "DayCodes", 2);

    EXPECT_EQ(str_length(eu), 366);
    EXPECT_EQ(str_length(gmt), 365);
    EXPECT_EQ(str_find(gmt, "1"), -1);
    // 2024: last Sundays 31 March (day 90) and 27 October (day 300).
    EXPECT_EQ(str_find(eu, "2"), 90);
    // In a leap year 274 days precede October, so the 27th is at position 274 + 26 = 300.
    EXPECT_EQ(str_find(eu, "3"), 300);
    EXPECT_EQ(str_char_at(eu, 89), '0');
    EXPECT_EQ(str_char_at(eu, 91), '1');
    EXPECT_EQ(str_char_at(eu, 301), '0');
    // Across the new year: daylight time until the first Sunday of April (7,
    // day 97) and again from the first Sunday of October (6, day 279).
    EXPECT_EQ(str_char_at(south, 0), '1');
    EXPECT_EQ(str_find(south, "3"), 97);
    EXPECT_EQ(str_char_at(south, 98), '0');
    EXPECT_EQ(str_find(south, "2"), 279);
    EXPECT_EQ(str_char_at(south, 365), '1');
    // Fixed days: 15 March (day 73); "31 September" selects no day, so the
    // change back falls on the start day.
    EXPECT_EQ(str_find(days, "3"), 73);
    // With the stop on the start day, no full day of daylight time is left.
    EXPECT_EQ(str_find(days, "1"), -1);
    // Week 5 of February 2024, which has four Sundays: the 25th (day 55).
    EXPECT_EQ(str_find(week5, "2"), 55);
    EXPECT_EQ(str_find(week5, "3"), 317);  // the second Wednesday of November, the 13th
    // Cached per year.
    mutex_lock(time_zone_lock, "DayCodes", 3);
    // The lock is taken again because get_dst_days writes this cache while its caller holds it.
    EXPECT_EQ(zone("Test/EU").year_cache.count(2024), 1u);
    mutex_unlock(time_zone_lock, "DayCodes", 4);
}

TEST_F(TimeZones, LocalTimesAroundTheChanges) {
    struct {
        const char* zone;
        uint32_t moment;
        // Weekday counts from 0 for Sunday, and offset is the total distance from UTC in seconds,
        // daylight time included. Start times are read in standard time and stop times in daylight
        // time: for Test/EU, 2:00 at +3600 and 3:00 at +7200 both fall on 01:00 UTC.
        int year, month, day, hour, minute, second, weekday, offset;
    } cases[] = {
        {"Test/EU", utc(2024, 3, 31, 0, 59, 59), 2024, 3, 31, 1, 59, 59, 0, 3600},
        {"Test/EU", utc(2024, 3, 31, 1, 0, 0), 2024, 3, 31, 3, 0, 0, 0, 7200},
        {"Test/EU", utc(2024, 10, 27, 0, 59, 59), 2024, 10, 27, 2, 59, 59, 0, 7200},
        {"Test/EU", utc(2024, 10, 27, 1, 0, 0), 2024, 10, 27, 2, 0, 0, 0, 3600},
        {"Test/EU", utc(2024, 7, 1, 22, 30, 0), 2024, 7, 2, 0, 30, 0, 2, 7200},
        // 23:30 standard time on 31 December is 00:30 daylight time on 1 January.
        {"Test/South", utc(2023, 12, 31, 13, 30, 0), 2024, 1, 1, 0, 30, 0, 1, 39600},
        {"GMT", utc(2000, 2, 29, 12, 0, 0), 2000, 2, 29, 12, 0, 0, 2, 0},
        {"GMT", utc(2000, 3, 1, 0, 0, 0), 2000, 3, 1, 0, 0, 0, 3, 0},
        {"GMT", 0, 1970, 1, 1, 0, 0, 0, 4, 0},
        {"GMT", 4294967295u, 2106, 2, 7, 6, 28, 15, 0, 0},
        {"Test/EU", 4294967295u, 2106, 2, 7, 7, 28, 15, 0, 3600},
        // 2100 is no leap year; its changes still fall on the last Sundays.
        {"GMT", utc(2100, 2, 28, 23, 59, 59) + 1, 2100, 3, 1, 0, 0, 0, 1, 0},
        {"Test/EU", utc(2100, 3, 28, 1, 0, 0), 2100, 3, 28, 3, 0, 0, 0, 7200},
        {"Test/EU", utc(2100, 10, 31, 1, 0, 0), 2100, 10, 31, 2, 0, 0, 0, 3600},
        {"No/Such_Zone", utc(2024, 7, 1, 12, 0, 0), 2024, 7, 1, 12, 0, 0, 1, 0},
    };
    for (auto& c : cases) {
        // An unknown zone name is not an error here; it gives UTC with offset 0.
        local_time lt = get_localtime3(c.moment, c.zone);
        EXPECT_EQ(lt.year, c.year) << c.zone << " " << c.moment;
        EXPECT_EQ(lt.month, c.month) << c.zone << " " << c.moment;
        EXPECT_EQ(lt.day, c.day) << c.zone << " " << c.moment;
        EXPECT_EQ(lt.hour, c.hour) << c.zone << " " << c.moment;
        EXPECT_EQ(lt.minute, c.minute) << c.zone << " " << c.moment;
        EXPECT_EQ(lt.second, c.second) << c.zone << " " << c.moment;
        EXPECT_EQ(lt.weekday, c.weekday) << c.zone << " " << c.moment;
        EXPECT_EQ(lt.offset, c.offset) << c.zone << " " << c.moment;
    }
}

TEST_F(TimeZones, GetTime) {
    struct {
        const char* zone;
        int year, month, day, hour, minute, second;
        // 0 means the input was refused: a year before 2000 or after 2099, or a month, day, hour
        // or minute out of range. A day beyond the end of a short month is accepted and carried
        // into the next one.
        uint32_t expected;
    } cases[] = {
        {"GMT", 2000, 1, 1, 0, 0, 0, 946684800},
        {"GMT", 1999, 1, 1, 0, 0, 0, 0},
        {"GMT", 2100, 1, 1, 0, 0, 0, 0},
        {"GMT", 2024, 13, 1, 0, 0, 0, 0},
        {"GMT", 2024, 1, 1, 0, 60, 0, 0},
        {"GMT", 2024, 1, 0, 0, 0, 0, 0},
        {"GMT", 2024, 1, 1, 24, 0, 0, 0},
        {"GMT", 2023, 2, 30, 0, 0, 0, utc(2023, 3, 2, 0, 0, 0)},  // runs on into March
        {"GMT", 2024, 2, 30, 0, 0, 0, utc(2024, 3, 1, 0, 0, 0)},
        {"Test/EU", 2024, 10, 27, 2, 30, 0, utc(2024, 10, 27, 1, 30, 0)},  // twice: standard
        {"Test/EU", 2024, 3, 31, 2, 30, 0, utc(2024, 3, 31, 0, 30, 0)},    // skipped: daylight
        {"Test/EU", 2024, 7, 1, 12, 0, 0, utc(2024, 7, 1, 10, 0, 0)},
        {"Test/South", 2024, 1, 1, 0, 30, 0, utc(2023, 12, 31, 13, 30, 0)},
        {"No/Such_Zone", 2024, 7, 1, 12, 0, 0, utc(2024, 7, 1, 12, 0, 0)},  // UTC
    };
    for (auto& c : cases)
        EXPECT_EQ(get_time(c.zone, c.year, c.month, c.day, c.hour, c.minute, c.second), c.expected)
            << c.zone << " " << c.year << "-" << c.month << "-" << c.day << " " << c.hour << ":"
            << c.minute;

    int year = 0, month = 0, day = 0;
    // 23:30 UTC is already 01:30 on 2 July at +7200, so the day that counts is the local one, and
    // its midnight is 22:00 UTC on 1 July. The result is in milliseconds.
    time_ms start = local_day_start(utc(2024, 7, 1, 23, 30, 0), "Test/EU", year, month, day);
    EXPECT_EQ(year * 10000 + month * 100 + day, 20240702);
    EXPECT_EQ(start, time_ms(utc(2024, 7, 1, 22, 0, 0)) * 1000);
    // Days before 2000 give 0, matching the lower bound of get_time.
    EXPECT_EQ(local_day_start(utc(1990, 1, 1, 0, 0, 0), "GMT", year, month, day), 0u);
}

TEST(TimeZoneProvisioning, WeekAndWeekday) {
    struct {
        int in, week, weekday;
    } cases[] = {{1, 1, 7}, {2, 2, 1}, {5, 5, 4}, {7, 5, 6}, {9, 5, 8}, {0, 0, 6}};
    for (auto& c : cases) {
        // Weeks above 5 become 5, so the stored 9 for "last" turns into 5; 0 passes through
        // unchanged.
        EXPECT_EQ(dst_week_capped(c.in), c.week) << c.in;
        // Moves from Sunday as 1 to Monday as 1, which makes Sunday 7. Values outside 1 to 7 are
        // not refused: 9 gives 8 and 0 gives 6.
        EXPECT_EQ(weekday_monday_first(c.in), c.weekday) << c.in;
    }
}

}  // namespace base_timezone
}  // namespace
