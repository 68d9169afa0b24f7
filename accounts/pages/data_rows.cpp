// Data rows of the administration pages.
#include "accounts/pages/data_rows.h"

#include "accounts/account_lookup.h"
#include "accounts/account_names.h"
#include "accounts/pages/page_helpers.h"
#include "base/escape.h"
#include "base/format.h"
#include "store/row_query.h"
#include "store/table.h"
#include "store/table_catalogue.h"

str format_admins_json(int domain_id) {
    str out("[ ");
    bool first_row = true;
    str domain = domain_id == 0 ? str() : str_from_int(domain_id);
    for (int32_t row : select_rows(admins, str("domain"), domain)) {
        if (!first_row) str_append(out, str(", "));
        first_row = false;
        str_append(out, str_format("{\"name\":%j, \"email\":%j, \"phone\":%j}",
                                   get(admins, row, "name"), get(admins, row, "email"),
                                   get(admins, row, "phone")));
    }
    str_append(out, str(" ]"));
    return out;
}

str format_certificate_rows(const str& row_class, const str& page) {
    str css = escape_attribute(row_class), link = escape_attribute(page), out;
    for (int32_t row = first(certificates); row != 0; row = next_row(certificates, row))
        str_append(out, str_format("<tr class=\"%s\"><td>%s</td><td>%s</td><td><a "
                                   "href=\"%s?deletecert=%d\"><img src=\"img/delete.gif\" /></a><a "
                                   "href=\"certificate.cert?id=%d\"><img "
                                   "src=\"img/certificate.png\" /></a></td></tr>\r\n",
                                   css, text_to_html(get(certificates, row, "subject")),
                                   text_to_html(get(certificates, row, "type")), link, int(row),
                                   int(row)));
    return out;
}

str format_location_rows(int account_id, int domain_id) {
    row_id_set rows = account_id != 0
                          ? select_rows(locations, str("user"), str_from_int(account_id))
                          : select_rows(locations, str("domain"), str_from_int(domain_id));
    row_map shown;
    for (int32_t row : rows) {
        int domain = str_to_int(get(locations, row, "domain"));
        str name = get(locations, row, "name");
        str shown_cells = str_format("<td><input type=\"checkbox\" name=loc_%d /></td>", int(row));
        for (const str& text :
             {name, domain == 0 ? str() : get_domain_name(domain), get(locations, row, "tvalue"),
              get(locations, row, "street"), get(locations, row, "city"),
              get(locations, row, "state"), get(locations, row, "country")})
            str_append(shown_cells, str_format("<td>%s</td>", text_to_html(text)));
        shown[name + str_from_int(row)] = shown_cells;
    }
    return format_map_rows(shown, true, false);
}

str conference_room_select(int account_id, const str& select_name, const str& label) {
    str name = escape_attribute(select_name);
    str out = str_format("<select id=\"%s\" name=\"%s\" class=\"cCombo\">\r\n", name, name);
    str_append(out, str_format("<option value=\"\">%s</option>\r\n", text_to_html(label)));
    int domain = get_account_domain(account_id);
    if (domain != 0)
        for (int room : select_active_accounts2(str("domain"), str_from_int(domain), str("type"),
                                                str("conferences"))) {
            str user = get_account_user(room), display = get_account_display_name(room);
            str shown = str_is_empty(display) ? user : str_format("%s (%s)", display, user);
            str_append(out, str_format("<option value=\"%s\">%s</option>\r\n",
                                       escape_attribute(user), text_to_html(shown)));
        }
    str_append(out, str("</select>"));
    return out;
}
