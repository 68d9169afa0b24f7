// URIs of every scheme: read into their parts on first use, printed back
// unchanged unless a part was changed.
#include "names/uri.h"

#include <arpa/inet.h>

#include <cstring>
#include <vector>

#include "names/char_classes.h"

namespace {

// Converts between the text of a URI and its parts, and checks and compares URIs. needs_parse
// marks text not yet read and needs_print marks parts changed since the text was made; getters
// parse first, and setters go through set_changed, which parses and then marks. uri_parse is
// lenient and keeps what it can, whereas uri_text_well_formed walks the raw bytes itself and
// refuses what breaks the grammar. Both rely on find_scheme and is_layered_scheme to decide
// whether the text has parts or is opaque. uri_equals compares parts, not text, and looks
// parameters up through first_by_name.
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

bool is_scheme_char(unsigned char c) {
    return is_letter(c) || is_digit(c) || c == '+' || c == '-' || c == '.';
}

// Blanks, one to five digits up to 65535, blanks.
bool is_port_text(const char* d, int n) {
    int i = 0;
    while (i < n && is_sip_blank(d[i]))
        i++;
    int digits = i;
    long value = 0;
    // Stops after six digits, which keeps value below a million; a seventh digit is then left over
    // and fails the test for the end.
    while (i < n && is_digit(d[i]) && i - digits < 6)
        value = value * 10 + (d[i++] - '0');
    if (i == digits || value > 65535) return false;
    while (i < n && is_sip_blank(d[i]))
        i++;
    return i == n;
}

// The position of the colon that ends the scheme (RFC 3986: a letter, then
// letters, digits, "+", "-" and "."), or 0 when the text has none. A text
// without "@" whose colon is followed by a port ("host:5060", "tel:123") is
// a host and port.
int find_scheme(const char* d, int n) {
    // 0 can stand for "no scheme" because a scheme has at least one letter before its colon.
    if (n == 0 || !is_letter(d[0])) return 0;
    int k = 1;
    while (k < n && is_scheme_char(d[k]))
        k++;
    if (k >= n || d[k] != ':') return 0;
    if (!memchr(d + k, '@', n - k)) {
        const char* semi = (const char*)memchr(d + k + 1, ';', n - k - 1);
        // Only the text up to the first ";" has to be a port, so "host:5060;lr" is a host and port
        // too.
        int end = semi ? int(semi - d) : n;
        if (is_port_text(d + k + 1, end - k - 1)) return 0;
    }
    return k;
}

// sip, sips and tel URIs are read into their parts; others stay opaque.
bool is_layered_scheme(const char* d, int n) {
    if (n < 3 || n > 4) return false;
    // Setting bit 0x20 turns upper case into lower. find_scheme has let through only letters,
    // digits, "+", "-" and ".", so no other byte can become a letter this way.
    char a = char(d[0] | 0x20), b = char(d[1] | 0x20), c = char(d[2] | 0x20);
    if (n == 4) return a == 's' && b == 'i' && c == 'p' && (d[3] | 0x20) == 's';
    return (a == 's' && b == 'i' && c == 'p') || (a == 't' && b == 'e' && c == 'l');
}

void append_param(param_list& list, const str& name, const str& value) {
    // Drops nameless items, so "sip:h;;lr" has one parameter.
    if (str_is_empty(name)) return;
    // Unescaping comes after the text was split; done earlier, an escaped ";" or "=" in a value
    // would act as a separator.
    list.push_back({unescaped(name), unescaped(value)});
}

void append_escaped_list(str& out, const param_list& list, const char_set& set, char first,
                         char next) {
    bool is_first = true;
    for (const param_entry& e : list) {
        // Headers a=1 and b=2 come out as "?a=1&b=2"; for parameters both separators are ";".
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
    // Must run before the part is changed. A later uri_parse would overwrite the change, and its
    // uri_clear would also reset needs_print.
    uri_ensure_parsed(u);
    u.needs_print = true;
}

}  // namespace

uri::uri() : needs_parse(false), needs_print(true) {}

uri::uri(const str& t) : text(t), needs_parse(true), needs_print(false) {}

// Takes the user unescaped, since uri_print escapes it; host and port are written as given.
uri::uri(const str& s, const str& us, const str& h, const str& p)
    : needs_parse(false), needs_print(true), scheme(s), user(us), host(h), port(p) {}

void uri_set(uri& u, const str& text) {
    u.text = text;
    // The old parts stay until uri_parse clears them, so read them through the getters.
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
    // Clears the text along with the parts, so t holds it meanwhile. needs_print ends up false:
    // once read, the URI prints as its trimmed text.
    uri_clear(u);
    u.text = t;
    const char* d = str_data(t);
    int n = str_length(t);

    int rest = 0;  // start of the part after the scheme
    int colon = find_scheme(d, n);
    if (colon > 0) {
        u.scheme = str_left(t, colon);
        rest = colon + 1;
        // Another scheme's text is opaque: no host or port is read from it.
        if (!is_layered_scheme(d, colon)) {
            // The opaque rest is kept in host, so "mailto:a@b" has host "a@b" and prints back as
            // scheme, colon and host.
            u.host = str_from(t, rest);
            return;
        }
    }

    // User information: everything before the first "@".
    const char* at = (const char*)memchr(d + rest, '@', n - rest);
    if (at) {
        int info = rest;
        int info_end = int(at - d);
        rest = info_end + 1;
        int pw = -1;
        for (int i = info; i < info_end; i++) {
            if (d[i] == '%') {
                // Together with the loop's own step this passes the whole three-byte escape.
                i += 2;
                continue;
            }
            if (d[i] == ':') {
                pw = i;
                break;
            }
        }
        if (pw >= 0) {
            // In "sip:al:pw@h" info is 4, pw is 6 and info_end is 9, which gives user "al" and
            // password "pw".
            u.user = unescaped(str_substr(t, info, pw - info));
            u.password = unescaped(str_substr(t, pw + 1, info_end - pw - 1));
        } else {
            u.user = unescaped(str_substr(t, info, info_end - info));
        }
    }

    // Host, with square brackets protecting the colons of an IPv6 reference.
    int i = rest;
    // The brackets stay part of the host: "[::1]:5060" gives host "[::1]" and port "5060".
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
        // Only digits are taken. If something other than ";" or "?" follows them, as in
        // "h:50x;lr", the rest is not read; uri_text_well_formed refuses such text.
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
        // Items over the limit are still scanned, only not stored, so that the headers behind them
        // are reached.
        if (int(u.params.size()) < max_uri_params) append_param(u.params, name, value);
    }

