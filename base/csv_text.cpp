// Comma-separated texts.
#include "base/csv_text.h"

str csv_next_line(str& text) {
    int n = str_length(text);
    bool quoted = false;
    int i = 0;
    for (; i < n; i++) {
        unsigned char c = str_char_at(text, i);
        if (c == '"')
            quoted = !quoted;
        else if (c == '\n' && !quoted)
            break;
    }
    str line = str_left(text, i);
    text = i < n ? str_from(text, i + 1) : str();
    return str_trim(line, str("\r\n"));
}

str csv_next_field(str& line, unsigned char separator) {
    int n = str_length(line);
    if (n > 0 && str_char_at(line, 0) == '"') {
        str field;
        int i = 1;
        for (; i < n; i++) {
            unsigned char c = str_char_at(line, i);
            if (c == '"') {
                if (i + 1 < n && str_char_at(line, i + 1) == '"') {
                    str_append_char(field, '"');
                    i++;
                    continue;
                }
                break;
            }
            str_append_char(field, c);
        }
        while (i < n && str_char_at(line, i) != separator)
            i++;
        line = i < n ? str_from(line, i + 1) : str();
        return field;
    }
    int i = 0;
    while (i < n && str_char_at(line, i) != separator)
        i++;
    str field = str_left(line, i);
    line = i < n ? str_from(line, i + 1) : str();
    return field;
}

str csv_quote(const str& field, unsigned char separator) {
    bool needs = false;
    for (int i = 0; i < str_length(field) && !needs; i++) {
        unsigned char c = str_char_at(field, i);
        needs = c == separator || c == '"' || c == '\r' || c == '\n';
    }
    if (!needs) return field;
    str out("\"");
    for (int i = 0; i < str_length(field); i++) {
        unsigned char c = str_char_at(field, i);
        if (c == '"') str_append_char(out, '"');
        str_append_char(out, c);
    }
    str_append_char(out, '"');
    return out;
}
