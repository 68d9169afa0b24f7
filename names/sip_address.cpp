// Name-addresses (From, To, Contact, Route and the like): display name, URI,
// tag and header parameters, read on first use.
#include "names/sip_address.h"

#include <cstring>

#include "names/char_classes.h"

// Keeps a header address both as text and as parts, with two flags for which side is current:
// needs_parse when the text is newer, needs_print when the parts are. sip_address_parse lets
// split_name_addr separate display name, URI and parameter text, then read_header_params stores
// the parameters through sip_address_set_param. sip_address_get_text goes the other way and
// rebuilds the text after a change. The well-formedness checks work on raw bytes, use no
// sip_address and refuse text that the more lenient reader would take.
sip_address::sip_address()
    : name_addr_form(true), display_quoted(true), needs_parse(false), needs_print(false) {}

sip_address::sip_address(const str& t)
    : text(t), name_addr_form(false), display_quoted(true), needs_parse(true), needs_print(false) {}

// The text stays empty until sip_address_get_text prints it. With name_addr_form false, a URI
// without parameters comes out bare, without angle brackets.
sip_address::sip_address(const ::uri& u)
    : uri(u), name_addr_form(false), display_quoted(true), needs_parse(false), needs_print(true) {}

void sip_address_set(sip_address& a, const str& text) {
    a.text = text;
    a.name_addr_form = false;
    a.display_quoted = true;
    // The old display name, tag and parameters stay in place until sip_address_parse clears them,
    // so fields must not be read directly after this call.
    a.needs_parse = true;
    a.needs_print = false;
}

void sip_address_clear(sip_address& a) {
    str_clear(a.text);
    str_clear(a.display);
    uri_clear(a.uri);
    str_clear(a.tag);
    a.params.clear();
    // A cleared address prints bare where a default-constructed one prints with brackets: after
    // setting sip:b@h the texts are "sip:b@h" and "<sip:b@h>".
    a.name_addr_form = false;
    a.display_quoted = true;
    a.needs_parse = false;
    a.needs_print = false;
}

