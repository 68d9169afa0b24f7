// The dial plan pages and the text exports of plans and button profiles.
#include "accounts/pages/dial_plan_lists.h"

#include <map>
#include <set>

#include "accounts/account_lookup.h"
#include "accounts/pages/page_helpers.h"
#include "accounts/trunk_record.h"
#include "base/csv_text.h"
#include "base/escape.h"
#include "base/format.h"
#include "store/row_query.h"
#include "store/table.h"
#include "store/table_catalogue.h"

namespace {

// Rows in order of an integer value, equal values in insertion order.
typedef std::multimap<int, str> ordered_rows;

bool plan_of_domain(int domain_id, int plan_id) {
    return domain_id != 0 && plan_id > 0 && row_exists(dial_plan, plan_id) &&
           str_to_int(get(dial_plan, plan_id, "domain")) == domain_id;
}

str entry(int32_t row, const char* column) {
    return get(dial_plan_entry, row, column);
}

// The trunks an entry may name: the domain's and the global ones that are
// enabled and not inbound only, by id.
std::map<int, str> trunk_choices(int domain_id) {
    std::set<int> ids;
    select_domain_trunks(domain_id, ids);
    std::map<int, str> out;
    for (int id : ids)
        if (!str_equals_cstr(get(trunks, id, "dir"), "i")) out[id] = get(trunks, id, "name");
    return out;
}

std::map<int, str> service_flag_choices(int domain_id, const str& none_label) {
    std::map<int, str> out;
    for (int account : select_active_accounts2(str("domain"), str_from_int(domain_id), str("type"),
                                               str("srvflags"))) {
        str display = get(srvflags, str_to_int(get(users, account, "id")), "display");
        if (!str_is_empty(display)) out[account] = display;
    }
    out[0] = none_label;
    return out;
}

str selected_option(const str& value, const str& label, bool selected) {
    return str_format("<option value=\"%s\"%S>%s</option>", escape_attribute(value),
                      selected ? " selected=\"selected\"" : "", text_to_html(label));
}

struct entry_values {
    int entry_id = 0;
    int number = 0;
    str preference, trunk, pattern, replacement, cmc, sf, dis;
};

str format_dial_plan_entry_row(const entry_values& e, const dial_plan_labels& labels,
                               const std::map<int, str>& trunk_list,
                               const std::map<int, str>& flag_list, const str& page) {
    int n = e.number;
    str row = str_format("<td><input type=\"hidden\" name=dpz%d value=%d>", n, e.entry_id);
    str_append(row, format_input(str_format("dpa%d", n), e.preference, 25));
    str_append(row, str_format("</td><td><select name=\"dpb%d\">", n));
    bool known = false;
    for (const auto& [id, name] : trunk_list) {
        str_append(row, format_option(str_from_int(id), name, e.trunk));
        known |= str_equals(str_from_int(id), e.trunk);
    }
    const str* sign_labels[] = {&labels.deny, &labels.extension, &labels.loop};
    const char* const signs[] = {"-", "+", "*"};
    for (int i = 0; i < 3; i++) {
        str_append(row, format_option(str(signs[i]), *sign_labels[i], e.trunk));
        known |= str_equals_cstr(e.trunk, signs[i]);
    }
    if (!known) str_append(row, format_option(e.trunk, labels.other, e.trunk));
    str_append(row, str("</select>\r\n</td>"));
    bool cmc = str_equals_cstr(e.cmc, "c"), pin = str_equals_cstr(e.cmc, "p");
    str_append(row, str_format("<td><input type=\"checkbox\" name=\"dpe%d\" id=\"dpe%d\" "
                               "onclick=\"click_cmc(%d)\"%S></td>",
                               n, n, n, cmc ? " checked=\"checked\"" : ""));
    str_append(row, str_format("<td><input type=\"checkbox\" name=\"dpf%d\" id=\"dpf%d\" "
                               "onclick=\"click_pin(%d)\"%S></td>",
                               n, n, n, pin ? " checked=\"checked\"" : ""));
    str_append(row, str_format("<td>%s</td><td>%s</td>",
                               format_input(str_format("dpc%d", n), e.pattern, 0),
                               format_input(str_format("dpd%d", n), e.replacement, 0)));
    str_append(row, str_format("<td><select name=\"dpg%d\">", n));
    for (const auto& [id, label] : flag_list)
        str_append(row, selected_option(str_from_int(id), label, str_equals(e.sf, str_from_int(id))));
    str_append(row, str_format("</select></td><td><select name=\"dph%d\">", n));
    if (str_equals_cstr(e.dis, "true"))
        str_append(row, selected_option(str("true"), labels.disabled, true) +
                            selected_option(str("false"), labels.enabled, false));
    else
        str_append(row, selected_option(str("false"), labels.enabled, true) +
                            selected_option(str("true"), labels.disabled, false));
    str_append(row, str("</select></td>"));
    if (str_is_empty(page))
        str_append(row, str("<td></td>"));
    else
        str_append(row, str_format("<td align=center><a href=\"%s?dialentrydel=%d\" "
                                   "onclick=\"return confirm_delete();\">"
                                   "<img src=\"img/delete.gif\"></a></td>",
                                   escape_attribute(page), e.entry_id));
    return row;
}

str joined(const ordered_rows& rows, const char* before, const char* after) {
    str out;
    for (const auto& [order, row] : rows)
        str_append(out, str(before) + row + str(after));
    return out;
}

// An optional blank or minus, then decimal digits only.
bool is_number(const str& text) {
    int i = 0, n = str_length(text);
    if (n > 0 && (str_char_at(text, 0) == ' ' || str_char_at(text, 0) == '-')) i = 1;
    if (i == n) return false;
    for (; i < n; i++)
        if (str_char_at(text, i) < '0' || str_char_at(text, i) > '9') return false;
    return true;
}

}  // namespace

