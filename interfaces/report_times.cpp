// The time texts and day bounds of the mailed reports.
#include "interfaces/report_times.h"

#include "base/format.h"
#include "base/timezone.h"

namespace {

report_day day_of(uint32_t seconds, const str& zone) {
    report_day d;
    d.start = local_day_start(seconds, zone, d.year, d.month, d.day);
    if (!d.start) return d;
    // Noon of the date lies inside it on every zone's changes; a day later
    // it lies inside the next date, whose midnight ends this one.
    uint32_t noon = get_time(zone, d.year, d.month, d.day, 12, 0, 0);
    local_time next = get_localtime3(noon + 86400, zone);
    d.end = time_ms(get_time(zone, next.year, next.month, next.day, 0, 0, 0)) * 1000;
    return d;
}

}  // namespace

report_day report_today(time_ms now, const str& zone) {
    return day_of(uint32_t(time_ms_to_seconds(now)), zone);
}

report_day report_yesterday(time_ms now, const str& zone) {
    report_day today = report_today(now, zone);
    if (!today.start) return today;
    // The last second before today's midnight is yesterday's.
    return day_of(uint32_t(time_ms_to_seconds(today.start)) - 1, zone);
}

time_ms yesterday_start(time_ms now, const str& zone) {
    return report_yesterday(now, zone).start;
}

time_ms today_start(time_ms now, const str& zone) {
    return report_today(now, zone).start;
}

str report_date_text(const report_day& day) {
    return str_format("%04d/%02d/%02d", day.year, day.month, day.day);
}

bool same_report_day(const report_day& a, const report_day& b) {
    return a.year == b.year && a.month == b.month && a.day == b.day;
}

str format_local_hour_minute(const str& zone, time_ms moment) {
    local_time t = get_localtime3(uint32_t(time_ms_to_seconds(moment)), zone);
    return str_format("%d:%02d", t.hour, t.minute);
}

str format_hms(int64_t seconds) {
    if (seconds < 0) seconds = 0;
    if (seconds >= 3600)
        return str_format("%d:%02d:%02d", int(seconds / 3600), int(seconds / 60 % 60),
                          int(seconds % 60));
    return str_format("%02d:%02d", int(seconds / 60), int(seconds % 60));
}

report_day account_report_day(time_ms now, const str& zone, bool at_midnight) {
    if (at_midnight) return report_yesterday(now, zone);
    local_time t = get_localtime3(uint32_t(time_ms_to_seconds(now)), zone);
    return t.hour >= 12 ? report_today(now, zone) : report_yesterday(now, zone);
}
