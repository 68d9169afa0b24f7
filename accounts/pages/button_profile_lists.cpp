// The phone button profile pages.
#include "accounts/pages/button_profile_lists.h"

#include "accounts/account_lookup.h"
#include "accounts/pages/page_helpers.h"
#include "base/escape.h"
#include "base/format.h"
#include "store/row_files.h"
#include "store/row_query.h"
#include "store/table.h"
#include "store/table_catalogue.h"

namespace {

// Phones whose keys are numbered by the phone itself.
const char* const fixed_key_models[] = {
    "snom300", "snom320", "snom360", "snom370", "snom710",
    "snom720", "snom760", "snom820", "snom821", "snom870",
};

str page_of(const str& link) {
    int q = str_find(link, str("?"));
    return q < 0 ? link : str_left(link, q);
}

// An optional leading blank or minus, then at least one digit and nothing
// else.
bool is_key_number(const str& number) {
    int n = str_length(number), i = 0;
    if (n > 0 && (str_char_at(number, 0) == ' ' || str_char_at(number, 0) == '-')) i = 1;
    if (i == n) return false;
    for (; i < n; i++)
        if (str_char_at(number, i) < '0' || str_char_at(number, i) > '9') return false;
    return true;
}

str sort_key(const str& number) {
    if (!is_key_number(number)) return number;
    str padded = str("0000") + number;
    return str_from(padded, str_length(padded) - 5);
}

// The account a key refers to, as its `user` column holds it.
str key_user(int domain_id, const str& type, const str& parameter, const str& profile_user) {
    if (str_equals_cstr(type, "dnd") || str_equals_cstr(type, "redirect") ||
        str_equals_cstr(type, "cell"))
        return str("0");
    if (str_equals_cstr(type, "login")) return profile_user;
    return str_from_int(find_account(domain_id, parameter));
}

void refresh_derived_columns(int32_t key, int domain_id, const str& profile_user) {
    str parameter = get(buttons, key, "parameter");
    str user = key_user(domain_id, get(buttons, key, "type"), parameter, profile_user);
    bool changed = false;
    if (!str_equals(get(buttons, key, "user"), user)) {
        set_cell(buttons, key, "user", user, false, false);
        changed = true;
    }
    if (!str_equals(get(buttons, key, "line"), parameter)) {
        set_cell(buttons, key, "line", parameter, false, false);
        changed = true;
    }
    // Only a key that changed costs a row write.
    if (changed) write_row(buttons, key, true);
}

}  // namespace

bool is_fixed_key_model(const str& name) {
    for (const char* model : fixed_key_models)
        if (str_equals_cstr(name, model)) return true;
    return false;
}

str format_button_profile_rows(int domain_id, const str& current_page, const str& link_page) {
    str page = page_of(current_page);
    while (str_length(page) > 0 && str_char_at(page, 0) == '/') page = str_from(page, 1);
    str link = escape_attribute(page_of(link_page));
    page = escape_attribute(page);
    row_map rows;
    for (int32_t row : select_rows(button_lists, str("domain"), str_from_int(domain_id))) {
        str name = get(button_lists, row, "name");
        if (str_is_empty(name) || !str_is_empty(get(button_lists, row, "user"))) continue;
        int id = int(row);
        rows[name] = str_format(
            "<td>%s</td><td><a href=\"%s?button=%d\"><img src=\"img/edit.gif\"></a> <a "
            "href=\"%s?bc=%d\" onclick=\"return confirm_copy();\"><img src=\"img/copy.gif\"></a> "
            "<a href=\"%s?bd=%d\" onclick=\"return confirm_delete();\"><img "
            "src=\"img/delete.gif\"></a></td>",
            text_to_html(name), link, id, page, id, page, id);
    }
    return format_map_rows(rows, true, false);
}

