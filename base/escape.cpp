// Escaping of text for XML markup and attributes, JSON strings, HTML pages,
// page attributes and script strings, and URL queries.
#include "base/escape.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <string>

#include "base/format.h"
#include "base/pool.h"

namespace {

// The bytes of the window, without pinning the block: the pointer is used
// only during the call, while the caller holds the handle.
const unsigned char no_bytes[1] = {0};
inline const unsigned char* bytes_of(const str& s) {
    return s.buffer ? reinterpret_cast<const unsigned char*>(s.buffer->bytes() + s.start)
                    : no_bytes;
}

constexpr const char* xml_entity(unsigned char c) {
    switch (c) {
        case '\'':
            return "&apos;";
        case '"':
            return "&quot;";
        case '&':
            return "&amp;";
        case '<':
            return "&lt;";
        case '>':
            return "&gt;";
        default:
            return nullptr;
    }
}

// Decodes one UTF-8 character at p (n bytes left). Returns its length and the
// code point; a byte that starts no valid sequence stands for itself.
int decode_utf8(const unsigned char* p, int n, uint32_t& cp) {
    unsigned char c = p[0];
    int len = c >= 0xf0 && c < 0xf5 ? 4 : c >= 0xe0 ? 3 : c >= 0xc2 && c < 0xe0 ? 2 : 1;
    if (c >= 0xf5) len = 1;
    if (len == 1 || len > n) {
        cp = c;
        return 1;
    }
    uint32_t v = c & (0x7f >> len);
    for (int i = 1; i < len; i++) {
        if ((p[i] & 0xc0) != 0x80) {
            cp = c;
            return 1;
        }
        v = (v << 6) | (p[i] & 0x3f);
    }
    static const uint32_t minimum[] = {0, 0, 0x80, 0x800, 0x10000};
    if (v < minimum[len] || v > 0x10ffff || (v >= 0xd800 && v <= 0xdfff)) {
        cp = c;
        return 1;
    }
    cp = v;
    return len;
}

void append_unit(str& out, uint32_t unit) {
    static const char hex[] = "0123456789ABCDEF";
    char e[6] = {
        '\\',          'u', hex[(unit >> 12) & 15], hex[(unit >> 8) & 15], hex[(unit >> 4) & 15],
        hex[unit & 15]};
    str_append_bytes(out, e, 6);
}

// The bytes each byte adds when escaped.
constexpr std::array<uint8_t, 256> xml_growth = [] {
    std::array<uint8_t, 256> t{};
    for (int c = 0; c < 256; c++)
        if (const char* entity = xml_entity((unsigned char)c))
            t[size_t(c)] = uint8_t(std::char_traits<char>::length(entity) - 1);
    return t;
}();

// The length of the text escaped.
int xml_escaped_length(const unsigned char* p, int n) {
    int length = n;
    for (int i = 0; i < n; i++)
        length += xml_growth[p[i]];
    return length;
}

}  // namespace

str xml_escape(const str& text) {
    int n = str_length(text);
    if (xml_escaped_length(bytes_of(text), n) == n) return text;
    str out;
    xml_escape_append(out, text);
    return out;
}

void xml_escape_append(str& out, const str& text) {
    if (&out == &text) {
        str copy(text);
        xml_escape_append(out, copy);
        return;
    }
    int n = str_length(text);
    const unsigned char* p = bytes_of(text);
    int escaped = xml_escaped_length(p, n);
    if (escaped == n) {
        str_append(out, text);
        return;
    }
    // The text keeps its own block, so p stays valid when out moves to a
    // block of its own.
    int length = str_length(out);
    writable(out, escaped);
    char* w = out.buffer->bytes() + out.start + length;
    int run = 0;
    for (int i = 0; i < n; i++) {
        if (!xml_growth[p[i]]) continue;
        memcpy(w, p + run, size_t(i - run));
        w += i - run;
        size_t k = size_t(xml_growth[p[i]]) + 1;
        memcpy(w, xml_entity(p[i]), k);
        w += k;
        run = i + 1;
    }
    memcpy(w, p + run, size_t(n - run));
}

str xml_quote(const str& value) {
    // Always escaped: a raw "<" or "&" in an attribute makes the document invalid.
    str out("\"");
    str_append(out, xml_escape(value));
    str_append_char(out, '"');
    return out;
}

