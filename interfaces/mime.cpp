// Header lists, RFC 2047 header encoding and MIME body builders.
#include "interfaces/mime.h"

#include "base/format.h"
#include "base/random.h"
#include "interfaces/email_address.h"

namespace {

const int fold_column = 66;
const int line_limit = 71;

// Bytes of the UTF-8 character that starts at i (1 for a stray byte).
int utf8_length(const str& s, int i) {
    unsigned char c = str_char_at(s, i);
    int n = c >= 0xF0 && c < 0xF8 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    if (c >= 0xF8) n = 1;
    if (i + n > str_length(s)) return 1;
    for (int k = 1; k < n; k++)
        if ((str_char_at(s, i + k) & 0xC0) != 0x80) return 1;
    return n;
}

// Q-encoding of one byte; phrase words allow fewer bytes unencoded.
bool q_plain(unsigned char c, bool phrase) {
    if (c < '!' || c > '~' || c == '?' || c == '=' || c == '_') return false;
    if (!phrase) return true;
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           c == '!' || c == '*' || c == '+' || c == '-' || c == '/';
}

int q_width(const str& s, int i, int n, bool phrase) {
    int w = 0;
    for (int k = 0; k < n; k++) {
        unsigned char c = str_char_at(s, i + k);
        w += (c == ' ' || q_plain(c, phrase)) ? 1 : 3;
    }
    return w;
}

// Appends the text as encoded words; column counts from the start of the line
// (a leading blank of a folded line not counted) and is updated.
void append_encoded_words(str& out, const str& text, int& column, bool phrase) {
    static const char hex[] = "0123456789ABCDEF";
    str_append_cstr(out, "=?UTF-8?Q?");
    column += 10;
    int n = str_length(text);
    for (int i = 0; i < n;) {
        int len = utf8_length(text, i);
        int width = q_width(text, i, len, phrase);
        if (column > fold_column || column + width > fold_column + 3) {
            str_append_cstr(out, "?=\r\n =?UTF-8?Q?");
            column = 11;
        }
        for (int k = 0; k < len; k++) {
            unsigned char c = str_char_at(text, i + k);
            if (c == ' ') {
                str_append_char(out, '_');
            } else if (q_plain(c, phrase)) {
                str_append_char(out, c);
            } else {
                str_append_char(out, '=');
                str_append_char(out, hex[c >> 4]);
                str_append_char(out, hex[c & 15]);
            }
        }
        column += width;
        i += len;
    }
    str_append_cstr(out, "?=");
    column += 2;
}

bool is_atext_phrase(const str& name) {
    for (int i = 0; i < str_length(name); i++) {
        unsigned char c = str_char_at(name, i);
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  c == ' ' || str_contains_char(str("!#$%&'*+-/=?^_`{|}~"), c);
        if (!ok) return false;
    }
    return true;
}

// One mailbox of an address header; column is updated. Empty result when the
// entry is no address.
bool append_mailbox(str& out, const str& entry, int& column) {
    str display, address;
    if (!parse_email_address(entry, display, address)) return false;
    display = str_trim(display, str_whitespace);
    str angle = str("<") + address + str(">");
    if (str_is_empty(display)) {
        str_append(out, angle);
        column += str_length(angle);
        return true;
    }
    if (header_needs_encoding(display)) {
        append_encoded_words(out, display, column, true);
    } else {
        str phrase = display;
        if (!is_atext_phrase(display)) {
            phrase = str("\"");
            for (int i = 0; i < str_length(display); i++) {
                unsigned char c = str_char_at(display, i);
                if (c == '"' || c == '\\') str_append_char(phrase, '\\');
                str_append_char(phrase, c);
            }
            str_append_char(phrase, '"');
        }
        str_append(out, phrase);
        column += str_length(phrase);
    }
    if (column + 1 + str_length(angle) > line_limit) {
        str_append(out, str_crlf);
        column = 0;
    }
    str_append_char(out, ' ');
    str_append(out, angle);
    column += 1 + str_length(angle);
    return true;
}

str encode_unstructured(const str& prefix, const str& value) {
    str out = prefix + str_space;
    int column = str_length(prefix);
    append_encoded_words(out, value, column, false);
    return out;
}

}  // namespace

void email_set_header(const str& name, const str& value, email_header_list& headers, bool replace) {
    for (auto& h : headers) {
        if (str_equals_nocase(h.first, name)) {
            if (replace) h.second = value;
            return;
        }
    }
    headers.push_back({name, value});
}

