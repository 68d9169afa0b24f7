// Select elements of the settings pages that the account data owns.
#include "accounts/pages/select_lists.h"

#include "base/format.h"
#include "store/row_query.h"
#include "store/table.h"
#include "store/table_catalogue.h"

namespace {

const char* selected_if(bool selected) {
    return selected ? " selected=\"selected\"" : "";
}

// A row of a domain-owned table is offered in its own domain and, with an
// empty domain, in every domain.
bool offered_in(const table& t, int32_t row, int domain_id) {
    str domain = get(t, row, "domain");
    return str_is_empty(domain) || str_to_int(domain) == domain_id;
}

str source_select(const table& t, bool ringback, int domain_id, int current, const str& select_id,
                  const str& select_name, const str& empty_label) {
    str out =
        str_format("<select id=\"%m\" name=\"%m\" class=\"cCombo\">\r\n", select_id, select_name);
    if (!str_is_empty(empty_label))
        str_append(out, str_format("<option value=\"\"%S>%m</option>\r\n",
                                   selected_if(current == 0), empty_label));
    for (int32_t row = first(t); row != 0; row = next_row(t, row)) {
        if (!offered_in(t, row, domain_id)) continue;
        if (ringback && !str_equals_cstr(get(t, row, "atype"), "true")) continue;
        str_append(out, str_format("<option value=\"%d\"%S>%m</option>\r\n", int(row),
                                   selected_if(row == current), get(t, row, "name")));
    }
    str_append(out, str("</select>\r\n"));
    return out;
}

}  // namespace

str button_profile_select(int domain_id, const str& current, const str& select_id,
                          const str& empty_label, const str& unnamed_label) {
    str out =
        str_format("<select id=\"%m\" name=\"%m\" class=\"cCombo\">\r\n", select_id, select_id);
    if (!str_is_empty(empty_label))
        str_append(out, str_format("<option value=\"\">%m</option>\r\n", empty_label));
    int current_id = str_to_int(current);
    bool automatic = !str_is_empty(current) && current_id == 0;
    str_append(out, str_format("<option value=\"0\" %S>Automatic</option>\r\n",
                               automatic ? "selected=\"selected\"" : ""));
    for (int32_t row : select_rows(button_lists, str("domain"), str_from_int(domain_id))) {
        str name = get(button_lists, row, "name");
        bool selected = row == current_id;
        if (str_is_empty(name)) {
            if (!selected) continue;
            name = unnamed_label;
        }
        str_append(out, str_format("<option value=\"%d\"%S>%m</option>\r\n", int(row),
                                   selected_if(selected), name));
    }
    str_append(out, str("</select>"));
    return out;
}

str moh_select(int domain_id, int current, const str& select_id, const str& empty_label) {
    return source_select(mohs, false, domain_id, current, select_id, select_id, empty_label);
}

str ringback_select(int domain_id, int current, const str& select_id, const str& select_name,
                    const str& empty_label) {
    return source_select(audiofiles, true, domain_id, current, select_id, select_name, empty_label);
}