namespace {

// Removes one leading ";" and the blanks after it.
str drop_leading_semicolon(const str& s) {
    if (str_char_at(s, 0) != ';') return s;
    return trim_blanks(str_from(s, 1));
}

// Fills display and URI and hands back the text after them. For "Bob <sip:b@h>;tag=1" the display
// is "Bob", uri_text is "sip:b@h" and param_text is "tag=1".
void split_name_addr(sip_address& a, str& uri_text, str& param_text) {
    str v = trim_blanks(a.text);
    str_clear(a.display);
    bool recognised = false;
    a.display_quoted = str_char_at(v, 0) == '"';
    if (a.display_quoted) {
        const char* d = str_data(v);
        int n = str_length(v);
        // The first byte not yet copied to the display name. Plain stretches are copied whole, and
        // a stretch ends at each backslash or at the closing quote.
        int run = 1;
        int i = 1;
        bool closed = false;
        for (; i < n; i++) {
            if (d[i] == '\\') {
                str_append_bytes(a.display, d + run, i - run);
                // The escaped byte is copied without its backslash and then skipped, so an escaped
                // quote does not end the name.
                if (i + 1 < n) str_append_char(a.display, d[i + 1]);
                i++;
                run = i + 1;
            } else if (d[i] == '"') {
                closed = true;
                break;
            }
        }
        // A backslash as the last byte leaves run at n + 1, past the end; the test keeps the
        // length from going negative.
        if (run < n) str_append_bytes(a.display, d + run, (i < n ? i : n) - run);
        if (!closed) {
            // No address and no parameter is read from inside an
            // unterminated quoted string.
            a.name_addr_form = true;
            uri_set(a.uri, str());
            str_clear(uri_text);
            str_clear(param_text);
            return;
        }
        v = trim_blanks(str_from(v, i + 1));
        recognised = true;
    } else {
        const char* d = str_data(v);
        const char* lt = (const char*)memchr(d, '<', str_length(v));
        if (lt) {
            int k = int(lt - d);
            // Without a "<" the display name stays empty and the whole text is taken as a bare URI
            // with header parameters.
            a.display = trim_blanks(str_left(v, k));
            v = str_from(v, k);
            recognised = true;
        }
    }
    v = trim_blanks(v);
    const char* d = str_data(v);
    int n = str_length(v);
    if (n > 0 && d[0] == '<') {
        const char* gt = (const char*)memchr(d + 1, '>', n - 1);
        if (gt) {
            int k = int(gt - d);
            uri_text = trim_blanks(str_substr(v, 1, k - 1));
            param_text = drop_leading_semicolon(trim_blanks(str_from(v, k + 1)));
        } else {
            // With no closing ">" everything after the "<" goes to the URI and no parameter is
            // read.
            uri_text = str_from(v, 1);
            str_clear(param_text);
        }
    } else {
        // The first ";" outside a quoted string.
        int k = -1;
        // The state is primed with the first byte, so the search starts at 1. In "sip:b@h;tag=1"
        // it stops at k = 7, and tag becomes a parameter of the header, not of the URI.
        for (int i = 1, state = quote_state_step(0, d[0]); i < n && k < 0; i++) {
            state = quote_state_step(state, d[i]);
            if (state == 0 && d[i] == ';') k = i;
        }
        if (n > 1 && k > 0) {
            uri_text = trim_blanks(str_left(v, k));
            param_text = drop_leading_semicolon(trim_blanks(str_from(v, k + 1)));
        } else {
            uri_text = v;
            str_clear(param_text);
        }
    }
    uri_set(a.uri, uri_text);
    // Remembers that the text had a quoted name or a "<", so that sip_address_get_text writes
    // brackets again after a change.
    a.name_addr_form = recognised;
}

bool is_blank_byte(unsigned char c) {
    return is_sip_blank(c);
}

// Header parameters. A name without "=" is a flag (feature tags of a
// Contact): it is kept with an empty value.
void read_header_params(sip_address& a, const str& t) {
    const char* d = str_data(t);
    int n = str_length(t);
    // States: 0 looks for a name, 1 is inside it, 2 is in the blanks after it, 3 follows "=", 4 is
    // in a bare value, 5 in a quoted one, 6 after a backslash, and 7 skips to the next ";". For
    // "tag=a1;lr" the ";" stores tag as "a1", and "lr" is stored after the loop.
    int state = 0;
    int name_start = 0, name_end = 0, value_start = 0;
    str value;
    bool pending = false;
    for (int i = 0; i < n; i++) {
        unsigned char c = d[i];
        switch (state) {
            case 0:
                // Bytes that cannot start a name are passed over, so an empty parameter as in ";;"
                // leaves no entry.
                if (is_token_char(c)) {
                    name_start = i;
                    pending = true;
                    state = 1;
                }
                break;
            case 1:
                if (!is_token_char(c)) {
                    name_end = i;
                    if (c == '=') {
                        state = 3;
                    } else if (c == ';') {
                        sip_address_set_param(a, str_substr(t, name_start, name_end - name_start),
                                              str());
                        pending = false;
                        state = 0;
                    } else {
                        state = 2;
                    }
                }
                break;
            case 2:
                if (is_blank_byte(c)) break;
                if (c == '=') {
                    state = 3;
                    break;
                }
                sip_address_set_param(a, str_substr(t, name_start, name_end - name_start), str());
                pending = false;
                // Anything but ";" after a flag is skipped up to the next ";": "lr x;y=1" gives lr
                // and y=1, and x is lost.
                state = c == ';' ? 0 : 7;
                break;
            case 3:
                if (is_blank_byte(c)) break;
                if (c == '"') {
                    str_clear(value);
                    value_start = i;
                    state = 5;
                } else {
                    value_start = i;
                    state = 4;
                }
                break;
            case 4:
                if (!is_token_char(c)) {
                    sip_address_set_param(a, str_substr(t, name_start, name_end - name_start),
                                          str_substr(t, value_start, i - value_start));
                    pending = false;
                    state = c == ';' ? 0 : 7;
                }
                break;
            case 5:
                if (c == '"') {
                    sip_address_set_param(a, str_substr(t, name_start, name_end - name_start),
                                          value);
                    pending = false;
                    // The value is stored at its closing quote, not at the ";", so bytes between
                    // the two are ignored.
                    state = 7;
                } else if (c == '\\') {
                    state = 6;
                } else {
                    str_append_char(value, c);
                }
                break;
            case 6:
                str_append_char(value, c);
                state = 5;
                break;
            default:
                if (c == ';') state = 0;
                break;
        }
    }
    // The last parameter has no ";" behind it to store it, unless its quoted value closed; pending
    // says whether one is still open.
    if (!pending) return;
    // Only state 1 has not yet set name_end; the later states got it when the name ended.
    if (state == 1) name_end = n;
    str name = str_substr(t, name_start, name_end - name_start);
    if (state == 4)
        sip_address_set_param(a, name, str_from(t, value_start));
    else if (state == 5 || state == 6)
        sip_address_set_param(a, name, str_from(t, value_start));
    else
        sip_address_set_param(a, name, str());
}

void ensure_parsed(sip_address& a) {
    // Fields may be used only after this. A setter that skipped it would have its change
    // overwritten when the pending text is read later.
    if (a.needs_parse) sip_address_parse(a);
}

void append_params(str& out, const sip_address& a, bool quote) {
    // The tag is held apart from params, so it comes first in printed text wherever it stood
    // before.
    if (!str_is_empty(a.tag)) {
        str_append_cstr(out, ";tag=");
        str_append(out, !quote || is_token(a.tag) ? a.tag : quote_string(a.tag));
    }
    for (const param_entry& e : a.params) {
        str_append_char(out, ';');
        str_append(out, e.name);
        // A flag is written back without "=", and so is a parameter whose value was given as
        // empty.
        if (str_is_empty(e.value)) continue;
        str_append_char(out, '=');
        str_append(out, !quote || is_token(e.value) ? e.value : quote_string(e.value));
    }
}

}  // namespace