    if (i < n && d[i] == '?') {
        i++;
        while (i < n) {
            int name_start = i;
            // A "?" or ";" does not end a name or value here; only "=" and "&" have meaning among
            // the headers.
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
            // Without this step an "&" would be met again as an empty name and the loop would not
            // move on.
            if (i < n) i++;  // the "&"
            if (int(u.headers.size()) < max_uri_params) append_param(u.headers, name, value);
        }
    }
}

namespace {

bool is_host_char(unsigned char c) {
    return sip_byte_is(c, byte_host);
}

// An address placeholder ("{x-pre-adr}" and the like) at d: its length, or 0.
int placeholder_length(const char* d, int n) {
    // Eight bytes are the seven of the prefix and a "}"; the test also keeps memcmp within the
    // text. "{x-pre-adr}" gives 11.
    if (n < 8 || d[0] != '{' || memcmp(d, "{x-pre-", 7) != 0) return 0;
    const char* close = (const char*)memchr(d, '}', n);
    return close ? int(close - d) + 1 : 0;
}

// The text of an IPv6 reference between its brackets. The form with three
// colons before an embedded IPv4 address, which the RFC 3261 grammar let
// through, is read as the two-colon form.
bool ipv6_text_valid(const char* d, int n) {
    char buffer[64];
    // inet_pton needs a terminated string, so the text must leave room for the zero byte. The
    // shortest address, "::", has two bytes.
    if (n < 2 || n >= int(sizeof(buffer))) return false;
    memcpy(buffer, d, n);
    buffer[n] = 0;
    in6_addr address;
    if (inet_pton(AF_INET6, buffer, &address) == 1) return true;
    char* triple = strstr(buffer, ":::");
    if (!triple || !strchr(triple, '.')) return false;
    memmove(triple, triple + 1, strlen(triple + 1) + 1);
    return inet_pton(AF_INET6, buffer, &address) == 1;
}

// Name and value of each item up to the end or a byte of stops; a name is
// never empty. Returns the position after the items, or -1.
int check_items(const char* d, int n, int i, char lead, char separator, char stop) {
    int count = 0;
    // The items are optional: without the lead byte the position comes back unchanged, and the
    // caller judges what stands there.
    if (i >= n || d[i] != lead) return i;
    while (i < n && (d[i] == lead || (count > 0 && d[i] == separator))) {
        int name = ++i;
        while (i < n && d[i] != '=' && d[i] != separator && d[i] != stop)
            i++;
        // Stricter than uri_parse, which drops nameless items and those over the limit. An empty
        // value after "=" is accepted.
        if (i == name || ++count > max_uri_params) return -1;
        if (i < n && d[i] == '=') {
            i++;
            while (i < n && d[i] != separator && d[i] != stop)
                i++;
        }
    }
    return i;
}

// The end of the host and optional port from i, or -1 when they break
// the grammar.
int host_port_end(const char* d, int n, int i) {
    if (i < n && d[i] == '[') {
        const char* close = (const char*)memchr(d + i, ']', n - i);
        if (!close || !ipv6_text_valid(d + i + 1, int(close - d) - i - 1)) return -1;
        i = int(close - d) + 1;
    } else if (int p = placeholder_length(d + i, n - i)) {
        i += p;
    } else {
        int host = i;
        while (i < n && is_host_char(d[i]))
            i++;
        // The host is required, so text that is empty or starts with ":" fails here.
        if (i == host) return -1;
    }
    if (i < n && d[i] == ':') {
        i++;
        if (int p = placeholder_length(d + i, n - i)) {
            i += p;
        } else {
            int port = i;
            long value = 0;
            while (i < n && is_digit(d[i]) && i - port < 6)
                value = value * 10 + (d[i++] - '0');
            // At most six digits were read, so value cannot overflow; a digit still waiting means
            // the port is too long. Leading zeros count as digits.
            if (i == port || value > 65535 || (i < n && is_digit(d[i]))) return -1;
        }
    }
    // May lie before n. What follows is for the caller to check, as parameters or as an error.
    return i;
}

}  // namespace

