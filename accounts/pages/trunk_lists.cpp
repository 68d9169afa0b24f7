// The trunk lists of the administration pages.
#include "accounts/pages/trunk_lists.h"

#include <map>

#include "accounts/pages/page_helpers.h"
#include "base/escape.h"
#include "base/format.h"
#include "store/row_query.h"
#include "store/settings_registry.h"
#include "store/table.h"
#include "store/table_catalogue.h"

namespace {

bool is(const str& value, const char* word) {
    return str_equals_cstr(value, word);
}

str column(int32_t trunk, const char* name) {
    return get(trunks, trunk, name);
}

str html_column(int32_t trunk, const char* name) {
    return text_to_html(get(trunks, trunk, name));
}

// A translated text, or the fallback when the dictionary has none; as text
// of the page.
str label(const trunk_translator& translate, const str& file, const char* entry,
          const char* fallback = "") {
    str text = translate(file, str(entry));
    if (str_is_empty(text)) text = str(fallback);
    return xml_escape(text);
}

str status_text(int32_t trunk, const trunk_translator& translate) {
    if (is(column(trunk, "dis"), "true")) return label(translate, str(), "disabled", "Disabled");
    if (!is(column(trunk, "type"), "register"))
        return label(translate, str(), "enabled", "Enabled");
    str status = column(trunk, "status");
    str minor = column(trunk, "minor");
    if (!str_is_empty(minor)) status = str_format("%s (%s)", status, minor);
    return text_to_html(status);
}

// Letters and digits as they are, every other byte as a character
// reference: the type stands unquoted in a field name.
str name_safe_type(const str& type) {
    str out;
    for (int i = 0; i < str_length(type); i++) {
        unsigned char c = str_char_at(type, i);
        bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (plain)
            str_append_char(out, char(c));
        else
            str_append(out, str_format("&#%d;", int(c)));
    }
    return out;
}

str td(const char* cls, const str& html) {
    return str_format("<td class=\"%S\">%s</td>", cls, html);
}

}  // namespace

str render_trunk_list(const trunk_list_view& view, const trunk_translator& translate) {
    row_map rows;
    bool checkbox = view.session_level <= 1 || !is(read_setting("ac_dom_admin"), "false");
    str link_page = escape_attribute(view.link_page);
    str page = escape_attribute(view.page);
    for (int32_t trunk : select_rows(trunks, str("domain"), str_from_int(view.domain_id))) {
        str type = column(trunk, "type");
        bool disabled = is(column(trunk, "dis"), "true");
        str row;
        if (checkbox)
            str_append(row, str_format("<td><input type=\"checkbox\" name=%s_%d id=%d/></td>",
                                       name_safe_type(type), int(trunk), int(trunk)));
        str name = str("<td class=\"name\">");
        if (disabled) str_append(name, str("<strike>"));
        if (view.links)
            str_append(name, str_format("<a href=\"%s?trunk=%d\">", link_page, int(trunk)));
        str_append(name, str_format("%s (%d)", html_column(trunk, "name"), int(trunk)));
        if (view.links) str_append(name, str("</a>"));
        if (disabled) str_append(name, str("</strike>"));
        str_append(name, str("</td>"));
        str_append(row, name);
        str_append(row, td("account", html_column(trunk, "reg_account")));
        str_append(row, td("proxy", html_column(trunk, "outbound_proxy")));
        str_append(row, str_format("<td status=\"status\">%s</td>", status_text(trunk, translate)));
        str action;
        if (is(type, "register"))
            action = str_format("<a href=\"%s?trunkreg=%d\">REGISTER</a>", page, int(trunk));
        else if (is(type, "wrtc"))
            action = str_format("<a href=\"dom_gencode.htm?trunk=%d\">GENERATE</a>", int(trunk));
        str_append(row, str_format("<td class=\"action\" align=center>%s</td>", action));
        str_append(row,
                   td("type", xml_escape(translate(view.page, str("dom_trunks.htm#") + type))));
        str dir = column(trunk, "dir");
        const char* direction = is(dir, "i")   ? "inbound"
                                : is(dir, "o") ? "outbound"
                                               : "dom_trunks.htm#both";
        str_append(row, td("dir", label(translate, view.page, direction)));
        str_append(row, td("ani", html_column(trunk, "remote_party")));
        str_append(row, td("global", label(translate, str(),
                                           is(column(trunk, "global"), "true") ? "yes" : "no")));
        str_append(row, td("send", html_column(trunk, "dial_extension")));
        str_append(row, td("codec", label(translate, str(),
                                          str_is_empty(column(trunk, "codecs")) ? "no" : "yes")));
        rows[column(trunk, "name")] = row;
    }
    return format_map_rows(rows, true, false);
}

str render_all_trunks(const trunk_translator& translate) {
    row_map rows;
    for (int32_t trunk = first(trunks); trunk != 0; trunk = next_row(trunks, trunk)) {
        str name = str_format("%s (%d)", html_column(trunk, "name"), int(trunk));
        if (is(column(trunk, "dis"), "true")) name = str_format("<strike>%s</strike>", name);
        rows[column(trunk, "name")] =
            str_format("<td>%s</td><td>%s</td><td>%s</td><td>%s</td><td>%s</td>", name,
                       html_column(trunk, "reg_account"), html_column(trunk, "outbound_proxy"),
                       html_column(trunk, "remote_party"), status_text(trunk, translate));
    }
    return format_map_rows(rows, true, false);
}

str format_trunk_link_rows(int domain_id, const str& row_template) {
    std::multimap<str, str, str_less_fn> rows;
    for (int32_t trunk : select_rows(trunks, str("domain"), str_from_int(domain_id)))
        rows.emplace(column(trunk, "name"),
                     expand_link_template(row_template, str_from_int(trunk),
                                          escape_attribute(column(trunk, "name"))));
    str out;
    for (const auto& [name, row] : rows)
        str_append(out, str_format("<tr>%s</tr>\r\n", row));
    return out;
}