void sip_address_parse(sip_address& a) {
    if (!a.needs_parse) return;
    // Cleared before any parameter is stored: sip_address_set_param calls ensure_parsed, which
    // would otherwise come back here without end.
    a.needs_parse = false;
    if (str_is_empty(a.text)) {
        sip_address_clear(a);
        return;
    }
    str_clear(a.display);
    str_clear(a.tag);
    a.params.clear();
    str uri_text, param_text;
    split_name_addr(a, uri_text, param_text);
    read_header_params(a, param_text);
}

namespace {

bool is_lws(unsigned char c) {
    return c == ' ' || c == '\t';
}

// A quoted string from d[i] (a double quote): the position after its
// closing quote, or -1 when it does not close.
int skip_quoted(const char* d, int n, int i) {
    for (i++; i < n; i++) {
        // Skips the escaped byte, so \" does not close the string. A backslash at the very end
        // moves i past n and the result is -1.
        if (d[i] == '\\')
            i++;
        else if (d[i] == '"')
            return i + 1;
    }
    return -1;
}

}  // namespace

bool header_params_well_formed(const char* d, int n, int i) {
    int count = 0;
    while (true) {
        while (i < n && is_lws(d[i]))
            i++;
        // The one way to succeed, reached only between parameters; text with none at all passes
        // too.
        if (i == n) return true;
        if (d[i] != ';' || ++count > max_uri_params) return false;
        i++;
        while (i < n && is_lws(d[i]))
            i++;
        int name = i;
        while (i < n && is_token_char(d[i]))
            i++;
        // Refuses ";;" and a trailing ";", both of which read_header_params would pass over.
        if (i == name) return false;
        while (i < n && is_lws(d[i]))
            i++;
        if (i < n && d[i] == '=') {
            i++;
            while (i < n && is_lws(d[i]))
                i++;
            if (i < n && d[i] == '"') {
                i = skip_quoted(d, n, i);
                if (i < 0) return false;
            } else {
                int value = i;
                // Colons and square brackets are not token characters but occur in hosts, so that
                // a value such as [2001:db8::1] passes.
                while (i < n && (is_token_char(d[i]) || d[i] == ':' || d[i] == '[' || d[i] == ']'))
                    i++;
                if (i == value) return false;
            }
        }
    }
}

bool name_addr_well_formed(const char* d, int n) {
    while (n > 0 && is_sip_blank(d[n - 1]))
        n--;
    int i = 0;
    while (i < n && is_sip_blank(d[i]))
        i++;
    if (i == n) return false;
    int open = -1;
    if (d[i] == '"') {
        i = skip_quoted(d, n, i);
        if (i < 0) return false;
        while (i < n && is_lws(d[i]))
            i++;
        // After a quoted name only blanks may come before the "<"; a quoted string alone is no
        // address.
        if (i == n || d[i] != '<') return false;
        open = i;
    } else {
        // An unquoted display name is tokens and blanks.
        const char* lt = (const char*)memchr(d + i, '<', n - i);
        if (lt) {
            open = int(lt - d);
            for (int k = i; k < open; k++)
                if (!is_token_char(d[k]) && !is_lws(d[k])) return false;
        }
    }
    if (open >= 0) {
        const char* close = (const char*)memchr(d + open + 1, '>', n - open - 1);
        if (!close) return false;
        int end = int(close - d);
        // The brackets keep URI headers apart from the header's own parameters, so a "?" is
        // allowed here, and the scheme is required. In "Bob <sip:b@h>;tag=1" open is 4 and end is
        // 12, which gives 7 bytes of URI and parameters from 13.
        if (!uri_text_well_formed(d + open + 1, end - open - 1, true, false)) return false;
        return header_params_well_formed(d, n, end + 1);
    }
    // An address without brackets: its parameters are the header's, and a
    // URI with a "?" or a "," in it needs the brackets (RFC 3261 20.10).
    int end = i;
    while (end < n && d[end] != ';' && !is_lws(d[end]))
        end++;
    for (int k = i; k < end; k++)
        if (d[k] == '?' || d[k] == ',') return false;
    if (!uri_text_well_formed(d + i, end - i, false, false)) return false;
    return header_params_well_formed(d, n, end);
}

