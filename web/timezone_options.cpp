// The time-zone choice lists built for pages: the zones of the zone table in
// file order, named in the page's language, the current value selected.
#include "web/timezone_options.h"

#include <map>

#include "base/format.h"
#include "base/mutex.h"
#include "base/time_values.h"
#include "base/timezone.h"
#include "store/settings_registry.h"
#include "web/pages/translations.h"
#include "web/util/session_cell.h"

namespace {

// A setting's value, else the session's table cell.
str current_value(const http_session& session, const str& field_name) {
    // A slot below setting_slots means the name is a system setting; otherwise the name is taken
    // as a session cell.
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
    // The date is the zone's own and can differ from the server's. Month comes before day: 7
    // March, 9:05 prints as "3/7 09:05".
    local_time lt = compute_localtime(now, zone_name);
    return str_format("%d/%d %02d:%02d", lt.month, lt.day, lt.hour, lt.minute);
}

}  // namespace

str get_timezone_options(const http_session& session, const str& field_name, const str& empty_label,
                         const str& language) {
    str value = current_value(session, field_name);
    str out = str_format("<select id=\"%m\" name=\"%m\" class=\"cCombo\">", field_name, field_name);
    // The empty choice is not marked as selected. When no zone matches the current value, browsers
    // show the first option, which is this one if a label was given.
    if (!str_is_empty(empty_label))
        str_append(out, str_format("<option value=\"\">%m</option>\r\n",
                                   translate_zone_text(empty_label, language)));

    // Keyed by the zone's index, so the options come out in index order however the table is
    // walked.
    std::map<int32_t, str> options;
    // Held for the whole walk because the loop uses references into the shared table.
    mutex_lock(time_zone_lock, "get_timezone_options", 1);
    // The clock is read once, so all zones show the same instant.
    uint32_t now = uint32_t(time_ms_to_seconds(time_ms_now()));
    for (auto& entry : time_zone_table) {
        const str& name = entry.first;
        // Compared by the untranslated zone name, which is also the submitted value; the language
        // of the page changes only the visible text.
        const char* selected = str_equals(value, name) ? " selected=\"selected\"" : "";
        options[entry.second.index] =
            str_format("<option value=\"%m\"%S>%m - %s</option>\r\n", name, selected,
                       translate_zone_text(name, language), zone_time_now(now, name));
    }
    mutex_unlock(time_zone_lock, "get_timezone_options", 2);
    // The finished strings belong to the local map, so joining them needs no lock.
    for (auto& option : options)
        str_append(out, option.second);
    str_append_cstr(out, "</select>");
    return out;
}

str get_json_timezone_options(const http_session& session, const str& field_name,
                              const str& empty_label, const str& language) {
    str value = current_value(session, field_name);
    str label = str_is_empty(empty_label) ? str() : translate_zone_text(empty_label, language);
    // This object is written even without a label, its name then being empty. Each zone below can
    // therefore start with a comma, and the caller adds the brackets around the whole.
    str out = str_format("{ \"name\":%j, \"value\":\"\", \"selected\":%j }", label,
                         str_is_empty(empty_label) ? str_true : str_false);

    mutex_lock(time_zone_lock, "get_json_timezone_options", 1);
    uint32_t now = uint32_t(time_ms_to_seconds(time_ms_now()));
    for (auto& entry : time_zone_table) {
        const str& name = entry.first;
        str text =
            str_format("%s - %s", translate_zone_text(name, language), zone_time_now(now, name));
        // "name" carries the translated text with the time, "value" the plain zone name that a
        // setting or cell stores.
        str_append(out, str_format(",{ \"name\":%j, \"value\":%j, \"selected\":%j }", text, name,
                                   str_equals(value, name) ? str_true : str_false));
    }
    mutex_unlock(time_zone_lock, "get_json_timezone_options", 2);
    return out;
}
