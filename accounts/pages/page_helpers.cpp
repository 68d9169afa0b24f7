// Helpers that the page renderers share.
#include "accounts/pages/page_helpers.h"

#include "base/escape.h"
#include "base/format.h"

str format_map_rows(const row_map& rows, bool html, bool numbered) {
    str out;
    int counter = 0;
    for (auto& [key, value] : rows) {
        str number = numbered ? str_format("<td>%d</td>", ++counter) : str();
        str_append(out, str_format(html ? "<tr>%s%s</tr>\r\n" : "%s%s\r\n", number, value));
    }
    return out;
}

str format_list_rows(const row_map& rows, bool html) {
    str out;
    for (auto it = rows.rbegin(); it != rows.rend(); ++it)
        str_append(out, str_format(html ? "<tr>%s</tr>\r\n" : "%s\r\n", it->second));
    return out;
}

str format_letter_groups(const row_map& entries) {
    str out;
    str current("0");
    for (auto& [key, value] : entries) {
        str letter;
        if (!str_is_empty(key)) {
            unsigned char c = str_char_at(key, 0);
            str_append_char(letter, c >= 'a' && c <= 'z' ? (unsigned char)(c - 32) : c);
        }
        if (!str_equals(letter, current)) {
            current = letter;
            str_append(out, str_format("<div class=\"letter_grouping\">%s</div>", letter));
        }
        str_append(out, value);
    }
    return out;
}

str expand_link_template(const str& link_template, const str& first, const str& second) {
    str out;
    int n = str_length(link_template);
    int from = 0;
    for (int i = 0; i < n; i++) {
        if (str_char_at(link_template, i) != '$') continue;
        str_append(out, str_substr(link_template, from, i - from));
        unsigned char next = i + 1 < n ? str_char_at(link_template, i + 1) : 0;
        if (next == '$') str_append_char(out, '$');
        if (next == '1') str_append(out, first);
        if (next == '2') str_append(out, second);
        i++;
        from = i + 1;
    }
    if (from < n) str_append(out, str_from(link_template, from));
    return out;
}

str format_option(const str& value, const str& label, const str& selected) {
    return str_format("<option value=\"%s\"%S>%s</option>\r\n", escape_attribute(value),
                      str_equals(value, selected) ? " selected=\"selected\"" : "",
                      text_to_html(label));
}

str format_input(const str& name, const str& value, int width) {
    str style = width >= 1 ? str_format(" style=\"width:%dpx;\"", width) : str();
    // Line ends as references too: a parser reads a CR LF inside an
    // attribute as one LF, so the value would not come back as stored.
    str escaped = escape_attribute(value), kept;
    for (int i = 0; i < str_length(escaped); i++) {
        unsigned char c = str_char_at(escaped, i);
        if (c == '\r' || c == '\n')
            str_append(kept, str_format("&#%d;", int(c)));
        else
            str_append_char(kept, c);
    }
    return str_format("<input name=\"%s\" value=\"%s\"%s>", name, kept, style);
}

str escape_for_script_string(const str& text) {
    str out;
    int n = str_length(text);
    for (int i = 0; i < n; i++) {
        unsigned char c = str_char_at(text, i);
        if (c == '\r') continue;
        if (c == '\'' || c == '\\' || c == '\n') str_append_char(out, '\\');
        str_append_char(out, c == '\n' ? 'n' : c);
    }
    return out;
}