str format_dial_plan_rows(int domain_id, const str& link_page) {
    row_map rows;
    str link = escape_attribute(link_page);
    for (int32_t plan : select_rows(dial_plan, str("domain"), str_from_int(domain_id)))
        rows[get(dial_plan, plan, "name")] = str_format(
            "<td><input type=\"checkbox\" name=dialplan_%d /></td><td><a href=\"%s?dialplan=%d\">"
            "%s</a></td>",
            int(plan), link, int(plan), text_to_html(get(dial_plan, plan, "name")));
    return format_map_rows(rows, true, false);
}

str format_dial_plan_link_rows(int domain_id, const str& row_template) {
    row_map rows;
    for (int32_t plan : select_rows(dial_plan, str("domain"), str_from_int(domain_id))) {
        str name = get(dial_plan, plan, "name");
        rows[name] = expand_link_template(row_template, str_from_int(plan), escape_attribute(name));
    }
    return format_map_rows(rows, true, false);
}

str format_dial_plan_entry_form(int domain_id, int plan_id, const dial_plan_labels& labels,
                                const str& page) {
    if (domain_id == 0) return str();
    bool stored = plan_of_domain(domain_id, plan_id);
    if (plan_id > 0 && !stored) return str();
    std::map<int, str> trunk_list = trunk_choices(domain_id);
    std::map<int, str> flag_list = service_flag_choices(domain_id, labels.other);
    ordered_rows rows;
    int number = 1;
    if (stored)
        for (int32_t row : select_rows(dial_plan_entry, str("id"), str_from_int(plan_id))) {
            entry_values e;
            e.entry_id = int(row);
            e.number = number++;
            e.preference = entry(row, "preference");
            e.trunk = entry(row, "trunk");
            e.pattern = entry(row, "pattern");
            e.replacement = entry(row, "replacement");
            e.cmc = entry(row, "cmc");
            e.sf = entry(row, "sf");
            e.dis = entry(row, "dis");
            rows.emplace(str_to_int(e.preference),
                         format_dial_plan_entry_row(e, labels, trunk_list, flag_list, page));
        }
    entry_values fresh;
    fresh.preference = str("100");
    fresh.dis = str("false");
    // After the entries of value 0, before the positive ones.
    rows.emplace_hint(rows.upper_bound(0), 0,
                      format_dial_plan_entry_row(fresh, labels, trunk_list, flag_list, str()));
    return joined(rows, "<tr>", "</tr>\r\n");
}

str export_dial_plan_text(int domain_id, int plan_id) {
    if (!plan_of_domain(domain_id, plan_id)) return str();
    std::set<int> usable;
    select_domain_trunks(domain_id, usable);
    ordered_rows lines;
    for (int32_t row : select_rows(dial_plan_entry, str("id"), str_from_int(plan_id))) {
        str trunk = entry(row, "trunk");
        if (is_number(trunk)) {
            // Only a trunk the domain may use is named.
            int id = str_to_int(trunk);
            trunk = usable.count(id) || row_in_domain(trunks, id, domain_id)
                        ? get(trunks, id, "name")
                        : str();
        }
        lines.emplace(str_to_int(entry(row, "preference")),
                      str_format("%s;%s;%s;%s;%s;%s;%s\n", entry(row, "preference"),
                                 csv_quote(trunk, ';'), csv_quote(entry(row, "cmc"), ';'),
                                 csv_quote(entry(row, "pattern"), ';'),
                                 csv_quote(entry(row, "replacement"), ';'),
                                 csv_quote(entry(row, "sf"), ';'), csv_quote(entry(row, "dis"), ';')));
    }
    return escape_script_string(joined(lines, "", ""));
}

str export_button_profile_text(int domain_id, int profile_id) {
    if (domain_id == 0 || profile_id <= 0 || !row_exists(button_lists, profile_id) ||
        str_to_int(get(button_lists, profile_id, "domain")) != domain_id)
        return str();
    ordered_rows lines;
    for (int32_t row : select_rows(buttons, str("profile"), str_from_int(profile_id))) {
        str number = get(buttons, row, "number");
        lines.emplace(str_to_int(number),
                      str_format("%s;%s;%s;%s\n", number, csv_quote(get(buttons, row, "type"), ';'),
                                 csv_quote(get(buttons, row, "parameter"), ';'),
                                 csv_quote(get(buttons, row, "label"), ';')));
    }
    return escape_script_string(joined(lines, "", ""));
}
