// Operations on strings: comparison, numbers, fields and lines, substrings,
// search, trims, case, byte logic and appends. Parts of a string are windows
// on its buffer; only writes copy.
#include <strings.h>

#include <climits>
#include <cstring>
#include <new>

#include "base/pool.h"
#include "base/str.h"

namespace {

// The bytes of the window, without pinning the block: the pointer is used
// only during the call, while the caller holds the handle.
const unsigned char no_bytes[1] = {0};
inline const unsigned char* bytes_of(const str& s) {
    return s.buffer ? reinterpret_cast<const unsigned char*>(s.buffer->bytes() + s.start)
                    : no_bytes;
}

// The window made private (copy on write), for writing during the call.
inline char* write_bytes(str& s) {
    writable(s, 0);
    return s.buffer ? s.buffer->bytes() + s.start : nullptr;
}

// A window [from, to) of s, sharing its buffer. One return object, so the
// result is built in place and not copied again.
str window(const str& s, int from, int to) {
    str r;
    if (to > from) linkto(r, s, from, to);
    return r;
}

inline unsigned char lower_byte(unsigned char c) {
    return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c;
}

inline bool in_set(unsigned char c, const unsigned char* set, int n) {
    for (int i = 0; i < n; i++)
        if (set[i] == c) return true;
    return false;
}

// Start offset of field n: runs of separator bytes separate fields, leading
// separators are skipped. -1 when there are fewer fields.
int field_start_set(const str& s, int n, const str& set) {
    const unsigned char* p = bytes_of(s);
    const unsigned char* sp = bytes_of(set);
    int len = str_length(s), sn = str_length(set);
    int i = 0;
    while (i < len && in_set(p[i], sp, sn))
        i++;
    for (int f = 0; f < n; f++) {
        while (i < len && !in_set(p[i], sp, sn))
            i++;
        while (i < len && in_set(p[i], sp, sn))
            i++;
    }
    return i < len ? i : -1;
}

// Start offset of field n for a single separator, counted as for a set:
// runs of the separator are one, leading ones are skipped.
int field_start(const str& s, int n, char separator) {
    const unsigned char* p = bytes_of(s);
    const unsigned char sep = (unsigned char)separator;
    int len = str_length(s);
    int i = 0;
    while (i < len && p[i] == sep)
        i++;
    for (int f = 0; f < n; f++) {
        while (i < len && p[i] != sep)
            i++;
        while (i < len && p[i] == sep)
            i++;
    }
    return i < len ? i : -1;
}

int header_line_end(const str& line) {
    int e = str_length(line);
    while (e > 0 && (str_char_at(line, e - 1) == '\r' || str_char_at(line, e - 1) == '\n'))
        e--;
    return e;
}

}  // namespace

bool str_equals(const str& a, const str& b) {
    int n = str_length(a);
    if (n != str_length(b)) return false;
    return n == 0 || memcmp(bytes_of(a), bytes_of(b), size_t(n)) == 0;
}

bool str_equals_cstr(const str& s, const char* c) {
    if (!c) return str_is_empty(s);
    size_t n = strlen(c);
    return size_t(str_length(s)) == n && (n == 0 || memcmp(bytes_of(s), c, n) == 0);
}

bool str_equals_nocase(const str& a, const str& b) {
    int n = str_length(a);
    if (n != str_length(b)) return false;
    const unsigned char* p = bytes_of(a);
    const unsigned char* q = bytes_of(b);
    for (int i = 0; i < n; i++)
        if (lower_byte(p[i]) != lower_byte(q[i])) return false;
    return true;
}

bool str_equals_nocase_cstr(const str& s, const char* c) {
    return str_equals_bytes_nocase(s, c, c ? int(strlen(c)) : 0);
}

bool str_equals_bytes(const str& s, const void* data, int length) {
    if (length <= 0) return str_is_empty(s);
    return str_length(s) == length && memcmp(bytes_of(s), data, size_t(length)) == 0;
}

bool str_equals_bytes_nocase(const str& s, const void* data, int length) {
    if (length <= 0) return str_is_empty(s);
    if (str_length(s) != length) return false;
    const unsigned char* p = bytes_of(s);
    const unsigned char* q = static_cast<const unsigned char*>(data);
    for (int i = 0; i < length; i++)
        if (lower_byte(p[i]) != lower_byte(q[i])) return false;
    return true;
}

