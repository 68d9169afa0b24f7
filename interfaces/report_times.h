// The time texts and day bounds of the mailed reports. A report's "day" is a
// calendar date of a zone: its bounds are that date's local midnights, so a
// day of 23 or 25 hours is still one day.
#pragma once

#include "base/str.h"
#include "base/time_values.h"

struct report_day {
    int year = 0, month = 0, day = 0;
    time_ms start = 0;  // the local midnight that begins it
    time_ms end = 0;    // the local midnight that begins the next date
};

// The local midnights that begin the previous and the current date of the
// moment in the zone; 0 for a date the zone table cannot place.
time_ms yesterday_start(time_ms now, const str& zone);
time_ms today_start(time_ms now, const str& zone);
// The local date of the moment, and the one before it.
report_day report_today(time_ms now, const str& zone);
report_day report_yesterday(time_ms now, const str& zone);
// "2026/12/19"
str report_date_text(const report_day& day);
bool same_report_day(const report_day& a, const report_day& b);
// "9:05" or "17:30" in the zone.
str format_local_hour_minute(const str& zone, time_ms moment);
// "1:02:03" from an hour on, else "02:03".
str format_hms(int64_t seconds);
// The day an account's report covers: at midnight the date before now's;
// at a report time, the current date from noon on, else the one before.
report_day account_report_day(time_ms now, const str& zone, bool at_midnight);
