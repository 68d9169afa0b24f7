// The music-on-hold form and list.
#include "accounts/pages/moh_lists.h"

#include "accounts/account_lookup.h"
#include "accounts/pages/page_helpers.h"
#include "base/escape.h"
#include "base/format.h"
#include "store/row_query.h"
#include "store/table.h"
#include "store/table_catalogue.h"

void load_moh_form(form_session& session, int moh_id) {
    bool found = moh_id > 0 && row_exists(mohs, moh_id);
    set_session_variable(session, "moh_id", moh_id > 0 ? str_from_int(moh_id) : str_empty);
    const char* const fields[][2] = {
        {"moh_name", "name"}, {"moh_type", "type"}, {"moh_file", "file"}, {"moh_domain", "domain"}};
    for (const auto& f : fields)
        set_session_variable(session, f[0], found ? get(mohs, moh_id, f[1]) : str_empty);
}

str format_moh_rows(const str& page, int domain_id, const str& all_label) {
    row_map rows;
    str link_page = escape_attribute(page);
    for (int32_t moh = first(mohs); moh != 0; moh = next_row(mohs, moh)) {
        str domain = get(mohs, moh, "domain");
        if (domain_id >= 0 && !str_is_empty(domain) && str_to_int(domain) != domain_id) continue;
        str domain_label = str_is_empty(domain) ? all_label : get_domain_name(str_to_int(domain));
        str name = get(mohs, moh, "name");
        rows[name + str_from_int(moh)] = str_format(
            "<td><input type=\"checkbox\" name=moh_%d /></td>"
            "<td><a href=\"%s?editmoh=%d\">%s</a></td><td>%s</td><td>%s</td><td>%s</td>",
            int(moh), link_page, int(moh), text_to_html(name), text_to_html(get(mohs, moh, "type")),
            text_to_html(get(mohs, moh, "file")), text_to_html(domain_label));
    }
    return format_map_rows(rows, true, false);
}