bool str_less(const str& a, const str& b) {
    int na = str_length(a), nb = str_length(b);
    int n = na < nb ? na : nb;
    if (n > 0) {
        int c = memcmp(bytes_of(a), bytes_of(b), size_t(n));
        if (c != 0) return c < 0;
    }
    return na < nb;
}

int str_to_int(const str& s) {
    const unsigned char* p = bytes_of(s);
    int len = str_length(s), i = 0;
    while (i < len && (p[i] == ' ' || p[i] == '\t'))
        i++;
    if (i < len && p[i] == '+') i++;
    bool negative = false;
    if (i < len && p[i] == '-') {
        negative = true;
        i++;
    }
    uint32_t v = 0;
    for (; i < len && p[i] >= '0' && p[i] <= '9'; i++)
        v = v * 10 + (p[i] - '0');
    return int(negative ? 0u - v : v);
}

unsigned str_to_unsigned(const str& s) {
    const unsigned char* p = bytes_of(s);
    int len = str_length(s), i = 0;
    while (i < len && (p[i] == ' ' || p[i] == '\t'))
        i++;
    if (i < len && p[i] == '+') i++;
    uint32_t v = 0;
    for (; i < len && p[i] >= '0' && p[i] <= '9'; i++)
        v = v * 10 + (p[i] - '0');
    return v;
}

bool str_is_number(const str& s) {
    const unsigned char* p = bytes_of(s);
    int len = str_length(s), i = 0;
    while (i < len && (p[i] == ' ' || p[i] == '\t'))
        i++;
    if (i < len && p[i] == '-') i++;
    int digits = 0;
    while (i < len && p[i] >= '0' && p[i] <= '9')
        i++, digits++;
    while (i < len && (p[i] == ' ' || p[i] == '\t'))
        i++;
    return digits > 0 && i == len;
}

str str_hex(int value, int digits) {
    static const char hex[] = "0123456789ABCDEF";
    char text[8];
    int n = 0;
    uint32_t v = uint32_t(value);
    do {
        text[7 - n++] = hex[v & 15];
        v >>= 4;
    } while (v);
    if (digits == 0) return str(text + 8 - n, n);
    if (digits < 0) return str_empty;
    char padded[16];
    memset(padded, '0', 8);
    memcpy(padded + 8, text + 8 - n, size_t(n));
    int total = 8 + n;
    int keep = digits < total ? digits : total;
    return str(padded + total - keep, keep);
}

str str_field_set(const str& s, int n, const str& set) {
    int i = field_start_set(s, n, set);
    if (i < 0) return str_empty;
    const unsigned char* p = bytes_of(s);
    const unsigned char* sp = bytes_of(set);
    int len = str_length(s), sn = str_length(set);
    int e = i;
    while (e < len && !in_set(p[e], sp, sn))
        e++;
    return window(s, i, e);
}

str str_rest_set(const str& s, int n, const str& set) {
    int i = field_start_set(s, n, set);
    if (i < 0) return str_empty;
    return window(s, i, str_length(s));
}

str str_field(const str& s, int n, char separator) {
    int i = field_start(s, n, separator);
    if (i < 0) return str_empty;
    const unsigned char* p = bytes_of(s);
    int len = str_length(s);
    int e = i;
    while (e < len && p[e] != (unsigned char)separator && p[e] != '\r' && p[e] != '\n')
        e++;
    return window(s, i, e);
}

str str_rest(const str& s, int n, char separator) {
    int i = field_start(s, n, separator);
    if (i < 0) return str_empty;
    return window(s, i, str_length(s));
}