bool header_needs_encoding(const str& value) {
    for (int i = 0; i < str_length(value); i++) {
        unsigned char c = str_char_at(value, i);
        if (c <= 0x1F || c > 0x7E) return true;
        if (c == '=' && i + 1 < str_length(value) && str_char_at(value, i + 1) == '?') return true;
    }
    return false;
}

str encode_header(const str& name, const str& value, bool address_mode) {
    str prefix = name + str(":");
    if (address_mode) {
        std::vector<str> entries = split_address_list(value);
        str out = prefix;
        int column = str_length(prefix);
        bool first = true;
        for (const str& entry : entries) {
            str mailbox;
            int start_column = column + (first ? 1 : 2);
            int c = start_column;
            if (!append_mailbox(mailbox, entry, c)) return encode_unstructured(prefix, value);
            if (!first) {
                str_append_char(out, ',');
                if (start_column + str_length(str_field(mailbox, 0, '\r')) > line_limit) {
                    str_append(out, str_crlf);
                    c = c - start_column + 1;
                }
            }
            str_append_char(out, ' ');
            str_append(out, mailbox);
            column = c;
            first = false;
        }
        if (first) return encode_unstructured(prefix, value);
        return out;
    }
    if (!header_needs_encoding(value) && str_length(prefix) + str_length(value) <= line_limit)
        return prefix + value;
    return encode_unstructured(prefix, value);
}

bool has_non_ascii(const str& text) {
    for (int i = 0; i < str_length(text); i++)
        if (str_char_at(text, i) > 0x7e) return true;
    return false;
}

str text_content_type(const str& content_type, const str& text) {
    str lower = str_lower(str_trim(content_type, str_whitespace));
    if (!str_equals_cstr(str_left(lower, 5), "text/") || str_find(lower, str("charset")) >= 0 ||
        !has_non_ascii(text))
        return content_type;
    return str_trim(content_type, str_whitespace) + str(";charset=utf-8");
}

void mime_add_part(str& out, const str& content_type, const str& body, bool normalize) {
    str type;
    for (int i = 0; i < str_length(content_type); i++) {
        unsigned char c = str_char_at(content_type, i);
        if (c != '\r' && c != '\n') str_append_char(type, c);
    }
    str_append(out, str_format("Content-Type: %s\r\n\r\n", type));
    if (!normalize) {
        str_append(out, body);
    } else {
        int n = str_length(body);
        const char* p = str_data(body);
        int begin = 0;
        for (int i = 0; i < n; i++) {
            char c = p[i];
            if (c != '\r' && c != '\n') continue;
            str_append_bytes(out, p + begin, i - begin);
            str_append(out, str_crlf);
            if (i + 1 < n && (p[i + 1] == '\r' || p[i + 1] == '\n') && p[i + 1] != c) i++;
            begin = i + 1;
        }
        if (begin < n) {
            str_append_bytes(out, p + begin, n - begin);
            str_append(out, str_crlf);
        }
    }
    str_append(out, str_crlf);
}

bool mime_add_header(str& out, const str& name, const str& value) {
    if (str_contains_char(name, '\r') || str_contains_char(name, '\n') ||
        str_contains_char(value, '\r') || str_contains_char(value, '\n'))
        return false;
    str_append(out, str_format("%s: %s\r\n", name, value));
    return true;
}

void mime_add_boundary(str& out, const str& boundary) {
    str_append(out, str_format("--%s\r\n", boundary));
}

void mime_end_boundary(str& out, const str& boundary) {
    str_append(out, str_format("--%s--\r\n", boundary));
}

str make_mime_boundary() {
    return str("b-") + random_token(26);
}

std::vector<str> split_multipart(const str& body, const str& boundary) {
    std::vector<str> parts;
    str delimiter = str("--") + boundary;
    str rest = body;
    while (!str_is_empty(rest)) {
        int at = str_find(rest, delimiter);
        if (at < 0) break;
        if (at > 0) parts.push_back(str_left(rest, at));
        rest = str_from(rest, at + str_length(delimiter));
        if (str_equals_cstr(str_left(rest, 2), "--")) break;
        if (str_equals_cstr(str_left(rest, 2), "\r\n")) rest = str_from(rest, 2);
    }
    return parts;
}
