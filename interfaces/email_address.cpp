// E-mail addresses: parsing, the normalised name-address form, address lists
// and HTML titles.
#include "interfaces/email_address.h"

#include "base/log.h"

namespace {

// An address fit for an SMTP command and a header line: no control byte and
// no blank except inside a quoted local part.
bool is_clean_address(const str& address) {
    bool quoted = false;
    for (int i = 0; i < str_length(address); i++) {
        unsigned char c = str_char_at(address, i);
        // Control bytes are refused even inside quotes: a line break there would end the SMTP
        // command or header early.
        if (c < 0x20 || c == 0x7F) return false;
        if (c == '"') quoted = !quoted;
        if ((c == ' ' || c == '\t') && !quoted) return false;
    }
    return true;
}

// Peels one layer per call: a quoted name, then a bracket pair, then the bare address. For "Smith,
// Bob" <b@host> with its quotes, the name is read first, the rest recurses into the brackets and
// then into b@host, and the outer name replaces the inner empty one on the way back. The outputs
// are cleared before text is read, so neither may be the same object as text.
bool parse_trimmed(const str& text, str& display, str& address) {
    str_clear(display);
    str_clear(address);
    str t = str_trim(text, str_whitespace);
    int n = str_length(t);
    if (n == 0) return false;
    if (str_char_at(t, 0) == '"') {
        str name;
        bool escaped = false;
        for (int i = 1; i < n; i++) {
            unsigned char c = str_char_at(t, i);
            // A backslash is dropped and the next character taken literally, which undoes the
            // escaping of format_name_address.
            if (c == '\\' && !escaped) {
                escaped = true;
                continue;
            }
            if (c == '"' && !escaped) {
                if (!parse_trimmed(str_from(t, i + 1), display, address)) return false;
                display = name;
                return true;
            }
            str_append_char(name, c);
            escaped = false;
        }
        // The opening quote was never closed.
        return false;
    }
    unsigned char last = str_char_at(t, n - 1);
    if (last == '>' || last == ']') {
        int p = str_find(t, str(last == '>' ? "<" : "["));
        if (p >= 0) {
            str name = str_trim(str_left(t, p), str_whitespace);
            // The length leaves out both brackets: in Bob <b@host>, n is 12 and p is 4, which
            // gives the 6 characters of b@host. Empty brackets fail in the recursion.
            if (!parse_trimmed(str_substr(t, p + 1, n - p - 2), display, address)) return false;
            display = name;
            return true;
        }
    }
    if (!is_clean_address(t)) return false;
    address = t;
    return true;
}

}  // namespace

// On failure both outputs are empty, so no half-parsed name remains.
bool parse_email_address(const str& text, str& display, str& address) {
    if (parse_trimmed(text, display, address)) return true;
    str_clear(display);
    str_clear(address);
    return false;
}

str format_name_address(const str& display, const str& address) {
    // A name that holds a list separator, a bracket or a quote is quoted, so
    // that the text splits and parses back into the same name and address.
    bool quote = false;
    for (int i = 0; i < str_length(display); i++)
        if (str_contains_char(str(",;<>[]\"\\"), str_char_at(display, i))) quote = true;
    // A plain name goes directly before the bracket, as in Bob<b@host>; an empty one leaves
    // <b@host>.
    if (!quote) return str_format("%s<%s>", display, address);
    str quoted("\"");
    for (int i = 0; i < str_length(display); i++) {
        unsigned char c = str_char_at(display, i);
        if (c == '"' || c == '\\') str_append_char(quoted, '\\');
        str_append_char(quoted, c);
    }
    str_append(quoted, str("\"<"));
    str_append(quoted, address);
    str_append_char(quoted, '>');
    return quoted;
}

// Text that does not parse gives an empty string, not the text itself.
str normalize_email_address(const str& text) {
    str display, address;
    if (!parse_email_address(text, display, address)) return str_empty;
    return format_name_address(display, address);
}

std::vector<str> split_address_list(const str& text) {
    std::vector<str> out;
    bool quoted = false, escaped = false;
    int angle = 0, start = 0, n = str_length(text);
    for (int i = 0; i <= n; i++) {
        // One step past the end acts as a comma, so the last entry needs no separator after it.
        unsigned char c = i < n ? str_char_at(text, i) : ',';
        if (escaped) {
            escaped = false;
            continue;
        }
        if (quoted) {
            if (c == '\\') escaped = true;
            if (c == '"') quoted = false;
            // Inside quotes separators and brackets are plain text. Skipping the rest also keeps a
            // closing quote from being taken as a new opening one below.
            if (i < n) continue;
        }
        if (c == '"') quoted = true;
        if (c == '<' || c == '[') angle++;
        // A stray closing bracket must not take the depth below zero, or later separators would no
        // longer split.
        if ((c == '>' || c == ']') && angle > 0) angle--;
        // The end splits even within an unclosed bracket. Empty entries are dropped, so a,,b;c
        // gives three.
        if ((c == ',' || c == ';') && (angle == 0 || i == n)) {
            str entry = str_trim(str_substr(text, start, i - start), str_whitespace);
            if (!str_is_empty(entry)) out.push_back(entry);
            start = i + 1;
        }
    }
    return out;
}

str get_html_title(const str& html) {
    int start = -1;
    int n = str_length(html);
    for (int i = 0; i < n; i++) {
        if (str_char_at(html, i) != '<') continue;
        // The search stops at the first closing tag. An empty title counts as none: it is logged
        // and gives an empty string.
        if (str_equals_nocase_cstr(str_substr(html, i, 8), "</title>")) {
            if (start >= 0 && i > start) return str_substr(html, start, i - start);
            break;
        }
        // Seven is the length of the tag, so start is the first character of the title; a tag with
        // attributes does not match.
        if (str_equals_nocase_cstr(str_substr(html, i, 7), "<title>")) start = i + 7;
    }
    if (log_enabled(LOG_EMAIL, 5))
        log_add_message(LOG_EMAIL, 5, 0, str("Could not find title tag in html document"),
                        str_empty);
    return str_empty;
}

bool has_at_sign(const str& text) {
    // Starting at 1 demands something before the sign: "@host" does not count.
    for (int i = 1; i < str_length(text); i++)
        if (str_char_at(text, i) == '@') return true;
    return false;
}
