// The conference lists of the web pages.
#include "web/commands/conference_lists.h"

#include "accounts/account_kinds.h"
#include "accounts/account_lookup.h"
#include "accounts/pages/admin_lists.h"
#include "accounts/pages/page_helpers.h"
#include "base/escape.h"
#include "base/files.h"
#include "base/format.h"
#include "base/log.h"
#include "services/conference_keys.h"
#include "services/conference_schedule.h"
#include "services/service_notices.h"
#include "store/row_query.h"
#include "store/settings_registry.h"
#include "store/table.h"
#include "store/table_catalogue.h"
#include "web/pages/translations.h"

namespace {

const uint32_t default_expiry_seconds = 86400;

str page_name(const str& filename) {
    str page = str_field(filename, 0, '?');
    while (!str_is_empty(page) && str_char_at(page, 0) == '/')
        page = str_from(page, 1);
    return page;
}

str schedule_rows(int32_t row, const str& page, const str& zone, const str& language,
                  const str& file) {
    int room = str_to_int(get(schedules, row, "id"));
    str recording = conference_recording_file(str_from_int(row));
    str player = file_size(recording) > 0
                     ? str_format("<audio controls preload=\"none\"><source "
                                  "src=\"playback.wav?conf=%d\" type=\"audio/wav\"></audio>",
                                  row)
                     : str_empty;
    str main = str_format(
        "<tr><td>%s%S%S</td><td>%s</td><td>%s</td><td>%s</td><td>%s</td><td>%s%s%s%s</td></tr>\r\n",
        text_to_html(get(schedules, row, "name")),
        str_equals_cstr(get(schedules, row, "record"), "true") ? " (R)" : "",
        str_equals_cstr(get(schedules, row, "initiate_call"), "true") ? " (A)" : "",
        month_day_year(str_to_unsigned(get(schedules, row, "start")), zone),
        text_to_html(get_account_user(room)), text_to_html(get(schedules, row, "mpin")),
        text_to_html(get(schedules, row, "upin")),
        str_format(" <a href=\"%s?delete_conf=%d\" onclick=\"return confirm_delete();\"><img "
                   "src=\"img/delete.gif\"></a>",
                   page, row),
        str_format(" <a href=\"%s?sched_conf=%d\"><img src=\"img/calendar.gif\"></a>", page, row),
        player,
        str_format(" <img src=\"img/down_arrow.png\" onclick=\"return show_details('conf_%d');\" />",
                   row));
    str details = str_format(
        "<tr id=conf_%d style=\"display:none\"><td colspan=\"3\">%s</td><td colspan=\"3\">%s</td></tr>\r\n",
        row, text_to_html(dictionary_get(file, get(schedules, row, "mod_enter"), language)),
        text_to_html(dictionary_get(file, get(schedules, row, "mod_exit"), language)));
    return main + details;
}

}  // namespace

str conference_list_html(const str& page_filename, const str& moderator_text, uint32_t now) {
    int moderator = str_to_int(moderator_text);
    if (moderator <= 0) return str_empty;
    str expiry_setting = read_setting("conf_expiry");
    uint32_t expiry = str_is_empty(expiry_setting) ? default_expiry_seconds
                                                   : str_to_unsigned(expiry_setting);
    int64_t limit = int64_t(now) - int64_t(expiry);
    int domain = get_account_domain(moderator);
    str zone = get_account_timezone(moderator);
    str language = get_account_language_or_default(moderator);
    str file = page_name(page_filename);
    str page = escape_attribute(file);
    row_map rows;
    for (int32_t row : select_rows(schedules, str("moderator"), str_from_int(moderator))) {
        str start = get(schedules, row, "start");
        if (!str_is_empty(start) && int64_t(str_to_unsigned(get(schedules, row, "end"))) < limit &&
            !str_equals_cstr(get(schedules, row, "record"), "true")) {
            log_format_domain(domain, LOG_APP, 6, "Deleting expired conference %s",
                              get(schedules, row, "name"));
            delete_conference_schedule(row);
            continue;
        }
        // The row id keeps two schedules of one start in one room apart.
        str key = start + get_account_user(str_to_int(get(schedules, row, "id"))) +
                  str_format("\x01%010d", row);
        rows[key] = schedule_rows(row, page, zone, language, file);
    }
    return format_map_rows(rows, false, false);
}

str conference_select_html(int account_id, const str& select_name, const str& none_text) {
    str name = escape_attribute(select_name);
    str out = str_format("<select id=\"%s\" name=\"%s\" class=\"cCombo\">\r\n", name, name);
    bool any = false;
    int domain = get_account_domain(account_id);
    if (domain > 0)
        for (int room : select_active_accounts2(str("domain"), str_from_int(domain), str("type"),
                                                str("conferences"))) {
            int32_t row = str_to_int(get(users, room, "id"));
            if (!str_equals_cstr(get(conferences, row, "type"), "scheduled")) continue;
            str user = get_account_user(room), label = get(conferences, row, "name");
            str shown = str_is_empty(label) ? text_to_html(user)
                                            : str_format("%s (%s)", text_to_html(label),
                                                         text_to_html(user));
            str_append(out, str_format("<option value=\"%s\">%s</option>\r\n",
                                       escape_attribute(user), shown));
            any = true;
        }
    if (!any)
        str_append(out,
                   str_format("<option value=\"-\">%s</option>\r\n", text_to_html(none_text)));
    str_append(out, str("</select>\r\n"));
    return out;
}
