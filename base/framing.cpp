// Message framing for SIP, HTTP and MIME texts, and the host-name tests of
// the network-facing code.
#include "base/framing.h"

#include "base/format.h"
#include "base/keywords.h"

namespace {

bool is_filler(unsigned char c) {
    return c == 0 || c == '\t' || c == '\n' || c == '\r' || c == ' ';
}

bool is_digit(unsigned char c) {
    return c >= '0' && c <= '9';
}

}  // namespace

int head_start(const str& message) {
    int n = str_length(message);
    const unsigned char* p = reinterpret_cast<const unsigned char*>(str_data(message));
    int i = 0;
    while (i < n && is_filler(p[i]))
        i++;
    return i;
}

int head_end(const str& message) {
    int n = str_length(message);
    const char* p = str_data(message);
    for (int i = head_start(message); i < n; i++) {
        if (i + 3 < n && p[i] == '\r' && p[i + 1] == '\n' && p[i + 2] == '\r' && p[i + 3] == '\n')
            return i + 4;
        if (i + 1 < n && p[i] == '\r' && p[i + 1] == '\r') return i + 2;
        if (i + 1 < n && p[i] == '\n' && p[i + 1] == '\n') return i + 2;
    }
    return 0;
}

str get_head(const str& message) {
    int end = head_end(message);
    if (end == 0) return str_empty;
    int start = head_start(message);
    return str_substr(message, start, end - start);
}

str get_body(const str& message) {
    int end = head_end(message);
    if (end == 0) return str_empty;
    return str_from(message, end);
}

str get_framed_message(const str& buffer, bool require_length, bool& framing_error,
                       int max_length) {
    framing_error = false;
    str candidate = str_from(buffer, head_start(buffer));
    int head_length = head_end(candidate);
    if (head_length == 0) return str_empty;
    str head = str_left(candidate, head_length);
    str value = get_field_value_alt(head, kw_content_length, kw_compact_content_length, ':',
                                    str_whitespace);
    int64_t message_length = head_length;
    if (!str_is_empty(value)) {
        // Plain decimal digits only, checked before the value is used: a sign,
        // a blank or an oversized value closes the connection.
        int64_t body = 0;
        for (int i = 0; i < str_length(value); i++) {
            unsigned char c = str_char_at(value, i);
            if (!is_digit(c) || body > max_length) {
                framing_error = true;
                return str_empty;
            }
            body = body * 10 + (c - '0');
        }
        if (body > max_length) {
            framing_error = true;
            return str_empty;
        }
        message_length += body;
    } else if (!require_length) {
        message_length = str_length(candidate);
    }
    if (str_length(candidate) < message_length) return str_empty;
    return str_left(candidate, int(message_length));
}

bool is_host_name(const str& text) {
    int n = str_length(text);
    if (n >= 3 && str_char_at(text, 0) == '[' && str_char_at(text, n - 1) == ']') return false;
    int colons = 0;
    bool hex_only = n > 0;
    for (int i = 0; i < n; i++) {
        unsigned char c = str_char_at(text, i);
        if (c == ':')
            colons++;
        else if (!(is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')))
            hex_only = false;
    }
    if (hex_only && colons >= 2) return false;
    for (int k = 0; k < 4; k++) {
        str field = str_field_set(text, k, str_dot);
        if (!str_is_number(field)) return true;
        int v = str_to_int(field);
        if (v < 0 || v > 255) return true;
    }
    return !str_is_empty(str_field_set(text, 4, str_dot));
}

bool is_dotted_quad(const str& text) {
    for (int k = 0; k < 4; k++) {
        str field = str_field_set(text, k, str_dot);
        if (str_is_empty(field)) return false;
        for (int i = 0; i < str_length(field); i++)
            if (!is_digit(str_char_at(field, i))) return false;
    }
    return true;
}

str format_dotted_quad(int a, int b, int c, int d) {
    return str_format("%d.%d.%d.%d", a, b, c, d);
}
