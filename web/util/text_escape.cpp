// Text helpers of the web pages. Bytes are bytes: nothing here knows UTF-8.
#include "web/util/text_escape.h"

#include "base/format.h"

namespace {

const char* const keypad_table = "0222333444555666777788899990000002223334445556667777888999900000";

bool ends_with(const str& s, const char* ending, int n) {
    return str_length(s) >= n && str_equals_cstr(str_right(s, n), ending);
}

}  // namespace

int form_hex_value(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return 32;
}

str text_to_html(const str& text) {
    str out;
    bool line_start = true;
    int n = str_length(text);
    for (int i = 0; i < n; i++) {
        unsigned char c = str_char_at(text, i);
        if (c == '\n' || c == '\r') {
            str_append_cstr(out, "<br>\n");
            line_start = true;
            unsigned char next = i + 1 < n ? str_char_at(text, i + 1) : 0;
            if (next == '\n' || next == '\r') i++;
        } else if (c == ' ') {
            str_append_cstr(out, line_start ? "&nbsp;" : " ");
        } else if (c == '<' || c == '>' || c == '&') {
            str_append(out, str_format("&#%d;", int(c)));
            line_start = false;
        } else {
            str_append_char(out, c);
            line_start = false;
        }
    }
    return out;
}

str escape_attribute(const str& text) {
    str out;
    int n = str_length(text);
    for (int i = 0; i < n; i++) {
        unsigned char c = str_char_at(text, i);
        if (c == '"' || c == '<' || c == '>' || c == '&' || c == '\'')
            str_append(out, str_format("&#%d;", int(c)));
        else
            str_append_char(out, c);
    }
    return out;
}

str octal_escape(unsigned char byte) {
    str out("\\");
    str_append_char(out, (unsigned char)('0' + (byte / 64) % 4));
    str_append_char(out, (unsigned char)('0' + (byte / 8) % 8));
    str_append_char(out, (unsigned char)('0' + byte % 8));
    return out;
}

str escape_script_string(const str& text) {
    str out;
    int n = str_length(text);
    for (int i = 0; i < n; i++) {
        unsigned char c = str_char_at(text, i);
        if (c == '"' || c == '<' || c == '>' || c == '&' || c == '\'' || c < 32)
            str_append(out, octal_escape(c));
        else
            str_append_char(out, c);
    }
    return out;
}

str escape_quotes(const str& text) {
    str out;
    int n = str_length(text);
    for (int i = 0; i < n; i++) {
        unsigned char c = str_char_at(text, i);
        if (c == '"' || c == '\\') str_append_char(out, '\\');
        str_append_char(out, c);
    }
    return out;
}

str url_encode(const str& text) {
    static const char hex[] = "0123456789abcdef";
    str out;
    int n = str_length(text);
    for (int i = 0; i < n; i++) {
        unsigned char c = str_char_at(text, i);
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
            c == '_' || c == '.' || c == '-') {
            str_append_char(out, c);
        } else if (c == ' ') {
            str_append_char(out, '+');
        } else {
            str_append_char(out, '%');
            str_append_char(out, (unsigned char)hex[c >> 4]);
            str_append_char(out, (unsigned char)hex[c & 15]);
        }
    }
    return out;
}

str url_decode_form(const str& text) {
    str out;
    int n = str_length(text);
    for (int i = 0; i < n; i++) {
        unsigned char c = str_char_at(text, i);
        if (c == '+') {
            str_append_char(out, ' ');
        } else if (c == '&') {
            str_append_char(out, '\n');
        } else if (c == '=') {
            str_append_char(out, ':');
        } else if (c == '%' && i + 2 < n) {
            int v = 16 * form_hex_value(str_char_at(text, i + 1)) +
                    form_hex_value(str_char_at(text, i + 2));
            str_append_char(out, (unsigned char)(v & 0xFF));
            i += 2;
        } else {
            str_append_char(out, c);
        }
    }
    return out;
}

str mime_type(const str& file_name) {
    static const struct {
        const char* ending;
        const char* type;
    } types[] = {
        {".gif", "image/gif"},  {".jpg", "image/jpeg"}, {".png", "image/png"},
        {".tif", "image/tiff"}, {".bmp", "image/bmp"},  {".ico", "image/x-icon"},
        {".css", "text/css"},   {".wav", "audio/wav"},
    };
    for (auto& t : types)
        if (ends_with(file_name, t.ending, 4)) return str(t.type);
    if (ends_with(file_name, ".js", 3)) return str("application/javascript");
    return str("application/octet-stream");
}

str keypad_digits(const str& text) {
    str out;
    int n = str_length(text);
    for (int i = 0; i < n; i++) {
        unsigned char c = str_char_at(text, i);
        str_append_char(out, c >= 64 && c < 128 ? (unsigned char)keypad_table[c - 64] : '0');
    }
    return out;
}

void restrict_to_list(const str& list, str& value) {
    for (int k = 0;; k++) {
        str word = str_field(list, k, ' ');
        if (str_is_empty(word)) break;
        if (str_equals(word, value)) return;
    }
    str first = str_field(list, 0, ' ');
    if (!str_is_empty(first)) value = first;
}

bool has_control_byte(const str& text) {
    int n = str_length(text);
    const char* p = str_data(text);
    for (int i = 0; i < n; i++) {
        unsigned char c = (unsigned char)p[i];
        if (c < 32 || c == 127) return true;
    }
    return false;
}