int str_line_start(const str& s, int n, bool fold) {
    if (n <= 0) return 0;
    const unsigned char* p = bytes_of(s);
    int len = str_length(s);
    int state = 0, count = 0;
    for (int i = 0; i < len; i++) {
        unsigned char c = p[i];
        bool counted = false;
        switch (state) {
            case 0:
                if (c == '\r')
                    state = 1;
                else if (c == '\n')
                    state = 2;
                break;
            case 1:
                if (c == '\n')
                    state = 3;
                else {
                    counted = true;
                    state = c == '\r' ? 1 : 0;
                }
                break;
            case 2:
                if (c == '\r')
                    state = 4;
                else {
                    counted = true;
                    state = c == '\n' ? 2 : 0;
                }
                break;
            case 3:
                if (fold && (c == ' ' || c == '\t')) {
                    state = 0;
                } else {
                    counted = true;
                    state = c == '\r' ? 1 : c == '\n' ? 2 : 0;
                }
                break;
            default:  // 4
                counted = true;
                state = c == '\r' ? 1 : c == '\n' ? 2 : 0;
                break;
        }
        if (counted && ++count == n) return i;
    }
    return len;
}

int str_line_end(const str& s, int n, bool fold) {
    int e = str_line_start(s, n + 1, fold);
    int b = str_line_start(s, n, fold);
    while (e > b && e > 0 && (str_char_at(s, e - 1) == '\r' || str_char_at(s, e - 1) == '\n'))
        e--;
    return e;
}

str str_line(const str& s, int n) {
    int b = str_line_start(s, n, false);
    if (b >= str_length(s)) return str_empty;
    int e = str_line_end(s, n, false);
    return window(s, b, e);
}

str str_take_line(str& buffer) {
    if (str_is_empty(buffer)) return str_empty;
    int len = str_length(buffer);
    int p = str_line_start(buffer, 1, false);
    if (p == len) {
        str line = window(buffer, 0, header_line_end(buffer));
        buffer = str_empty;
        return line;
    }
    str line = str_line(buffer, 0);
    buffer = str_from(buffer, p);
    return line;
}

str get_field_line_alt(const str& text, const str& name, const str& name2, char separator,
                       const str& trim_set) {
    str w(text);
    while (!str_is_empty(w)) {
        int next = str_line_start(w, 1, true);
        int e = next;
        while (e > 0 && (str_char_at(w, e - 1) == '\r' || str_char_at(w, e - 1) == '\n'))
            e--;
        str line = str_left(w, e);
        str name_part = str_trim(str_field(line, 0, separator), trim_set);
        if (str_equals_nocase(name_part, name) ||
            (!str_is_empty(name2) && str_equals_nocase(name_part, name2)))
            return line;
        if (next >= str_length(w)) break;
        w = str_from(w, next);
    }
    return str_empty;
}

str get_field_line(const str& text, const str& name, char separator, const str& trim_set) {
    return get_field_line_alt(text, name, str_empty, separator, trim_set);
}

str get_field_value_alt(const str& text, const str& name, const str& name2, char separator,
                        const str& trim_set) {
    str line = get_field_line_alt(text, name, name2, separator, trim_set);
    if (str_is_empty(line)) return str_empty;
    str name_part = str_field(line, 0, separator);
    return str_trim(str_from(line, str_length(name_part) + 1), trim_set);
}

str get_field_value(const str& text, const str& name, char separator, const str& trim_set) {
    return get_field_value_alt(text, name, str_empty, separator, trim_set);
}

str set_field_value_alt(const str& text, const str& name, const str& name2, const str& value,
                        char separator, const str& between) {
    int len = str_length(text);
    int offset = 0;
    str sep(&separator, 1);
    while (offset < len) {
        str w = str_from(text, offset);
        int next = str_line_start(w, 1, true);
        int e = next;
        while (e > 0 && (str_char_at(w, e - 1) == '\r' || str_char_at(w, e - 1) == '\n'))
            e--;
        str line = str_left(w, e);
        if (str_is_empty(line)) break;  // the blank line that ends a header block
        str name_part = str_field(line, 0, separator);
        if (str_equals_nocase(name_part, name) ||
            (!str_is_empty(name2) && str_equals_nocase(name_part, name2))) {
            str r = str_left(text, offset);
            str_append(r, name_part);
            str_append(r, sep);
            str_append(r, between);
            str_append(r, value);
            str_append(r, str_crlf);
            str_append(r, str_from(w, next));
            return r;
        }
        if (next >= str_length(w)) {
            offset = len;
            break;
        }
        offset += next;
    }
    str r = str_left(text, offset);
    if (offset == len && offset > 0) {
        unsigned char last = str_char_at(text, len - 1);
        if (last != '\n' && last != '\r') str_append(r, str_crlf);
    }
    str_append(r, name);
    str_append(r, sep);
    str_append(r, between);
    str_append(r, value);
    str_append(r, str_crlf);
    str_append(r, str_from(text, offset));
    return r;
}

