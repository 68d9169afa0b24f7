// The system's own table of named time zones (read from "timezones.xml"),
// each with one daylight-saving rule pair, and conversions between seconds
// since the epoch and the local time of a zone.
#pragma once

#include <cstdint>
#include <map>

#include "base/str.h"
#include "base/time_values.h"

struct mutex;

struct time_zone {
    int32_t index = 0;       // position in the file from 1; 999999 for the built-in "GMT"
    int32_t gmt_offset = 0;  // seconds east of UTC in standard time
    int32_t dst_offset = 0;  // seconds added in daylight-saving time; 0 = none
    int32_t dst_start_month = 0;
    int32_t dst_start_day = 0;            // below 1: the weekday rule applies
    int32_t dst_start_day_of_week = 0;    // 1 Sunday to 7 Saturday
    int32_t dst_start_week_of_month = 0;  // 1 to 5, 9 = last
    int32_t dst_start_time = 0;           // seconds after midnight, standard time
    int32_t dst_stop_month = 0;
    int32_t dst_stop_day = 0;
    int32_t dst_stop_day_of_week = 0;
    int32_t dst_stop_week_of_month = 0;
    int32_t dst_stop_time = 0;               // seconds after midnight, daylight time
    std::map<int32_t, str> year_cache;       // day codes by year
    std::map<str, str, str_less_fn> others;  // further child elements by name
};

struct local_time {
    int32_t offset = 0;  // seconds east of UTC in effect
    int32_t year = 0;
    int32_t weekday = 0;  // 0 Sunday to 6 Saturday
    int32_t month = 0;    // 1 to 12
    int32_t day = 0;
    int32_t hour = 0;
    int32_t minute = 0;
    int32_t second = 0;
};

// Guards the zone table and every year cache.
extern mutex time_zone_lock;
// By name, byte-wise order. Caller holds time_zone_lock.
extern std::map<str, time_zone, str_less_fn> time_zone_table;
// The translation dictionary for zone names.
extern str time_zone_dictionary;

// Reads "timezones.xml" once, before the threads start.
void read_timezones();
// Reads a zone document into the table (the work of read_timezones).
void load_timezones(const str& document);
// Back to the built-in "GMT" alone, unread; for tests.
void clear_timezones();

// Takes time_zone_lock.
local_time get_localtime3(uint32_t seconds, const str& zone_name);
// Caller holds time_zone_lock. An unknown zone reads as "GMT".
local_time compute_localtime(uint32_t seconds, const str& zone_name);
// The moment of a local time, 0 when out of range; must not be called with
// time_zone_lock held. An unknown zone reads as UTC.
uint32_t get_time(const str& zone_name, int year, int month, int day, int hour, int minute,
                  int second);
// The local date of a moment and the start of that local day.
time_ms local_day_start(uint32_t seconds, const str& zone_name, int& year, int& month, int& day);
// One character per day of the year: "0" standard, "1" daylight, "2" change
// to daylight, "3" change back. Caller holds time_zone_lock.
str get_dst_days(time_zone& zone, int year);

// For the time-zone parameters of phone provisioning.
int dst_week_capped(int week);
int weekday_monday_first(int weekday);
