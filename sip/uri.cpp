// URIs of every scheme: read into their parts on first use, printed back
// unchanged unless a part was changed.
#include "sip/uri.h"

#include <cstring>

#include "sip/char_classes.h"

namespace {

bool is_letter(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_digit(unsigned char c) {
    return c >= '0' && c <= '9';
}

bool has_percent(const str& s) {
    return memchr(str_data(s), '%', str_length(s)) != nullptr;
}

str unescaped(const str& s) {
    if (!has_percent(s)) return s;
    str copy = s;
    uri_unescape(copy);
    return copy;
}

int first_non_letter(const char* d, int n) {
    int k = 0;
    while (k < n && is_letter(d[k]))
        k++;
    return k;
}

void append_param(param_list& list, const str& name, const str& value) {
    if (str_is_empty(name)) return;
    list.push_back({unescaped(name), unescaped(value)});
}

void append_escaped_list(str& out, const param_list& list, const char_set& set, char first,
                         char next) {
    bool is_first = true;
    for (const param_entry& e : list) {
        str_append_char(out, is_first ? first : next);
        is_first = false;
        str_append(out, uri_escape(e.name, set));
        if (!str_is_empty(e.value)) {
            str_append_char(out, '=');
            str_append(out, uri_escape(e.value, set));
        }
    }
}

void set_changed(uri& u) {
    uri_ensure_parsed(u);
    u.needs_print = true;
}

}  // namespace

uri::uri() : needs_parse(false), needs_print(true) {}

uri::uri(const str& t) : text(t), needs_parse(true), needs_print(false) {}

uri::uri(const str& s, const str& us, const str& h, const str& p)
    : needs_parse(false), needs_print(true), scheme(s), user(us), host(h), port(p) {}

void uri_set(uri& u, const str& text) {
    u.text = text;
    u.needs_parse = true;
    u.needs_print = false;
}

void uri_clear(uri& u) {
    str_clear(u.text);
    str_clear(u.scheme);
    str_clear(u.user);
    str_clear(u.password);
    str_clear(u.host);
    str_clear(u.port);
    u.params.clear();
    u.headers.clear();
    u.needs_parse = false;
    u.needs_print = false;
}

void uri_ensure_parsed(uri& u) {
    if (u.needs_parse) uri_parse(u);
}

void uri_parse(uri& u) {
    u.needs_parse = false;
    str t = trim_blanks(u.text);
    uri_clear(u);
    u.text = t;
    const char* d = str_data(t);
    int n = str_length(t);

    // User information: everything before the first "@".
    const char* at = (const char*)memchr(d, '@', n);
    int rest = 0;  // start of the rest in t
    if (at && at != d) {
        int info_end = int(at - d);
        int info = 0;
        rest = info_end + 1;
        int k = first_non_letter(d, info_end);
        if (k < info_end && d[k] == ':') {
            u.scheme = str_left(t, k);
            info = k + 1;
        }
        int colon = -1;
        for (int i = info; i < info_end; i++) {
            if (d[i] == '%') {
                i += 2;
                continue;
            }
            if (d[i] == ':') {
                colon = i;
                break;
            }
        }
        if (colon >= 0) {
            u.user = unescaped(str_substr(t, info, colon - info));
            u.password = unescaped(str_substr(t, colon + 1, info_end - colon - 1));
        } else {
            u.user = unescaped(str_substr(t, info, info_end - info));
        }
    } else {
        if (at) rest = 1;  // an empty user information: the "@" is dropped
        int k = first_non_letter(d + rest, n - rest) + rest;
        if (k < n && d[k] == ':') {
            const char* semi = (const char*)memchr(d + k + 1, ';', n - k - 1);
            int end = semi ? int(semi - d) : n;
            if (!str_is_number(str_substr(t, k + 1, end - k - 1))) {
                u.scheme = str_substr(t, rest, k - rest);
                rest = k + 1;
            }
        }
    }

    // Host, with square brackets protecting the colons of an IPv6 reference.
    int i = rest;
    bool bracket = false;
    for (; i < n; i++) {
        char c = d[i];
        if (c == '[')
            bracket = true;
        else if (c == ']')
            bracket = false;
        else if (!bracket && (c == ';' || c == '?' || c == ':'))
            break;
    }
    u.host = str_substr(t, rest, i - rest);

    if (i < n && d[i] == ':') {
        int p = ++i;
        while (i < n && is_digit(d[i]))
            i++;
        u.port = str_substr(t, p, i - p);
    }

    while (i < n && d[i] == ';') {
        int name_start = ++i;
        while (i < n && d[i] != '=' && d[i] != ';' && d[i] != '?')
            i++;
        str name = str_substr(t, name_start, i - name_start);
        str value;
        if (i < n && d[i] == '=') {
            int value_start = ++i;
            while (i < n && d[i] != ';' && d[i] != '?')
                i++;
            value = str_substr(t, value_start, i - value_start);
        }
        append_param(u.params, name, value);
    }

    if (i < n && d[i] == '?') {
        i++;
        while (i < n) {
            int name_start = i;
            while (i < n && d[i] != '=' && d[i] != '&')
                i++;
            str name = str_substr(t, name_start, i - name_start);
            str value;
            if (i < n && d[i] == '=') {
                int value_start = ++i;
                while (i < n && d[i] != '&')
                    i++;
                value = str_substr(t, value_start, i - value_start);
            }
            if (i < n) i++;  // the "&"
            append_param(u.headers, name, value);
        }
    }
}

str uri_print(uri& u) {
    if (!u.needs_print) return u.text;
    u.needs_print = false;
    str out;
    if (!str_is_empty(u.scheme)) {
        str_append(out, u.scheme);
        str_append_char(out, ':');
    }
    if (!str_is_empty(u.user)) {
        str_append(out, uri_escape(u.user, user_chars));
        if (!str_is_empty(u.password)) {
            str_append_char(out, ':');
            str_append(out, uri_escape(u.password, user_chars));
        }
        str_append_char(out, '@');
    }
    if (!str_is_empty(u.host)) {
        str_append(out, u.host);
        if (!str_is_empty(u.port)) {
            str_append_char(out, ':');
            str_append(out, u.port);
        }
        append_escaped_list(out, u.params, param_chars, ';', ';');
        append_escaped_list(out, u.headers, header_chars, '?', '&');
    }
    u.text = out;
    return out;
}

bool uri_is_empty(uri& u) {
    return str_is_empty(uri_print(u));
}

namespace {

bool params_agree(const param_list& a, const param_list& b) {
    for (const param_entry& e : a) {
        const param_entry* other = param_list_find(b, e.name);
        if (other) {
            if (!str_equals(other->value, e.value)) return false;
        } else if (str_equals_nocase_cstr(e.name, "user") ||
                   str_equals_nocase_cstr(e.name, "ttl") ||
                   str_equals_nocase_cstr(e.name, "method") ||
                   str_equals_nocase_cstr(e.name, "maddr")) {
            return false;
        }
    }
    return true;
}

}  // namespace

bool uri_equals(uri& a, uri& b) {
    uri_ensure_parsed(a);
    uri_ensure_parsed(b);
    if (!str_equals(a.scheme, b.scheme)) return false;
    if (!str_equals(uri_user(a), uri_user(b))) return false;
    if (!str_equals(a.password, b.password)) return false;
    if (!str_equals_nocase(a.host, b.host)) return false;
    if (!str_equals(a.port, b.port)) return false;
    if (a.headers.size() != b.headers.size()) return false;
    if (!params_agree(a.params, b.params) || !params_agree(b.params, a.params)) return false;
    for (const param_entry& e : a.headers)
        if (!str_equals(param_list_get(b.headers, e.name), e.value)) return false;
    return true;
}

str uri_scheme(uri& u) {
    uri_ensure_parsed(u);
    return u.scheme;
}

str uri_user(uri& u) {
    uri_ensure_parsed(u);
    return str_equals_cstr(u.scheme, "tel") ? u.host : u.user;
}

str uri_password(uri& u) {
    uri_ensure_parsed(u);
    return u.password;
}

str uri_host(uri& u) {
    uri_ensure_parsed(u);
    const char* d = str_data(u.host);
    for (int i = 0, n = str_length(u.host); i < n; i++)
        if (d[i] >= 'A' && d[i] <= 'Z') return str_lower(u.host);
    return u.host;
}

str uri_port(uri& u) {
    uri_ensure_parsed(u);
    return u.port;
}

str uri_host_port(uri& u) {
    str h = uri_host(u);
    if (str_is_empty(u.port)) return h;
    str out = h;
    str_append_char(out, ':');
    str_append(out, u.port);
    return out;
}

int uri_param_count(uri& u) {
    uri_ensure_parsed(u);
    return int(u.params.size());
}

str uri_get_param(uri& u, const char* name) {
    uri_ensure_parsed(u);
    return param_list_get(u.params, name);
}

str uri_get_param(uri& u, const str& name) {
    uri_ensure_parsed(u);
    return param_list_get(u.params, name);
}

bool uri_has_param(uri& u, const char* name) {
    uri_ensure_parsed(u);
    return param_list_find(u.params, name) != nullptr;
}

str uri_get_header(uri& u, const char* name) {
    uri_ensure_parsed(u);
    return param_list_get(u.headers, name);
}

void uri_set_scheme(uri& u, const str& scheme) {
    set_changed(u);
    u.scheme = scheme;
}

void uri_set_user(uri& u, const str& user) {
    set_changed(u);
    u.user = user;
}

void uri_set_host(uri& u, const str& host) {
    set_changed(u);
    u.host = host;
}

void uri_set_port(uri& u, const str& port) {
    set_changed(u);
    u.port = port;
}

void uri_set_param(uri& u, const str& name, const str& value) {
    set_changed(u);
    param_list_set(u.params, name, value);
}

void uri_set_header(uri& u, const str& name, const str& value) {
    set_changed(u);
    param_list_set(u.headers, name, value);
}

void uri_clear_headers(uri& u) {
    set_changed(u);
    u.headers.clear();
}