str set_field_value(const str& text, const str& name, const str& value, char separator,
                    const str& between) {
    return set_field_value_alt(text, name, str_empty, value, separator, between);
}

str str_substr(const str& s, int pos, int length) {
    if (pos < 0) {
        length += pos;
        pos = 0;
    }
    int len = str_length(s);
    if (length <= 0 || pos >= len) return str_empty;
    int e = length > len - pos ? len : pos + length;
    return window(s, pos, e);
}

str str_from(const str& s, int pos) {
    if (pos < 0) pos = 0;
    if (pos >= str_length(s)) return str_empty;
    return window(s, pos, str_length(s));
}

str str_left(const str& s, int n) {
    return str_substr(s, 0, n);
}

str str_right(const str& s, int n) {
    if (n <= 0) return str_empty;
    int len = str_length(s);
    if (n >= len) return s;
    return window(s, len - n, len);
}

int str_find(const str& s, const str& needle) {
    int len = str_length(s), n = str_length(needle);
    if (len == 0) return -1;
    if (n == 0) return 0;
    const unsigned char* p = bytes_of(s);
    const unsigned char* q = bytes_of(needle);
    for (int i = 0; i + n <= len; i++)
        if (p[i] == q[0] && memcmp(p + i + 1, q + 1, size_t(n - 1)) == 0) return i;
    return -1;
}

int str_find_last(const str& s, const str& needle) {
    int len = str_length(s), n = str_length(needle);
    if (len == 0) return -1;
    if (n == 0) return 0;
    const unsigned char* p = bytes_of(s);
    const unsigned char* q = bytes_of(needle);
    for (int i = len - n; i >= 0; i--)
        if (p[i] == q[0] && memcmp(p + i + 1, q + 1, size_t(n - 1)) == 0) return i;
    return -1;
}

bool str_contains_char(const str& s, unsigned char byte) {
    int len = str_length(s);
    return len > 0 && memchr(bytes_of(s), byte, size_t(len)) != nullptr;
}

bool char_in_set(unsigned char byte, const str& set) {
    return str_contains_char(set, byte);
}

bool is_sip_token_char(unsigned char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    switch (c) {
        case '-':
        case '.':
        case '!':
        case '%':
        case '*':
        case '_':
        case '+':
        case '`':
        case '\'':
        case '~':
            return true;
        default:
            return false;
    }
}

str str_trim(const str& s, const str& set) {
    return str_trim_right(str_trim_left(s, set), set);
}

str str_trim_left(const str& s, const str& set) {
    int len = str_length(s);
    if (len == 0 || str_is_empty(set)) return s;
    const unsigned char* p = bytes_of(s);
    const unsigned char* sp = bytes_of(set);
    int sn = str_length(set), i = 0;
    while (i < len && in_set(p[i], sp, sn))
        i++;
    if (i == 0) return s;
    return window(s, i, len);
}

str str_trim_right(const str& s, const str& set) {
    int len = str_length(s);
    if (len == 0 || str_is_empty(set)) return s;
    const unsigned char* p = bytes_of(s);
    const unsigned char* sp = bytes_of(set);
    int sn = str_length(set), e = len;
    while (e > 0 && in_set(p[e - 1], sp, sn))
        e--;
    if (e == len) return s;
    return window(s, 0, e);
}

str str_trim_char(const str& s, char byte) {
    return str_trim_right_char(str_trim_left_char(s, byte), byte);
}

str str_trim_left_char(const str& s, char byte) {
    int len = str_length(s), i = 0;
    while (i < len && str_char_at(s, i) == (unsigned char)byte)
        i++;
    if (i == 0) return s;
    return window(s, i, len);
}

str str_trim_right_char(const str& s, char byte) {
    int len = str_length(s), e = len;
    while (e > 0 && str_char_at(s, e - 1) == (unsigned char)byte)
        e--;
    if (e == len) return s;
    return window(s, 0, e);
}

