// Date texts for SIP, HTTP, e-mail and the system's own files, and the
// time-zone choice lists built for pages.
#include "base/date_format.h"

#include <map>

#include "base/format.h"
#include "base/mutex.h"
#include "base/time_values.h"
#include "base/timezone.h"
#include "store/settings_registry.h"
#include "web/web_files.h"

namespace {

const char* const day_names[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const month_names[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// A setting's value, else the session's table cell.
str current_value(const web_session& session, const str& field_name) {
    int slot = find_setting(field_name);
    if (slot < setting_slots) return ctrl_read_registry(slot);
    return get_session_cell(session, field_name);
}

// A zone name or label in the page's language; the text itself when the
// dictionary has no entry for it.
str translate_zone_text(const str& text, const str& language) {
    str translated = translate(time_zone_dictionary, text, language);
    return str_is_empty(translated) ? text : translated;
}

str zone_time_now(uint32_t now, const str& zone_name) {
    local_time lt = compute_localtime(now, zone_name);
    return str_format("%d/%d %02d:%02d", lt.month, lt.day, lt.hour, lt.minute);
}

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

str get_timezone_options(const web_session& session, const str& field_name, const str& empty_label,
                         const str& language) {
    str value = current_value(session, field_name);
    str out = str_format("<select id=\"%m\" name=\"%m\" class=\"cCombo\">", field_name, field_name);
    if (!str_is_empty(empty_label))
        str_append(out, str_format("<option value=\"\">%m</option>\r\n",
                                   translate_zone_text(empty_label, language)));

    std::map<int32_t, str> options;
    mutex_lock(time_zone_lock, "get_timezone_options", 1);
    uint32_t now = uint32_t(time_ms_to_seconds(time_ms_now()));
    for (auto& entry : time_zone_table) {
        const str& name = entry.first;
        const char* selected = str_equals(value, name) ? " selected=\"selected\"" : "";
        options[entry.second.index] =
            str_format("<option value=\"%m\"%S>%m - %s</option>\r\n", name, selected,
                       translate_zone_text(name, language), zone_time_now(now, name));
    }
    mutex_unlock(time_zone_lock, "get_timezone_options", 2);
    for (auto& option : options)
        str_append(out, option.second);
    str_append_cstr(out, "</select>");
    return out;
}

str get_json_timezone_options(const web_session& session, const str& field_name,
                              const str& empty_label, const str& language) {
    str value = current_value(session, field_name);
    str label = str_is_empty(empty_label) ? str() : translate_zone_text(empty_label, language);
    str out = str_format("{ \"name\":%j, \"value\":\"\", \"selected\":%j }", label,
                         str_is_empty(empty_label) ? str_true : str_false);

    mutex_lock(time_zone_lock, "get_json_timezone_options", 1);
    uint32_t now = uint32_t(time_ms_to_seconds(time_ms_now()));
    for (auto& entry : time_zone_table) {
        const str& name = entry.first;
        str text =
            str_format("%s - %s", translate_zone_text(name, language), zone_time_now(now, name));
        str_append(out, str_format(",{ \"name\":%j, \"value\":%j, \"selected\":%j }", text, name,
                                   str_equals(value, name) ? str_true : str_false));
    }
    mutex_unlock(time_zone_lock, "get_json_timezone_options", 2);
    return out;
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
