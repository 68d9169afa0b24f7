// Reading JSON texts into json values: a lenient tokenizer (strings in double
// quotes or apostrophes, C-like escapes) and a parser that ends an array or
// object at a syntax error with a log line instead of failing the whole text.
#include "base/json.h"

#include <cmath>
#include <cstdlib>
#include <string>

#include "base/log.h"

namespace {

struct json_token {
    bool is_string;  // a quoted string; text is its decoded content
    bool is_real;    // a number with a fraction or an exponent
    str text;
};

const unsigned char* bytes(const str& s) {
    return reinterpret_cast<const unsigned char*>(str_data(s));
}

bool is_digit(unsigned char c) {
    return c >= '0' && c <= '9';
}

int hex_value(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return 0;
}

bool starts_with(const unsigned char* p, int i, int n, const char* word, int length) {
    return n - i >= length &&
           std::char_traits<char>::compare(reinterpret_cast<const char*>(p + i), word, length) == 0;
}

// Reads the token that starts at or after pos; false at the end of the text
// and at a string that is never closed, which ends the tokens.
bool scan_token(const str& text, const unsigned char* p, int n, int& pos, json_token& token) {
    while (pos < n) {
        int i = pos;
        unsigned char c = p[i];
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            pos++;
            continue;
        }
        token.is_string = false;
        token.is_real = false;
        if (c == '"' || c == '\'') {
            int j = i + 1;
            while (j < n && p[j] != c)
                j += p[j] == '\\' ? 2 : 1;
            if (j >= n) {
                pos = n;
                return false;
            }
            token.is_string = true;
            token.text = json_unescape(str_substr(text, i, j - i + 1));
            pos = j + 1;
            return true;
        }
        int j = i + 1;
        if (is_digit(c) || c == '-') {
            while (j < n && is_digit(p[j]))
                j++;
            if (j > i + (c == '-' ? 1 : 0)) {
                if (j + 1 < n && p[j] == '.' && is_digit(p[j + 1])) {
                    token.is_real = true;
                    j += 2;
                    while (j < n && is_digit(p[j]))
                        j++;
                }
                if (j < n && (p[j] == 'e' || p[j] == 'E')) {
                    int k = j + 1;
                    if (k < n && (p[k] == '+' || p[k] == '-')) k++;
                    if (k < n && is_digit(p[k])) {
                        token.is_real = true;
                        j = k + 1;
                        while (j < n && is_digit(p[j]))
                            j++;
                    }
                }
            }
        } else if (starts_with(p, i, n, "true", 4) || starts_with(p, i, n, "null", 4)) {
            j = i + 4;
        } else if (starts_with(p, i, n, "false", 5)) {
            j = i + 5;
        }
        token.text = str_substr(text, i, j - i);
        pos = j;
        return true;
    }
    return false;
}

// A number with a fraction or an exponent, truncated towards zero and held
// to the 32-bit range.
int32_t real_value(const str& text) {
    std::string s(str_data(text), size_t(str_length(text)));
    double v = std::trunc(std::strtod(s.c_str(), nullptr));
    if (v >= 2147483647.0) return 2147483647;
    if (v <= -2147483648.0) return -2147483647 - 1;
    return int32_t(v);
}

void log_json(const char* format, const str& token) {
    if (log_enabled(LOG_GENERAL, 5))
        log_add_message(LOG_GENERAL, 5, 0, str_format(format, token), str_empty);
}

// Tokens are read one at a time as the parser asks for them.
struct parser {
    const str& text;
    const unsigned char* p;
    int n;
    int pos;
    bool has_current;
    bool at_end;
    json_token current;

    bool has_token() {
        if (!has_current && !at_end) {
            has_current = scan_token(text, p, n, pos, current);
            at_end = !has_current;
        }
        return has_current;
    }
    const json_token& token() { return current; }
    void consume() { has_current = false; }
    // Call after has_token.
    bool is_punct(char c) const {
        return !current.is_string && str_length(current.text) == 1 &&
               str_char_at(current.text, 0) == (unsigned char)c;
    }
};

// Consumes the array or object that starts at the current token, whatever
// its depth, without recursing.
void skip_nested(parser& p) {
    int level = 0;
    while (p.has_token()) {
        if (p.is_punct('[') || p.is_punct('{'))
            level++;
        else if (p.is_punct(']') || p.is_punct('}'))
            level--;
        p.consume();
        if (level <= 0) return;
    }
}

