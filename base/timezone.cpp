// Time zones: the zone table read from "timezones.xml", day codes of each
// year, and conversions between moments and local times. The system does not
// use the operating system's zone database: zones carry one rule pair.
#include "base/timezone.h"

#include <string>

#include "base/files.h"
#include "base/log.h"
#include "base/mutex.h"
#include "base/xml.h"

namespace {

const int gmt_index = 999999;

// The table holds the built-in "GMT" from the start, before any file is read.
std::map<str, time_zone, str_less_fn> builtin_table() {
    std::map<str, time_zone, str_less_fn> table;
    table[str("GMT")].index = gmt_index;
    return table;
}

}  // namespace

mutex time_zone_lock{lock_rank_time_zone};
std::map<str, time_zone, str_less_fn> time_zone_table = builtin_table();
str time_zone_dictionary("timezones.xml");

namespace {

bool timezones_read = false;
const int week_last = 9;

bool is_leap_year(int64_t year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int64_t floor_div(int64_t a, int64_t b) {
    return a >= 0 ? a / b : -((-a + b - 1) / b);
}

const int month_lengths[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

int month_length(int64_t year, int month) {
    return month == 2 && is_leap_year(year) ? 29 : month_lengths[month - 1];
}

// Days from 1970-01-01 to the first of the month (Gregorian calendar).
int64_t days_before(int64_t year, int month) {
    int64_t y = year - 1;
    int64_t days = 365 * (y - 1969) + floor_div(y, 4) - floor_div(y, 100) + floor_div(y, 400) -
                   (492 - 19 + 4);  // leap days from year 1 up to 1969
    for (int m = 1; m < month; m++)
        days += month_length(year, m);
    return days;
}

// Year and day of the year (from 0) of a day count since 1970-01-01.
void year_and_day(int64_t days, int64_t& year, int& day_of_year) {
    year = 1970 + floor_div(days * 400, 146097);
    while (days_before(year, 1) > days)
        year--;
    while (days_before(year + 1, 1) <= days)
        year++;
    day_of_year = int(days - days_before(year, 1));
}

// The day of the year a rule selects, or -1 when no day qualifies.
int rule_day(int64_t year, int month, int day, int day_of_week, int week) {
    if (month < 1 || month > 12) return -1;
    int first = int(days_before(year, month) - days_before(year, 1));
    int length = month_length(year, month);
    if (day >= 1) return day <= length ? first + day - 1 : -1;
    int64_t first_weekday = (days_before(year, month) + 4) % 7;  // 0 Sunday; 1970-01-01 a Thursday
    if (first_weekday < 0) first_weekday += 7;
    int found = -1;
    int count = 0;
    for (int i = 0; i < length; i++) {
        if ((first_weekday + i) % 7 + 1 != day_of_week) continue;
        found = first + i;
        if (++count == week) break;
    }
    return found;
}

// Fields of a zone element, top to bottom as the file gives them.
enum field_kind { field_integer, field_week, field_time };
struct zone_field {
    const char* name;
    int32_t time_zone::*member;
    field_kind kind;
};
const zone_field zone_fields[] = {
    {"gmt_offset", &time_zone::gmt_offset, field_integer},
    {"dst_offset", &time_zone::dst_offset, field_integer},
    {"dst_start_month", &time_zone::dst_start_month, field_integer},
    {"dst_start_day", &time_zone::dst_start_day, field_integer},
    {"dst_start_day_of_week", &time_zone::dst_start_day_of_week, field_integer},
    {"dst_start_week_of_month", &time_zone::dst_start_week_of_month, field_week},
    {"dst_start_time", &time_zone::dst_start_time, field_time},
    {"dst_stop_month", &time_zone::dst_stop_month, field_integer},
    {"dst_stop_day", &time_zone::dst_stop_day, field_integer},
    {"dst_stop_day_of_week", &time_zone::dst_stop_day_of_week, field_integer},
    {"dst_stop_week_of_month", &time_zone::dst_stop_week_of_month, field_week},
    {"dst_stop_time", &time_zone::dst_stop_time, field_time},
};

void set_zone_field(time_zone& zone, const str& name, const str& text) {
    for (const zone_field& f : zone_fields) {
        if (!str_equals_cstr(name, f.name)) continue;
        if (f.kind == field_week && str_equals_nocase_cstr(text, "last"))
            zone.*f.member = week_last;
        else if (f.kind == field_time)
            zone.*f.member = str_to_int(str_field(text, 0, ':')) * 3600 +
                             str_to_int(str_field(text, 1, ':')) * 60;
        else
            zone.*f.member = str_to_int(text);
        return;
    }
    zone.others[name] = text;
}

bool in_daylight_time(char code, int64_t s, const time_zone& zone) {
    return code == '1' || (code == '2' && s >= zone.dst_start_time) ||
           (code == '3' && s < zone.dst_stop_time - zone.dst_offset);
}

}  // namespace

void load_timezones(const str& document) {
    time_zone& gmt = time_zone_table[str("GMT")];
    gmt.index = gmt_index;
    gmt.gmt_offset = 0;
    gmt.dst_offset = 0;

    xml_node root(document, 1);
    if (!str_equals_cstr(xml_node_name(root), "timezones")) return;
    str dictionary = xml_attribute(root, str("dict"));
    if (!str_is_empty(dictionary)) time_zone_dictionary = dictionary;

    str names;
    int next_index = 1;
    str children = xml_content(root);
    while (!str_is_empty(children)) {
        xml_node child(xml_take_element(children), 0);
        if (!str_equals_cstr(xml_node_name(child), "zone")) continue;
        str name = xml_attribute(child, str("name"));
        str_append(names, str_space);
        str_append(names, name);
        time_zone& zone = time_zone_table[name];
        zone.index = next_index++;
        str elements = xml_content(child);
        while (!str_is_empty(elements)) {
            xml_node element(xml_take_element(elements), 0);
            str element_name = xml_node_name(element);
            if (!str_is_empty(element_name)) set_zone_field(zone, element_name, xml_text(element));
        }
    }
    if (next_index > 1) log_format(LOG_GENERAL, 7, "Found time zones%s", names);
}

void read_timezones() {
    if (timezones_read) return;
    load_timezones(load_text_file(str("timezones.xml")));
    timezones_read = true;
}

void clear_timezones() {
    time_zone_table.clear();
    time_zone_dictionary = str("timezones.xml");
    timezones_read = false;
    time_zone_table = builtin_table();
}

str get_dst_days(time_zone& zone, int year) {
    auto cached = zone.year_cache.find(year);
    if (cached != zone.year_cache.end()) return cached->second;

    int length = is_leap_year(year) ? 366 : 365;
    std::string codes(length, '0');
    if (zone.dst_offset != 0) {
        if (zone.dst_stop_month < zone.dst_start_month) codes.assign(length, '1');
        int start = rule_day(year, zone.dst_start_month, zone.dst_start_day,
                             zone.dst_start_day_of_week, zone.dst_start_week_of_month);
        if (start < 0) start = 0;
        codes[start] = '2';
        for (int d = start + 1; d < length; d++)
            codes[d] = '1';
        int stop = rule_day(year, zone.dst_stop_month, zone.dst_stop_day, zone.dst_stop_day_of_week,
                            zone.dst_stop_week_of_month);
        if (stop < 0) stop = start;
        codes[stop] = '3';
        for (int d = stop + 1; d < length && codes[d] != '2'; d++)
            codes[d] = '0';
    }
    str text(codes.data(), length);
    zone.year_cache[year] = text;
    return text;
}

local_time compute_localtime(uint32_t seconds, const str& zone_name) {
    local_time lt;
    auto found = time_zone_table.find(zone_name);
    if (found == time_zone_table.end()) found = time_zone_table.find(str("GMT"));
    if (found == time_zone_table.end()) return lt;
    time_zone& zone = found->second;

    int64_t t = int64_t(seconds) + zone.gmt_offset;
    lt.offset = zone.gmt_offset;
    int64_t days = floor_div(t, 86400);
    int64_t s = t - days * 86400;
    int64_t year;
    int day_of_year;
    year_and_day(days, year, day_of_year);
    str codes = get_dst_days(zone, int(year));
    if (in_daylight_time(str_char_at(codes, day_of_year), s, zone)) {
        s += zone.dst_offset;
        lt.offset += zone.dst_offset;
        // A daylight clock past midnight is on the next day (before it, for a
        // negative offset).
        int64_t shift = floor_div(s, 86400);
        days += shift;
        s -= shift * 86400;
        year_and_day(days, year, day_of_year);
    }
    lt.year = int32_t(year);
    int64_t weekday = (days + 4) % 7;
    lt.weekday = int32_t(weekday < 0 ? weekday + 7 : weekday);
    int month = 1;
    int day = day_of_year;
    while (month < 12 && day >= month_length(year, month))
        day -= month_length(year, month++);
    lt.month = month;
    lt.day = day + 1;
    lt.hour = int32_t(s / 3600);
    lt.minute = int32_t(s % 3600 / 60);
    lt.second = int32_t(s % 60);
    return lt;
}

local_time get_localtime3(uint32_t seconds, const str& zone_name) {
    mutex_guard guard(time_zone_lock, "get_localtime3", 1);
    return compute_localtime(seconds, zone_name);
}

uint32_t get_time(const str& zone_name, int year, int month, int day, int hour, int minute,
                  int second) {
    mutex_must_not_own(time_zone_lock, "get_time", 1);
    if (year < 2000 || year > 2099 || month < 1 || month > 12 || day < 1 || day > 31 || hour < 0 ||
        hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59)
        return 0;
    int64_t day_of_year = days_before(year, month) - days_before(year, 1) + day - 1;
    int64_t local = hour * 3600 + minute * 60 + second;
    int64_t t = (days_before(year, 1) + day_of_year) * 86400 + local;

    mutex_guard guard(time_zone_lock, "get_time", 2);
    auto found = time_zone_table.find(zone_name);
    if (found != time_zone_table.end()) {
        time_zone& zone = found->second;
        t -= zone.gmt_offset;
        if (zone.dst_offset != 0) {
            str codes = get_dst_days(zone, year);
            if (in_daylight_time(str_char_at(codes, int(day_of_year)), local, zone))
                t -= zone.dst_offset;
        }
    }
    return uint32_t(t);
}

time_ms local_day_start(uint32_t seconds, const str& zone_name, int& year, int& month, int& day) {
    local_time lt = get_localtime3(seconds, zone_name);
    year = lt.year;
    month = lt.month;
    day = lt.day;
    return time_ms(get_time(zone_name, year, month, day, 0, 0, 0)) * 1000;
}

int dst_week_capped(int week) {
    return week > 5 ? 5 : week;
}

int weekday_monday_first(int weekday) {
    return weekday < 2 ? weekday + 6 : weekday - 1;
}
