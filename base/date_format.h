// Date texts of protocols and files (local, RFC 1123, e-mail) and the list
// of zone names.
#pragma once

#include <cstdint>

#include "base/str.h"

// "2024 03 05 14:07:09 3": local time of the zone, weekday 1 Sunday to 7 Saturday.
str format_local_time(uint32_t seconds, const str& zone_name);
// "Tue, 05 Mar 2024 14:07:09 GMT"
str format_rfc1123_date(uint32_t seconds);
// The same text, for the modification dates of web files.
str format_gmt_date(uint32_t seconds);
// "Tue, 05 Mar 2024 14:07:09 -0000"
str format_email_date(uint32_t seconds);

// Weekday 1 Sunday to 7 Saturday; every other value gives "Sun".
str day_name(int weekday);
// Month 1 to 12; every other value gives "Dec".
str month_name(int month);

// A JSON array of all zone names.
str get_timezone_list();
