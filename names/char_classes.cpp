// Byte classes of SIP texts, percent escaping of URI parts, quoted strings,
// and the quote-aware readers of separated name=value lists.
#include "names/char_classes.h"

#include "net/ip_address.h"

#include <strings.h>

#include <cstring>

namespace {

#define ALNUM "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"

// Built at compile time, so the sets are ready before any constructor runs.
constexpr char_set make_set(const char* alphabet) {
    char_set set{};
    for (const char* p = alphabet; *p; p++) {
        unsigned char c = (unsigned char)*p;
        set.words[c >> 5] |= 1u << (31 - (c & 31));
    }
    return set;
}

const char hex_upper[] = "0123456789ABCDEF";

}  // namespace

void char_set_build(char_set& set, const char* alphabet) {
    memset(set.words, 0, sizeof(set.words));
    for (const unsigned char* p = (const unsigned char*)alphabet; *p; p++)
        set.words[*p >> 5] |= 1u << (31 - (*p & 31));
}

constinit char_set alphanum_chars = make_set(ALNUM);
constinit char_set unreserved_chars = make_set(ALNUM "-_.!~*'()");
constinit char_set user_chars = make_set(ALNUM "-_.!~*'()&=+$,;?/");
constinit char_set param_chars = make_set(ALNUM "-_.!~*'()[]/:&+$");
constinit char_set header_chars = make_set(ALNUM "-_.!~*'()[]/?:+$");
constinit char_set token_chars = make_set(ALNUM "-.!%*_+`'~");

namespace {

constexpr bool in(const char* alphabet, int c) {
    for (const char* p = alphabet; *p; p++)
        if ((unsigned char)*p == c) return true;
    return false;
}

constexpr sip_byte_table make_byte_classes() {
    sip_byte_table t{};
    for (int c = 0; c < 256; c++) {
        uint8_t v = 0;
        if (in(ALNUM "-.!%*_+`'~", c)) v |= byte_token;
        if (c > ' ' && c < 0x7f && c != '"' && c != '<' && c != '>' && c != '\\') v |= byte_uri;
        if (in(ALNUM "-._", c)) v |= byte_host;
        if (in("0123456789abcdefABCDEF", c)) v |= byte_hex;
        t.classes[c] = v;
    }
    return t;
}

}  // namespace

constinit const sip_byte_table sip_bytes = make_byte_classes();

str trim_blanks(const str& text) {
    const char* d = str_data(text);
    int a = 0, b = str_length(text);
    while (a < b && is_sip_blank(d[a]))
        a++;
    while (b > a && is_sip_blank(d[b - 1]))
        b--;
    if (a == 0 && b == str_length(text)) return text;
    return str_substr(text, a, b - a);
}

str uri_escape(const str& text, const char_set& set) {
    const char* d = str_data(text);
    int n = str_length(text);
    int i = 0;
    while (i < n && char_set_has(set, d[i]))
        i++;
    if (i == n) return text;
    str out = str_left(text, i);
    int no_close_from = n;  // no "}" at or after this position
    while (i < n) {
        unsigned char c = d[i];
        if (c == '{' && i < no_close_from && n - i >= 7 && memcmp(d + i, "{x-pre-", 7) == 0) {
            const void* close = memchr(d + i, '}', n - i);
            if (!close) no_close_from = i;
            if (close) {
                int end = int((const char*)close - d) + 1;
                str_append_bytes(out, d + i, end - i);
                i = end;
                continue;
            }
            str_append_char(out, c);
        } else if (!char_set_has(set, c)) {
            char esc[3] = {'%', hex_upper[c >> 4], hex_upper[c & 15]};
            str_append_bytes(out, esc, 3);
        } else {
            str_append_char(out, c);
        }
        i++;
    }
    return out;
}

// An escape that is not "%" and two hex digits is kept as written: decoded,
// it would become a byte nobody wrote (a NUL for "%zz").
bool uri_unescape(str& text) {
    const char* d = str_data(text);
    int n = str_length(text);
    if (!memchr(d, '%', n)) return true;
    bool valid = true;
    str out;
    for (int i = 0; i < n; i++) {
        if (d[i] == '%' && i + 2 < n && is_hex_digit(d[i + 1]) && is_hex_digit(d[i + 2])) {
            str_append_char(out, (unsigned char)hex_pair_value(d[i + 1], d[i + 2]));
            i += 2;
        } else {
            if (d[i] == '%') valid = false;
            str_append_char(out, d[i]);
        }
    }
    text = out;
    return valid;
}