str quote_display_name(const str& display, bool quoted) {
    const char* d = str_data(display);
    int n = str_length(display);
    bool needs_quotes = quoted;
    bool has_control = false;
    // Unquoted, a display name may hold only tokens and blanks; any other
    // byte ("<", ",", ";" and the like) would change what a peer reads.
    for (int i = 0; i < n; i++) {
        unsigned char c = d[i];
        // Control bytes alone do not force quotes: "Bob" followed by a CR and LF comes back as
        // plain Bob.
        if (c < 32 || c == 127)
            has_control = true;
        else if (c != ' ' && !is_token_char(c))
            needs_quotes = true;
    }
    if (!needs_quotes && !has_control) return display;
    str out;
    if (needs_quotes) str_append_char(out, '"');
    for (int i = 0; i < n; i++) {
        unsigned char c = d[i];
        // A CR or LF kept here would break the header line in two. Tabs go as well, being below
        // 32.
        if (c < 32 || c == 127) continue;
        // Undone by split_name_addr on reading: A "B" is written as "A \"B\"".
        if (needs_quotes && (c == '"' || c == '\\')) str_append_char(out, '\\');
        str_append_char(out, c);
    }
    if (needs_quotes) str_append_char(out, '"');
    return out;
}

str sip_address_print(sip_address& a) {
    // Builds the bracketed form whatever name_addr_form says, and leaves a.text and needs_print as
    // they are; sip_address_get_text stores the result.
    ensure_parsed(a);
    str out;
    if (!str_is_empty(a.display)) {
        str_append(out, quote_display_name(a.display, a.display_quoted));
        str_append_char(out, ' ');
    }
    str_append_char(out, '<');
    str_append(out, uri_print(a.uri));
    str_append_char(out, '>');
    append_params(out, a, true);
    return out;
}

str sip_address_get_text(sip_address& a) {
    // An address that was only read gives back its text byte for byte, odd spacing included.
    if (!a.needs_print) return a.text;
    a.needs_print = false;
    // URI parameters force the brackets. Written bare, the lr of sip:b@h;lr would be read back as
    // a parameter of the header.
    if (a.name_addr_form || !str_is_empty(a.display) || uri_param_count(a.uri) > 0) {
        a.text = sip_address_print(a);
    } else {
        str out = uri_print(a.uri);
        append_params(out, a, false);
        a.text = out;
    }
    return a.text;
}

str sip_address_display(sip_address& a) {
    ensure_parsed(a);
    return a.display;
}

void sip_address_set_display(sip_address& a, const str& display) {
    // Reads the pending text first, since a later parse would put the old display name back.
    ensure_parsed(a);
    a.display = display;
    a.needs_print = true;
}

::uri& sip_address_uri(sip_address& a) {
    ensure_parsed(a);
    return a.uri;
}

void sip_address_set_uri(sip_address& a, const ::uri& u) {
    ensure_parsed(a);
    a.uri = u;
    a.needs_print = true;
}

str sip_address_get_tag(sip_address& a) {
    ensure_parsed(a);
    return a.tag;
}

void sip_address_set_tag(sip_address& a, const str& tag) {
    ensure_parsed(a);
    a.tag = tag;
    a.needs_print = true;
}

void sip_address_clear_tag(sip_address& a) {
    ensure_parsed(a);
    str_clear(a.tag);
    a.needs_print = true;
}

str sip_address_get_param(sip_address& a, const char* name) {
    ensure_parsed(a);
    // The tag is not in params, so this does not find it; use sip_address_get_tag. For a repeated
    // name the first value is returned.
    return param_list_get(a.params, name);
}

void sip_address_set_param(sip_address& a, const str& name, const str& value) {
    ensure_parsed(a);
    // Appends without looking for duplicates: ";x=1;x=2" keeps both entries, while of two tags the
    // last one wins.
    if (str_equals_nocase_cstr(name, "tag"))
        a.tag = value;
    else
        a.params.push_back({name, value});
}

void sip_address_replace_param(sip_address& a, const str& name, const str& value) {
    ensure_parsed(a);
    if (str_equals_nocase_cstr(name, "tag"))
        a.tag = value;
    else
        param_list_set(a.params, name, value);
}

void sip_address_clear_params(sip_address& a) {
    ensure_parsed(a);
    // The tag survives, as it lives outside params; sip_address_clear_tag removes it.
    a.params.clear();
    a.needs_print = true;
}

str sip_address_params_text(sip_address& a) {
    ensure_parsed(a);
    str out;
    for (const param_entry& e : a.params) {
        // Each entry adds at least its "=", so out is empty only before the first one. Values x=1
        // and a flag lr give "x=1 lr=", without the tag and without quoting.
        if (!str_is_empty(out)) str_append_char(out, ' ');
        str_append(out, e.name);
        str_append_char(out, '=');
        str_append(out, e.value);
    }
    return out;
}