bool uri_text_well_formed(const char* d, int n, bool headers_allowed, bool scheme_optional) {
    if (n == 0) return false;
    for (int i = 0; i < n; i++) {
        unsigned char c = d[i];
        if (!sip_byte_is(c, byte_uri)) return false;
        // Both hex digits must lie inside the text, so "%4" at the end is refused.
        if (c == '%' && (i + 2 >= n || !is_hex_digit(d[i + 1]) || !is_hex_digit(d[i + 2])))
            return false;
    }
    int colon = find_scheme(d, n);
    if (colon == 0 && !scheme_optional) return false;
    int i = colon > 0 ? colon + 1 : 0;
    // Of an opaque URI only the bytes are checked, and that something follows the colon.
    if (colon > 0 && !is_layered_scheme(d, colon)) return i < n;
    // The scheme is sip, sips or tel by now, so three letters starting with "t" mean tel.
    if (colon == 3 && (d[0] | 0x20) == 't') {
        // tel: a number, then parameters.
        int number = i;
        while (i < n && d[i] != ';')
            i++;
        if (i == number) return false;
        i = check_items(d, n, i, ';', ';', ';');
        return i == n;
    }
    const char* at = (const char*)memchr(d + i, '@', n - i);
    // User information gets no check beyond the byte test above; the grammar is followed from the
    // host on.
    if (at) i = int(at - d) + 1;
    i = host_port_end(d, n, i);
    if (i < 0) return false;
    i = check_items(d, n, i, ';', ';', '?');
    if (i < 0) return false;
    if (i < n && d[i] == '?') {
        // A caller that reads an address without brackets passes false, as its "?" would be
        // ambiguous.
        if (!headers_allowed) return false;
        i = check_items(d, n, i, '?', '&', '&');
        if (i < 0) return false;
    }
    return i == n;
}

bool host_port_well_formed(const char* d, int n) {
    for (int i = 0; i < n; i++) {
        unsigned char c = d[i];
        // placeholder_length accepts whatever stands before the "}", so blanks and control bytes
        // have to be refused here.
        if (c <= ' ' || c >= 0x7f) return false;
    }
    // Also refuses empty text, for which host_port_end gives -1.
    return host_port_end(d, n, 0) == n;
}

bool uri_is_malformed(uri& u) {
    // Printing first means that changed parts are checked too, not just text that was read. An
    // empty URI does not count as malformed.
    str t = trim_blanks(uri_print(u));
    return str_length(t) > 0 && !uri_text_well_formed(str_data(t), str_length(t), true, true);
}

str uri_print(uri& u) {
    if (!u.needs_print) return u.text;
    u.needs_print = false;
    str out;
    if (!str_is_empty(u.scheme)) {
        str_append(out, u.scheme);
        str_append_char(out, ':');
    }
    // The password is written only along with a user; without one it is left out.
    if (!str_is_empty(u.user)) {
        str_append(out, uri_escape(u.user, user_chars));
        if (!str_is_empty(u.password)) {
            str_append_char(out, ':');
            str_append(out, uri_escape(u.password, user_chars));
        }
        str_append_char(out, '@');
    }
    // Port, parameters and headers depend on a host and are left out without one. The host is not
    // escaped, just as uri_parse does not unescape it; it may hold brackets or a whole opaque
    // text.
    if (!str_is_empty(u.host)) {
        str_append(out, u.host);
        if (!str_is_empty(u.port)) {
            str_append_char(out, ':');
            str_append(out, u.port);
        }
        append_escaped_list(out, u.params, param_chars, ';', ';');
        append_escaped_list(out, u.headers, header_chars, '?', '&');
    }
    // Stored so that further calls return it without printing again until the next change.
    u.text = out;
    return out;
}