bool escapes_valid(const char* d, int n) {
    for (const char* p = (const char*)memchr(d, '%', n); p;
         p = (const char*)memchr(p + 1, '%', n - (p + 1 - d))) {
        int i = int(p - d);
        if (i + 2 >= n || !is_hex_digit(d[i + 1]) || !is_hex_digit(d[i + 2])) return false;
    }
    return true;
}

namespace {

// Bytes below 0x20 and 0x7F, eight at a time.
inline bool word_has_control(uint64_t x) {
    const uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
    uint64_t below = (x - ones * 0x20) & ~x;
    uint64_t del = x ^ (ones * 0x7f);
    del = (del - ones) & ~del;
    return ((below | del) & highs) != 0;
}

}  // namespace

int first_control_byte(const char* d, int n, bool allow_tab) {
    int i = 0;
    // Sixteen bytes at a time where the compiler has vectors for it.
    typedef unsigned char bytes16 __attribute__((vector_size(16)));
    for (; i + 16 <= n; i += 16) {
        bytes16 x;
        memcpy(&x, d + i, 16);
        auto bad = (x < 0x20) | (x == 0x7f);
        uint64_t halves[2];
        memcpy(halves, &bad, 16);
        if (halves[0] | halves[1]) break;
    }
    for (; i + 8 <= n; i += 8) {
        uint64_t x;
        memcpy(&x, d + i, 8);
        if (word_has_control(x)) break;
    }
    if (i < n && n >= 8) {
        // The last bytes as one word, overlapping the ones already seen.
        uint64_t x;
        memcpy(&x, d + n - 8, 8);
        if (!word_has_control(x) && i + 8 > n) return -1;
    }
    for (; i < n; i++) {
        unsigned char c = d[i];
        if ((c < 0x20 && !(allow_tab && c == '\t')) || c == 0x7f) return i;
    }
    return -1;
}

namespace {

str escape_plain(const str& text, const char_set& set, const char* hex) {
    const char* d = str_data(text);
    int n = str_length(text);
    str out;
    for (int i = 0; i < n; i++) {
        unsigned char c = d[i];
        if (char_set_has(set, c)) {
            str_append_char(out, c);
        } else {
            char esc[3] = {'%', hex[c >> 4], hex[c & 15]};
            str_append_bytes(out, esc, 3);
        }
    }
    return out;
}

const char hex_lower[] = "0123456789abcdef";

}  // namespace

str escape_user_part(const str& text) {
    return escape_plain(text, user_chars, hex_lower);
}

str escape_header_part(const str& text) {
    return escape_plain(text, header_chars, hex_upper);
}

str escape_user_host(const str& text) {
    int at = str_find(text, str("@"));
    if (at < 0 || at + 1 >= str_length(text)) return uri_escape(text, header_chars);
    str out = uri_escape(str_left(text, at), user_chars);
    str_append_char(out, '@');
    str_append(out, uri_escape(str_from(text, at + 1), header_chars));
    return out;
}

str build_sip_uri_text(const str& user, const str& host, const str& port, const str& parameters,
                       const str& headers) {
    str out("sip:");
    if (!str_is_empty(user)) {
        str_append(out, uri_escape(user, user_chars));
        str_append_char(out, '@');
    }
    str_append(out, escape_plain(host, user_chars, hex_lower));
    if (!str_is_empty(port)) {
        str_append_char(out, ':');
        str_append(out, port);
    }
    if (!str_is_empty(parameters)) {
        str_append_char(out, ';');
        str_append(out, str_char_at(parameters, 0) == ';' ? str_from(parameters, 1) : parameters);
    }
    if (!str_is_empty(headers)) {
        str_append_char(out, '?');
        str_append(out, headers);
    }
    return out;
}

void split_host_port(const str& text, str& host, int& port) {
    int colon = str_find(text, str(":"));
    if (colon < 0) {
        host = text;
        port = 5060;
        return;
    }
    host = str_left(text, colon);
    port = str_to_int(str_from(text, colon + 1));
}

bool list_has_token(const std::vector<str>& list, const str& token) {
    for (const str& item : list) {
        int semi = str_find(item, str(";"));
        if (str_equals(trim_blanks(semi < 0 ? item : str_left(item, semi)), token)) return true;
    }
    return false;
}

