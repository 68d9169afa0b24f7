// The address black and white list for the pages.
#include "web/commands/address_lists.h"

#include <map>

#include "base/date_format.h"
#include "base/escape.h"
#include "base/format.h"
#include "base/time_values.h"
#include "store/row_query.h"
#include "store/settings_registry.h"
#include "store/table.h"
#include "store/table_catalogue.h"
#include "web/pages/translations.h"

namespace {

// Renders the accesslist table twice over: as a JSON array in table order for scripts, and as HTML
// rows sorted by mask and address. Both read the stored "expires" as a start time in seconds, to
// which the blacklist_expires setting is added; a change of that setting therefore moves the
// expiry of entries already stored. An entry with an empty "expires" has no expiry.
int blacklist_lifetime() {
    return str_to_int(read_setting("blacklist_expires"));
}

}  // namespace

str access_list_json() {
    str out("[");
    int lifetime = blacklist_lifetime();
    int64_t now = int64_t(time_ms_now() / 1000);
    for (int32_t row = first(accesslist); row != 0; row = next_row(accesslist, row)) {
        if (str_length(out) > 1) str_append_char(out, ',');
        str_append(
            out, str_format("{\"id\":%d,\"adr\":%j,\"mask\":%d,\"type\":%j,\"reason\":%j,"
                            "\"comment\":%j",
                            row, get(accesslist, row, "adr"),
                            str_to_int(get(accesslist, row, "mask")), get(accesslist, row, "type"),
                            get(accesslist, row, "reason"), get(accesslist, row, "comment")));
        str expires = get(accesslist, row, "expires");
        if (!str_is_empty(expires)) {
            // The value sent is the number of seconds left: with a lifetime of 3600, a stored 1000
            // and a clock at 1600, 600 have passed and 3000 remain. It turns negative once the
            // time is over.
            int64_t since = now - int64_t(str_to_unsigned(expires));
            str_append(out, str_format(",\"expires\":%d", int(lifetime - since)));
        }
        str_append_char(out, '}');
    }
    str_append_char(out, ']');
    // The array is converted as a whole at the end, so the pieces above need JSON quoting only.
    return json_for_page(out);
}

str access_list_html(const str& page, const str& language) {
    std::map<str, str, str_less_fn> types;
    std::map<str, str, str_less_fn> rows;
    int lifetime = blacklist_lifetime();
    str zone = get_system_timezone();
    for (int32_t row = first(accesslist); row != 0; row = next_row(accesslist, row)) {
        str expires = get(accesslist, row, "expires");
        str expiry("-");
        if (!str_is_empty(expires)) {
            str local = format_local_time(str_to_unsigned(expires) + unsigned(lifetime), zone);
            // The local time is split at blanks and its date parts are reordered, so this depends
            // on the field order that format_local_time produces.
            expiry = str_format("%s/%s/%s %s", str_field(local, 1, ' '), str_field(local, 2, ' '),
                                str_field(local, 0, ' '), str_field(local, 3, ' '));
        }
        str comment = get(accesslist, row, "comment");
        str reason = get(accesslist, row, "reason");
        str note;
        // A comment hides the reason; brackets mark the one and parentheses the other.
        if (!str_is_empty(comment))
            note = str_format(" [%s]", xml_escape(comment));
        else if (!str_is_empty(reason))
            note = str_format(" (%s)", xml_escape(reason));
        str type = get(accesslist, row, "type");
        // Each distinct type is translated once per call and kept already escaped, which is why it
        // goes into the cell as it is.
        auto known = types.find(type);
        if (known == types.end())
            known = types.emplace(type, xml_escape(translate(page, type, language))).first;
        int mask = str_to_int(get(accesslist, row, "mask"));
        str adr = get(accesslist, row, "adr");
        // The key sets the order of the output, mask first and then address. Entries with equal
        // mask and address share a key, so the later row replaces the earlier one, and the delete
        // link carries the later row's id.
        rows[str_from_int(mask, 2) + adr] = str_format(
            "<td>%s/%d</td><td>%s%s</td><td>%s</td><td><a href=\"%s?da=%d\"><img "
            "src=\"img/delete.gif\"></a></td>",
            xml_escape(adr), mask, known->second, note, expiry, escape_attribute(page), row);
    }
    str out;
    for (auto& [key, row_cells] : rows)
        str_append(out, str_format("<tr>%s</tr>\r\n", row_cells));
    return out;
}