void parse_value(parser& p, json& v, int depth);

void parse_array(parser& p, json& v, int depth) {
    v.type = json_array;
    bool expect_value = true;
    while (p.has_token()) {
        if (p.is_punct(']')) {
            p.consume();
            return;
        }
        if (expect_value) {
            v.array.emplace_back();
            parse_value(p, v.array.back(), depth);
            expect_value = false;
        } else if (p.is_punct(',')) {
            p.consume();
            expect_value = true;
        } else {
            log_json("JSON: Expect comma but got %s", p.token().text);
            return;
        }
    }
}

void parse_object(parser& p, json& v, int depth) {
    v.type = json_object;
    enum { want_name, want_colon, want_value, want_comma } state = want_name;
    str name;
    while (p.has_token()) {
        const json_token& t = p.token();
        switch (state) {
            case want_name:
                if (p.is_punct('}')) {
                    p.consume();
                    return;
                }
                if (!t.is_string) {
                    log_json("JSON: Expect name but got %s", t.text);
                    return;
                }
                name = t.text;
                p.consume();
                state = want_colon;
                break;
            case want_colon:
                if (!p.is_punct(':')) {
                    log_json("JSON: Expect colon but got %s", t.text);
                    return;
                }
                p.consume();
                state = want_value;
                break;
            case want_value: {
                json value;
                parse_value(p, value, depth);
                v.members[name] = std::move(value);
                state = want_comma;
                break;
            }
            case want_comma:
                if (p.is_punct('}')) {
                    p.consume();
                    return;
                }
                if (!p.is_punct(',')) {
                    log_json("JSON: Expect comma but got %s", t.text);
                    return;
                }
                p.consume();
                state = want_name;
                break;
        }
    }
}

// depth is the number of arrays and objects around the value.
void parse_value(parser& p, json& v, int depth) {
    if (!p.has_token()) return;
    const json_token& t = p.token();
    if (t.is_string) {
        v.type = json_string;
        v.text = t.text;
        p.consume();
    } else if (str_equals_cstr(t.text, "true") || str_equals_cstr(t.text, "false")) {
        v.type = json_boolean;
        v.flag = str_char_at(t.text, 0) == 't';
        p.consume();
    } else if (str_equals_cstr(t.text, "null")) {
        p.consume();
    } else if (t.is_real) {
        v.type = json_number;
        v.number = real_value(t.text);
        p.consume();
    } else if (str_is_number(t.text)) {
        v.type = json_number;
        v.number = str_to_int(t.text);
        p.consume();
    } else if (p.is_punct('[') || p.is_punct('{')) {
        if (depth >= json_max_depth) {
            if (log_enabled(LOG_GENERAL, 5))
                log_add_message(LOG_GENERAL, 5, 0,
                                str_format("JSON: Nesting deeper than %d levels", json_max_depth),
                                str_empty);
            skip_nested(p);
            return;
        }
        bool is_array = p.is_punct('[');
        p.consume();
        if (is_array)
            parse_array(p, v, depth + 1);
        else
            parse_object(p, v, depth + 1);
    }
}

void append_utf8(char* w, int& k, unsigned code) {
    if (code < 0x80) {
        w[k++] = char(code);
    } else if (code < 0x800) {
        w[k++] = char(0xC0 | (code >> 6));
        w[k++] = char(0x80 | (code & 0x3F));
    } else {
        w[k++] = char(0xE0 | (code >> 12));
        w[k++] = char(0x80 | ((code >> 6) & 0x3F));
        w[k++] = char(0x80 | (code & 0x3F));
    }
}

const json& empty_value_for_object() {
    static const json value;
    return value;
}

const json& empty_value_for_array() {
    static const json value;
    return value;
}

const json* find_member(const json& object, const str& name, int type) {
    if (object.type != json_object) return nullptr;
    auto it = object.members.find(name);
    if (it == object.members.end() || it->second.type != type) return nullptr;
    return &it->second;
}

}  // namespace

json::json() : type(json_none), number(0), flag(false) {}

json::json(const str& source) : json() {
    *this = json_from_text(source);
}

json json_from_text(const str& text) {
    int n = str_length(text);
    parser p{text, n ? bytes(text) : nullptr, n, 0, false, false, {}};
    json v;
    parse_value(p, v, 0);
    return v;
}