str quote_string(const str& text) {
    const unsigned char* d = (const unsigned char*)str_data(text);
    int n = str_length(text);
    str out("\"");
    for (int i = 0; i < n; i++) {
        unsigned char c = d[i];
        if (c < 32 || c == 127) continue;
        if (c == '"' || c == '\\') str_append_char(out, '\\');
        str_append_char(out, c);
    }
    str_append_char(out, '"');
    return out;
}

str quote_string_simple(const str& text) {
    return quote_string(text);
}

str unquote_string(const str& text) {
    const char* d = str_data(text);
    int n = str_length(text);
    str out;
    int i = 1;
    int run = 1;  // start of the bytes not yet copied
    for (; i < n; i++) {
        if (d[i] == '\\' && i + 1 < n && d[i + 1] == '"') {
            str_append_bytes(out, d + run, i - run);
            str_append_char(out, '"');
            i++;
            run = i + 1;
        } else if (d[i] == '"') {
            break;
        }
    }
    if (run == 1 && i <= n) return str_substr(text, 1, (i < n ? i : n) - 1);
    if (run < i) str_append_bytes(out, d + run, i - run);
    return out;
}

bool is_token(const str& text) {
    const char* d = str_data(text);
    for (int i = 0, n = str_length(text); i < n; i++)
        if (!is_token_char(d[i])) return false;
    return true;
}

str find_param_value(const str& text, const char* name, char separator) {
    const char* d = str_data(text);
    int n = str_length(text);
    int name_len = int(strlen(name));
    int state = 0;
    int item_start = 0, value_start = 0;
    bool have_name = false;
    int name_a = 0, name_b = 0;
    for (int i = 0; i <= n; i++) {
        bool at_end = i == n;
        unsigned char c = at_end ? separator : d[i];
        if (!at_end) state = quote_state_step(state, c);
        if (state != 0) {
            if (at_end) break;
            continue;
        }
        if (c == '=' && !at_end) {
            name_a = item_start;
            name_b = i;
            while (name_a < name_b && is_sip_blank(d[name_a]))
                name_a++;
            while (name_b > name_a && is_sip_blank(d[name_b - 1]))
                name_b--;
            have_name = true;
            value_start = i + 1;
        } else if (c == (unsigned char)separator) {
            if (have_name && name_b - name_a == name_len &&
                strncasecmp(d + name_a, name, name_len) == 0) {
                str value = trim_blanks(str_substr(text, value_start, i - value_start));
                if (str_char_at(value, 0) == '"') return unquote_string(value);
                return value;
            }
            have_name = false;
            item_start = i + 1;
        }
    }
    return str();
}

str find_param_value(const str& text, const str& name, char separator) {
    // Names with zero bytes never match a parameter name written in SIP.
    char buffer[128];
    int n = str_length(name);
    if (n >= int(sizeof(buffer)) || memchr(str_data(name), 0, n)) return str();
    memcpy(buffer, str_data(name), n);
    buffer[n] = 0;
    return find_param_value(text, buffer, separator);
}

str get_list_item(const str& text, int n, char separator) {
    const char* d = str_data(text);
    int len = str_length(text);
    int state = 0, counter = 0, item_start = 0;
    for (int i = 0; i <= len; i++) {
        bool at_end = i == len;
        if (!at_end) {
            state = quote_state_step(state, d[i]);
            if (state != 0 || d[i] != separator) continue;
        } else if (state != 0) {
            break;
        }
        if (counter == n) return trim_blanks(str_substr(text, item_start, i - item_start));
        counter++;
        item_start = i + 1;
    }
    return str();
}

void append_list_items(std::vector<str>& list, const str& text, char separator, bool skip_empty) {
    // One walk over the text, as get_list_item makes per item.
    const char* d = str_data(text);
    int n = str_length(text);
    int state = 0, start = 0;
    for (int i = 0; i <= n; i++) {
        if (i < n) {
            state = quote_state_step(state, d[i]);
            if (state != 0 || d[i] != separator) continue;
        } else if (state != 0 && !skip_empty) {
            return;
        }
        str piece = trim_blanks(str_substr(text, start, i - start));
        if (!str_is_empty(piece))
            list.push_back(piece);
        else if (!skip_empty)
            return;
        start = i + 1;
    }
}
