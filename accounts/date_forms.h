// Dates, times and durations as the account's time zone and language write
// them: short local date and time forms and "h:mm:ss" durations.
#pragma once

#include "base/str.h"

// The time text is a wall-clock time (seconds, optionally "." and ms).
str format_date_time(const str& time, const str& zone, const str& language, bool with_year,
                     bool with_seconds);
str format_date_time_seconds(const str& time, const str& zone, const str& language, bool with_year);
str format_duration(const str& seconds);
