// Date, time and duration forms.
#include "accounts/date_forms.h"

#include "accounts/account_hooks.h"
#include "base/date_format.h"
#include "base/format.h"

namespace {

// The 12-hour time of day; with seconds the morning hours keep two digits.
str twelve_hour(int hour, const str& mm, const str& ss, bool seconds) {
    const char* half = hour < 12 ? "A" : "P";
    int h = hour % 12 == 0 ? 12 : hour % 12;
    if (!seconds) return str_format("%d:%s%S", h, mm, half);
    if (hour >= 1 && hour <= 11) return str_format("%s:%s:%sA", str_from_int(h, 2), mm, ss);
    return str_format("%d:%s:%s%S", h, mm, ss, half);
}

str date_time(const str& time, const str& zone, const str& language, bool with_year, bool seconds) {
    uint32_t t = uint32_t(str_to_unsigned(str_field(time, 0, '.')));
    str local = format_local_time(t, zone);
    str year = str_field(local, 0, ' '), month = str_field(local, 1, ' ');
    str day = str_field(local, 2, ' '), clock = str_field(local, 3, ' ');
    str hh = str_field(clock, 0, ':'), mm = str_field(clock, 1, ':'), ss = str_field(clock, 2, ':');
    if (str_equals_cstr(hooks.get_parameter(zone, str("ampm"), str_empty), "12")) {
        str tod = twelve_hour(str_to_int(hh), mm, ss, seconds);
        return with_year ? str_format("%s/%s/%s %s", year, month, day, tod)
                         : str_format("%s/%s %s", month, day, tod);
    }
    str clock_text = seconds ? str_format("%s:%s:%s", hh, mm, ss) : str_format("%s:%s", hh, mm);
    if (str_equals_cstr(language, "de"))
        return with_year ? str_format("%s.%s.%s %s", day, month, year, clock_text)
                         : str_format("%s.%s %s", day, month, clock_text);
    return with_year ? str_format("%s/%s/%s %s", year, month, day, clock_text)
                     : str_format("%s/%s %s", month, day, clock_text);
}

}  // namespace

str format_date_time(const str& time, const str& zone, const str& language, bool with_year,
                     bool with_seconds) {
    return date_time(time, zone, language, with_year, with_seconds);
}

str format_date_time_seconds(const str& time, const str& zone, const str& language,
                             bool with_year) {
    return date_time(time, zone, language, with_year, true);
}

str format_duration(const str& seconds) {
    if (str_is_empty(seconds)) return seconds;
    int total = str_to_int(seconds);
    int hours = total / 3600, minutes = total % 3600 / 60, rest = total % 60;
    str out = hours > 0 ? str_format("%d:", hours) : str_empty;
    str_append(out, str_format("%s:%s", str_from_int(minutes, 2), str_from_int(rest, 2)));
    return out;
}
