// Text helpers of the web pages. Bytes are bytes: nothing here knows UTF-8.
#include "web/util/text_escape.h"

#include "base/format.h"

namespace {

const char* const keypad_table = "0222333444555666777788899990000002223334445556667777888999900000";

bool ends_with(const str& s, const char* ending, int n) {
    return str_length(s) >= n && str_equals_cstr(str_right(s, n), ending);
}

}  // namespace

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