str json_escape(const str& text) {
    int n = str_length(text);
    const unsigned char* p = bytes_of(text);
    int i = 0;
    while (i < n && p[i] >= 32 && p[i] <= 126 && p[i] != '"' && p[i] != '\\')
        i++;
    if (i == n) return text;
    str out(reinterpret_cast<const char*>(p), i);
    while (i < n) {
        unsigned char c = p[i];
        if (c >= 32 && c <= 126) {
            int run = i;
            while (i < n && p[i] >= 32 && p[i] <= 126 && p[i] != '"' && p[i] != '\\')
                i++;
            if (i > run) {
                str_append_bytes(out, p + run, i - run);
                continue;
            }
            str_append_char(out, '\\');
            str_append_char(out, c);
            i++;
            continue;
        }
        if (c < 32) {
            const char* short_form = nullptr;
            switch (c) {
                case 8:
                    short_form = "\\b";
                    break;
                case 9:
                    short_form = "\\t";
                    break;
                case 10:
                    short_form = "\\n";
                    break;
                case 12:
                    short_form = "\\f";
                    break;
                case 13:
                    short_form = "\\r";
                    break;
                default:
                    break;
            }
            if (short_form)
                str_append_cstr(out, short_form);
            else
                append_unit(out, c);  // byte 11 too: "\v" is not JSON
            i++;
            continue;
        }
        uint32_t cp;
        i += decode_utf8(p + i, n - i, cp);
        if (cp >= 0x10000) {  // beyond the BMP: a surrogate pair
            cp -= 0x10000;
            append_unit(out, 0xd800 + (cp >> 10));
            append_unit(out, 0xdc00 + (cp & 0x3ff));
        } else {
            append_unit(out, cp);
        }
    }
    return out;
}

str escape_attribute(const str& text) {
    int n = str_length(text);
    const unsigned char* p = bytes_of(text);
    auto special = [](unsigned char c) {
        return c == '"' || c == '<' || c == '>' || c == '&' || c == '\'';
    };
    int i = 0;
    while (i < n && !special(p[i]))
        i++;
    if (i == n) return text;
    str out(reinterpret_cast<const char*>(p), i);
    for (; i < n; i++) {
        unsigned char c = p[i];
        if (!special(c)) {
            str_append_char(out, c);
            continue;
        }
        char reference[6] = {'&', '#', char('0' + c / 10), char('0' + c % 10), ';', 0};
        str_append_bytes(out, reference, 5);
    }
    return out;
}

str json_for_page(const str& json) {
    int n = str_length(json);
    const unsigned char* p = bytes_of(json);
    int i = 0;
    while (i < n && p[i] != '<' && p[i] != '>' && p[i] != '&')
        i++;
    if (i == n) return json;
    str out(reinterpret_cast<const char*>(p), i);
    for (; i < n; i++) {
        unsigned char c = p[i];
        if (c == '<' || c == '>' || c == '&')
            append_unit(out, c);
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
        if (c == '"' || c == '<' || c == '>' || c == '&' || c == '\'' || c == '\\' || c < 32)
            str_append(out, octal_escape(c));
        else
            str_append_char(out, c);
    }
    return out;
}

int form_hex_value(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return 32;
}

str text_to_html(const str& text) {
    int n = str_length(text);
    const unsigned char* p = bytes_of(text);
    auto special = [](unsigned char c) {
        return c == '\n' || c == '\r' || c == '<' || c == '>' || c == '&';
    };
    // A blank matters only at a line start: the first byte, or after a line end.
    int i = 0;
    if (n > 0 && p[0] != ' ')
        while (i < n && !special(p[i]))
            i++;
    if (i == n) return text;
    str out(reinterpret_cast<const char*>(p), i);
    bool line_start = i == 0;
    while (i < n) {
        unsigned char c = p[i];
        if (c == '\n' || c == '\r') {
            str_append_bytes(out, "<br>\n", 5);
            line_start = true;
            unsigned char next = i + 1 < n ? p[i + 1] : 0;
            if (next == '\n' || next == '\r') i++;
            i++;
        } else if (c == ' ') {
            if (line_start)
                str_append_bytes(out, "&nbsp;", 6);
            else
                str_append_char(out, ' ');
            i++;
        } else if (c == '<' || c == '>' || c == '&') {
            char reference[5] = {'&', '#', char('0' + c / 10), char('0' + c % 10), ';'};
            str_append_bytes(out, reference, 5);
            line_start = false;
            i++;
        } else {
            int run = i;
            while (i < n && !special(p[i]) && p[i] != ' ')
                i++;
            str_append_bytes(out, p + run, i - run);
            line_start = false;
        }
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