str format_button_cells(bool hide, int key, const str& number, const str& type,
                        const str& parameter, const str& label, const str& prefix,
                        const button_options& options) {
    static const str gap(str("                                "));
    str choices;
    for (const str& option : options) {
        int blank = str_find(option, str(" "));
        str value = blank < 0 ? option : str_left(option, blank);
        str text = blank < 0 ? str() : str_from(option, blank + 1);
        str_append(choices, str_format("<option value=\"%s\"%S>%s</option>\r\n",
                                       escape_attribute(value),
                                       str_equals(value, type) ? " selected=\"selected\"" : "",
                                       text_to_html(text)));
    }
    str p = escape_attribute(parameter);
    str out = str_format(
        "<td style=\"%S\"><input type=\"text\" name=\"a%d\" value=\"%s\" class=\"cButtonName100\" "
        "onblur=\"validate_name(this)\"></td>",
        hide ? "display:none;" : "", key, escape_attribute(number));
    str_append(out, gap);
    str_append(out, str_format("<td id=\"x%d\"><select name=\"b%d\" id=\"b%d\" "
                               "onChange=\"Combo1Change(this.value, this.id)\" "
                               "class=\"cCombo\">%s</select></td>",
                               key, key, key, choices));
    str_append(out, gap);
    str_append(out, str_format("<td id=\"y%d\"><input name=\"c%d\" id=\"c%d\" value=\"%s\" "
                               "class=\"cText100\"></td>",
                               key, key, key, p));
    str_append(out, gap);
    str_append(out, str_format("<td><input name=\"l%d\" value=\"%s\" class=\"cText100\"></td>", key,
                               escape_attribute(label)));
    str_append(out, gap);
    str_append(out, str_format("<td><input name=\"p%d\" value=\"%s\" class=\"cText100\"></td>", key,
                               escape_attribute(prefix)));
    str_append(out, gap);
    str_append(out, str_format("<td style='display:none;'><input name=\"d%d\" id=\"d%d\" "
                               "value=\"%s\" class=\"cText100\"></td>",
                               key, key, p));
    return out;
}

str format_button_editor_rows(int profile_id, const button_options& options) {
    bool exists = profile_id > 0 && row_exists(button_lists, profile_id);
    int domain_id = exists ? str_to_int(get(button_lists, profile_id, "domain")) : 0;
    str name = exists ? get(button_lists, profile_id, "name") : str();
    bool hide = false;
    row_map rows;
    if (domain_id != 0) {
        str profile_user = get(button_lists, profile_id, "user");
        int counter = 1;
        for (int32_t key : select_rows(buttons, str("profile"), str_from_int(profile_id))) {
            refresh_derived_columns(key, domain_id, profile_user);
            str number = get(buttons, key, "number");
            hide = is_fixed_key_model(name);
            str cell = is_key_number(number)
                           ? str_format("<td class=\"normalText\" align=\"center\" "
                                        "style=\"width:45px; "
                                        "background-image:url('img/button_transparent.png');"
                                        "background-repeat:no-repeat;background-position:center\">"
                                        "P%s</td>",
                                        text_to_html(number))
                           : str("<td></td>");
            str_append(cell, format_button_cells(hide, int(key), number, get(buttons, key, "type"),
                                                 get(buttons, key, "parameter"),
                                                 get(buttons, key, "label"),
                                                 get(buttons, key, "prefix"), options));
            str_append(cell, str_format("<td style='display:none;' id='e%d'>%d</td>", counter,
                                        int(key)));
            rows[sort_key(number)] = cell;
            counter++;
        }
    }
    if (!hide)
        rows[str()] = str("<td></td>") +
                      format_button_cells(hide, 0, str(), str(), str(), str(), str(), options);
    str out;
    for (const auto& [key, row] : rows) str_append(out, str_format("<tr>%s</tr>\r\n", row));
    int count = int(rows.size());
    const char* flag = hide ? "true" : "";
    str_append(out, str_format("<tr style='display:none;'><td id='linecount' value='%d'>%d</td>"
                               "</tr>\r\n",
                               count, count));
    str_append(out, str_format("<tr style='display:none;'><td id='hidenumber' value='%S'>%S</td>"
                               "</tr>\r\n",
                               flag, flag));
    return out;
}
