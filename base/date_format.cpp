// Date texts for SIP, HTTP, e-mail and the system's own files, and the list
// of zone names.
#include "base/date_format.h"

#include "base/format.h"
#include "base/mutex.h"
#include "base/timezone.h"

namespace {

const char* const day_names[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const month_names[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

}  // namespace

str day_name(int weekday) {
    return str(day_names[weekday >= 2 && weekday <= 7 ? weekday - 1 : 0]);
}

str month_name(int month) {
    return str(month_names[month >= 1 && month <= 11 ? month - 1 : 11]);
}

str format_local_time(uint32_t seconds, const str& zone_name) {
    local_time lt = get_localtime3(seconds, zone_name);
    return str_format("%d %02d %02d %02d:%02d:%02d %d", lt.year, lt.month, lt.day, lt.hour,
                      lt.minute, lt.second, lt.weekday + 1);
}

str format_rfc1123_date(uint32_t seconds) {
    local_time lt = get_localtime3(seconds, str());
    return str_format("%s, %02d %s %d %02d:%02d:%02d GMT", day_name(lt.weekday + 1), lt.day,
                      month_name(lt.month), lt.year, lt.hour, lt.minute, lt.second);
}

str format_gmt_date(uint32_t seconds) {
    return format_rfc1123_date(seconds);
}

str format_email_date(uint32_t seconds) {
    local_time lt = get_localtime3(seconds, str());
    str time = str_format("%02d:%02d:%02d", lt.hour, lt.minute, lt.second);
    return str_format("%s, %02d %s %04d %s -0000", day_name(lt.weekday + 1), lt.day,
                      month_name(lt.month), lt.year, time);
}

str get_timezone_list() {
    str names;
    mutex_lock(time_zone_lock, "get_timezone_list", 1);
    for (auto& entry : time_zone_table) {
        if (!str_is_empty(names)) str_append_cstr(names, ",");
        str_append(names, str_format("%j", entry.first));
    }
    mutex_unlock(time_zone_lock, "get_timezone_list", 2);
    return str_format("[%s]", names);
}