str json_unescape(const str& quoted) {
    int n = str_length(quoted);
    if (n < 2 || str_char_at(quoted, 0) != str_char_at(quoted, n - 1)) return str_empty;
    str inner = str_substr(quoted, 1, n - 2);
    if (!str_contains_char(inner, '\\')) return inner;
    int m = n - 2;
    const unsigned char* p = bytes(inner);
    str out(static_cast<const char*>(nullptr), m);
    char* w = str_data_writable(out);
    int k = 0;
    int i = 0;
    while (i < m) {
        unsigned char c = p[i];
        if (c != '\\') {
            w[k++] = char(c);
            i++;
            continue;
        }
        int after = m - i - 1;  // characters after the backslash
        if (after == 0) break;
        unsigned char d = p[i + 1];
        int used = 2;
        switch (d) {
            case 'b':
                w[k++] = 8;
                break;
            case 'f':
                w[k++] = 12;
                break;
            case 'n':
                w[k++] = 10;
                break;
            case 'O':
                w[k++] = 0;
                break;
            case 'r':
                w[k++] = 13;
                break;
            case 't':
                w[k++] = 9;
                break;
            case 'v':
                w[k++] = 11;
                break;
            default:
                if (d == 'x' && after >= 3) {
                    w[k++] = char(hex_value(p[i + 2]) * 16 + hex_value(p[i + 3]));
                    used = 4;
                } else if (is_digit(d) && after >= 3) {
                    int value = 64 * (d - '0') + 8 * (p[i + 2] - '0') + (p[i + 3] - '0');
                    w[k++] = char(value & 0xFF);
                    used = 4;
                } else if (d == 'u' && after >= 5) {
                    unsigned code = hex_value(p[i + 2]) << 12 | hex_value(p[i + 3]) << 8 |
                                    hex_value(p[i + 4]) << 4 | hex_value(p[i + 5]);
                    append_utf8(w, k, code);
                    used = 6;
                } else {
                    w[k++] = char(d);  // also apostrophe, double quote and backslash
                }
        }
        i += used;
    }
    return str_left(out, k);
}

const std::map<str, json, str_less_fn>& json_members(const json& object) {
    return object.members;
}

const str& json_get_string(const json& object, const str& name) {
    const json* m = find_member(object, name, json_string);
    return m ? m->text : str_empty;
}

bool json_has_string(const json& object, const str& name) {
    return find_member(object, name, json_string) != nullptr;
}

const json& json_get_object(const json& object, const str& name) {
    const json* m = find_member(object, name, json_object);
    return m ? *m : empty_value_for_object();
}

bool json_has_object(const json& object, const str& name) {
    return find_member(object, name, json_object) != nullptr;
}

const json& json_get_array(const json& object, const str& name) {
    const json* m = find_member(object, name, json_array);
    return m ? *m : empty_value_for_array();
}

bool json_has_array(const json& object, const str& name) {
    return find_member(object, name, json_array) != nullptr;
}

int32_t json_get_number(const json& object, const str& name) {
    const json* m = find_member(object, name, json_number);
    return m ? m->number : 0;
}

bool json_has_number(const json& object, const str& name) {
    return find_member(object, name, json_number) != nullptr;
}

bool json_get_bool(const json& object, const str& name) {
    const json* m = find_member(object, name, json_boolean);
    return m ? m->flag : false;
}

bool json_has_bool(const json& object, const str& name) {
    return find_member(object, name, json_boolean) != nullptr;
}

str json_js_parse_wrap(const str& json_text) {
    str out("JSON.parse('");
    int n = str_length(json_text);
    const unsigned char* p = n ? bytes(json_text) : nullptr;
    int from = 0;  // start of the bytes not yet copied
    for (int i = 0; i < n; i++) {
        unsigned char c = p[i];
        if (c != '\n' && c != '\r' && c != '\'') continue;
        str_append_bytes(out, p + from, i - from);
        if (c == '\n') str_append_cstr(out, "\\\n");
        if (c == '\'') str_append_cstr(out, "\\'");
        from = i + 1;
    }
    str_append_bytes(out, p + from, n - from);
    str_append_cstr(out, "')");
    return out;
}

str js_escape_apostrophes(const str& text) {
    if (!str_contains_char(text, '\'')) return text;
    str out;
    int n = str_length(text);
    const unsigned char* p = bytes(text);
    for (int i = 0; i < n; i++) {
        if (p[i] == '\'') str_append_char(out, '\\');
        str_append_char(out, p[i]);
    }
    return out;
}