bool uri_is_empty(uri& u) {
    return str_is_empty(uri_print(u));
}

namespace {

// The first entry of a list for each name (ASCII case ignored), found in
// constant time: comparing two URIs costs time linear in their parameters.
// Short lists are searched directly.
class first_by_name {
  public:
    explicit first_by_name(const param_list& list) : list_(list) {
        // Leaves slots_ empty, which tells find to search the list itself.
        if (list.size() <= direct_limit) return;
        size_t size = 16;
        // The size is a power of two, so that & (size - 1) wraps an index, and at least twice the
        // entry count, so that a probe meets a free slot and ends. Nine entries get 32 slots.
        while (size < list.size() * 2)
            size *= 2;
        slots_.assign(size, -1);
        for (size_t i = 0; i < list.size(); i++) {
            size_t k = hash(list[i].name) & (size - 1);
            while (slots_[k] >= 0 && !str_equals_nocase(list[slots_[k]].name, list[i].name))
                k = (k + 1) & (size - 1);
            // A slot already taken here holds an earlier entry of the same name, which stays: the
            // result matches that of param_list_find.
            if (slots_[k] < 0) slots_[k] = int(i);
        }
    }
    const param_entry* find(const str& name) const {
        if (slots_.empty()) return param_list_find(list_, name);
        size_t size = slots_.size();
        // Has to probe in the same order as the constructor; the first free slot proves that the
        // name is absent.
        for (size_t k = hash(name) & (size - 1); slots_[k] >= 0; k = (k + 1) & (size - 1))
            if (str_equals_nocase(list_[slots_[k]].name, name)) return &list_[slots_[k]];
        return nullptr;
    }

  private:
    static constexpr size_t direct_limit = 8;
    static size_t hash(const str& name) {
        size_t h = 1469598103934665603ull;
        const char* d = str_data(name);
        // Names that differ only in case must hash alike. The folding also merges a few other
        // bytes, which str_equals_nocase then tells apart.
        for (int i = 0, n = str_length(name); i < n; i++)
            h = (h ^ (unsigned char)(d[i] | 0x20)) * 1099511628211ull;
        return h;
    }
    // A reference, so the list must outlive the index and stay unchanged while it is used.
    const param_list& list_;
    // Positions in list_, with -1 for a free slot.
    std::vector<int> slots_;
};

bool params_agree(const param_list& a, const first_by_name& b) {
    // A parameter missing from the other side is ignored unless it is one of the four named below.
    for (const param_entry& e : a) {
        const param_entry* other = b.find(e.name);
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
    // Both directions are needed, since each call sees only what its first list has. sip:h;lr
    // equals sip:h, but sip:h;ttl=5 does not, whichever comes first.
    if (!params_agree(a.params, first_by_name(b.params)) ||
        !params_agree(b.params, first_by_name(a.params)))
        return false;
    first_by_name b_headers(b.headers);
    // Headers are matched by name, so their order does not matter: "?a=1&b=2" equals "?b=2&a=1".
    for (const param_entry& e : a.headers) {
        const param_entry* other = b_headers.find(e.name);
        if (!str_equals(other ? other->value : str(), e.value)) return false;
    }
    return true;
}

str uri_scheme(uri& u) {
    uri_ensure_parsed(u);
    return u.scheme;
}

str uri_user(uri& u) {
    uri_ensure_parsed(u);
    // A tel URI has no "@", so uri_parse leaves its number in host: "tel:+1201" gives "+1201".
    return str_equals_cstr(u.scheme, "tel") ? u.host : u.user;
}

str uri_password(uri& u) {
    uri_ensure_parsed(u);
    return u.password;
}

str uri_host(uri& u) {
    uri_ensure_parsed(u);
    const char* d = str_data(u.host);
    // Only the returned copy is in lower case; u.host keeps its spelling, and so does the printed
    // text.
    for (int i = 0, n = str_length(u.host); i < n; i++)
        if (d[i] >= 'A' && d[i] <= 'Z') return str_lower(u.host);
    return u.host;
}

str uri_port(uri& u) {
    uri_ensure_parsed(u);
    return u.port;
}

str uri_host_port(uri& u) {
    // uri_host also does the parsing, so u.port may be read only after it.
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
    // A flag such as lr gives an empty string, just like an absent parameter; uri_has_param tells
    // the two apart.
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
    // Expects the user unescaped: a text that already holds escapes would be escaped once more by
    // uri_print.
    u.user = user;
}

void uri_set_host(uri& u, const str& host) {
    set_changed(u);
    // Written out as given, so an IPv6 address needs its square brackets here, or its colons would
    // be read as the start of a port.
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
    // The next uri_print leaves out the "?" and all that followed it.
    u.headers.clear();
}