namespace {

str change_case(const str& s, bool upper) {
    int len = str_length(s);
    const unsigned char* p = bytes_of(s);
    int i = 0;
    for (; i < len; i++) {
        unsigned char c = p[i];
        if (upper ? (c >= 'a' && c <= 'z') : (c >= 'A' && c <= 'Z')) break;
    }
    if (i == len) return s;
    str r(s);
    char* w = write_bytes(r);
    for (; i < len; i++) {
        unsigned char c = static_cast<unsigned char>(w[i]);
        if (upper && c >= 'a' && c <= 'z') w[i] = char(c - ('a' - 'A'));
        if (!upper && c >= 'A' && c <= 'Z') w[i] = char(c + ('a' - 'A'));
    }
    return r;
}

template <class op>
str byte_logic(const str& a, const str& b, op f) {
    int na = str_length(a), nb = str_length(b);
    int longer = na > nb ? na : nb, shorter = na < nb ? na : nb;
    if (longer == 0) return str_empty;
    str r(static_cast<const char*>(nullptr), longer);
    char* w = write_bytes(r);
    const unsigned char* p = bytes_of(a);
    const unsigned char* q = bytes_of(b);
    for (int i = 0; i < shorter; i++)
        w[i] = char(f(p[i], q[i]));
    memset(w + shorter, 0, size_t(longer - shorter));
    return r;
}

}  // namespace

str str_lower(const str& s) {
    return change_case(s, false);
}
str str_upper(const str& s) {
    return change_case(s, true);
}

str str_and(const str& a, const str& b) {
    return byte_logic(a, b, [](unsigned char x, unsigned char y) { return x & y; });
}
str str_or(const str& a, const str& b) {
    return byte_logic(a, b, [](unsigned char x, unsigned char y) { return x | y; });
}
str str_xor(const str& a, const str& b) {
    return byte_logic(a, b, [](unsigned char x, unsigned char y) { return x ^ y; });
}

str str_not(const str& s) {
    int len = str_length(s);
    if (len == 0) return str_empty;
    str r(static_cast<const char*>(nullptr), len);
    char* w = write_bytes(r);
    const unsigned char* p = bytes_of(s);
    for (int i = 0; i < len; i++)
        w[i] = p[i] == 0 ? 1 : 0;
    return r;
}

void str_xor_byte(str& s, unsigned char byte, int n) {
    if (n <= 0) return;
    int len = str_length(s);
    if (len < n) {
        writable(s, n - len);
        memset(write_bytes(s) + len, 0, size_t(n - len));
    }
    char* w = write_bytes(s);
    for (int i = 0; i < n; i++)
        w[i] = char(w[i] ^ byte);
}

void str_set_char_at(str& s, int index, unsigned char byte) {
    if (index < 0) return;
    int len = str_length(s);
    if (index < len) {
        write_bytes(s)[index] = char(byte);
        return;
    }
    // index + 1 bytes: more than a length can hold at the largest index.
    if (index == INT_MAX) throw std::bad_alloc();
    writable(s, index + 1 - len);
    char* w = s.buffer ? s.buffer->bytes() + s.start : nullptr;
    memset(w + len, 0, size_t(index - len));
    w[index] = char(byte);
}

void str_append_bytes(str& s, const void* data, int length) {
    if (length <= 0) return;
    int len = str_length(s);
    writable(s, length);
    memcpy(s.buffer->bytes() + s.start + len, data, size_t(length));
}

void str_append(str& s, const str& t) {
    int n = str_length(t);
    if (n == 0) return;
    if (&s == &t || s.buffer == t.buffer) {
        str copy(t);  // appending a string to itself or to a window of its own buffer
        int len = str_length(s);
        writable(s, n);
        memcpy(s.buffer->bytes() + s.start + len, copy.buffer->bytes() + copy.start, size_t(n));
        return;
    }
    str_append_bytes(s, t.buffer->bytes() + t.start, n);
}

void str_append_char(str& s, unsigned char byte) {
    str_append_bytes(s, &byte, 1);
}

void str_append_cstr(str& s, const char* c) {
    if (c) str_append_bytes(s, c, int(strlen(c)));
}
