// The template processor: the scan for "{ssi", "{lng" and "{loop" tags, the
// attribute cut-back of the mark commands, translations with session values
// and the edit-mode decoration, and the loops over call lists and address
// books.
#include "web/pages/templates.h"

#include <cstring>
#include <map>

#include "accounts/account_lookup.h"
#include "accounts/date_forms.h"
#include "accounts/languages.h"
#include "base/escape.h"
#include "base/format.h"
#include "names/sip_address.h"
#include "store/row_query.h"
#include "store/table.h"
#include "store/table_catalogue.h"
#include "web/pages/ssi_frame.h"
#include "web/pages/translations.h"
#include "web/pages/web_files.h"
#include "web/server/http_connection.h"
#include "web/server/web_log.h"
#include "web/server/web_sessions.h"
#include "web/util/text_escape.h"

namespace {

const int max_include_depth = 8;

// Names and texts every tag looks at, made once.
const str name_lang("lang"), name_editmode("editmode"), name_quoteditems("quoteditems");
const str text_en("en"), text_true("true"), open_brace("{"), close_brace("}"), hash_mark("#");
// The call lists show the newest 25 calls.
const int call_list_rows = 25;

// What the expansions in progress share: how deep the includes nest, whether
// an own copy of a domain or account is among them, and whether the depth
// limit was already logged for the page.
struct expansion_state {
    int depth = 0;
    int include_depth = 0;
    int own_copies = 0;  // own copies among the templates being expanded
    bool depth_logged = false;
};
expansion_state state;

bool is_own_copy(const str& name, int domain_id, int account_id) {
    if (domain_id == 0) return false;
    if (account_id != 0 &&
        find_row(webpages, str("name"), name, str("user"), str_from_int(account_id)) != 0)
        return true;
    return find_row(webpages, str("name"), name, str("domain"), str_from_int(domain_id),
                    str("user"), str_empty) != 0;
}

bool is_blank_etc(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// The bytes [from, to) of the text without blanks, tabs, CR and LF at both ends.
str trimmed(const str& t, const char* d, int from, int to) {
    while (from < to && is_blank_etc(d[from]))
        from++;
    while (to > from && is_blank_etc(d[to - 1]))
        to--;
    return str_substr(t, from, to - from);
}

int find_char(const char* d, int from, int n, char c) {
    if (from >= n) return -1;
    const void* p = memchr(d + from, c, size_t(n - from));
    return p ? int(static_cast<const char*>(p) - d) : -1;
}

int find_text(const char* d, int from, int n, const char* needle) {
    int k = int(strlen(needle));
    for (int i = find_char(d, from, n, needle[0]); i >= 0 && i + k <= n;
         i = find_char(d, i + 1, n, needle[0]))
        if (memcmp(d + i, needle, size_t(k)) == 0) return i;
    return -1;
}

bool starts_with(const char* d, int at, int n, const char* prefix) {
    int k = int(strlen(prefix));
    return at + k <= n && memcmp(d + at, prefix, size_t(k)) == 0;
}

void append_piece(http_connection& c, const str& t, int from, int to) {
    if (to > from && c.skip_depth == 0) c.response_parts.push_back(str_substr(t, from, to - from));
}

// Result 1 of a mark command: the output back to (and with) its last blank.
void cut_back(http_connection& c) {
    while (!c.response_parts.empty()) {
        str& last = c.response_parts.back();
        int blank = str_find_last(last, str_space);
        if (blank >= 0) {
            last = str_left(last, blank);
            return;
        }
        c.response_parts.pop_back();
    }
}

str session_value(http_session& s, const str& name) {
    auto it = s.session_variables.find(name);
    return it == s.session_variables.end() ? str() : it->second;
}

// Whether the variable holds exactly the text, without copying it.
bool variable_is(http_session& s, const str& name, const str& text) {
    auto it = s.session_variables.find(name);
    return it != s.session_variables.end() && str_equals(it->second, text);
}

bool has_byte(const str& text, char byte) {
    return memchr(str_data(text), byte, size_t(str_length(text))) != nullptr;
}

// The translation of the key's first word with its placeholders {0}, {1} ...
// filled by the session variables the further words name, and "{name}"
// pairs by the variable of that name. Values are escaped for where they go
// and are not scanned again.
str translate_tag(http_session& s, const str& key, const str& page, bool script) {
    auto lang = s.session_variables.find(name_lang);
    const str& language =
        lang == s.session_variables.end() || str_is_empty(lang->second) ? text_en : lang->second;
    // The common tag: one word, and a text without braces.
    if (!has_byte(key, ' ')) {
        str text = translate(page, key, language);
        if (!has_byte(text, '{')) return text;
    }
    auto escaped = [script](const str& v) { return script ? json_escape(v) : xml_escape(v); };
    str first_word = str_trim(str_field(key, 0, ' '), str_whitespace);
    str text = translate(page, str_is_empty(str_field(key, 1, ' ')) ? key : first_word, language);
    for (int i = 0;; i++) {
        str word = str_trim(str_field(key, i + 1, ' '), str_whitespace);
        if (str_is_empty(word)) break;
        str placeholder = str_format("{%d}", i);
        int at = str_find(text, placeholder);
        if (at < 0) break;
        text = str_left(text, at) + escaped(session_value(s, word)) +
               str_from(text, at + str_length(placeholder));
    }
    int from = 0;
    for (;;) {
        str rest = str_from(text, from);
        int open = str_find(rest, open_brace);
        int close = str_find(rest, close_brace);
        if (open < 0 || close < open) break;
        const char* d = str_data(rest);
        str name = trimmed(rest, d, open + 1, close);
        str value = escaped(session_value(s, name));
        text = str_left(text, from + open) + value + str_from(rest, close + 1);
        from += open + str_length(value);
    }
    return text;
}

void append_quoted_item(http_session& s, const str& id, const str& text, const str& file) {
    str& items = s.session_variables[name_quoteditems];
    if (!str_is_empty(items)) str_append_char(items, ',');
    str_append(items, str_format("{\"id\":%j,\"text\":%j,\"file\":%j}", id, text, file));
}

void expand_translation(http_connection& c, http_session& s, const str& raw_key, const str& page) {
    str key = raw_key;
    bool script = false, undecorated = false;
    if (str_length(key) > 0 && str_char_at(key, 0) == '*') {
        key = str_from(key, 1);
        script = undecorated = true;
    }
    if (str_length(key) > 0 && str_char_at(key, 0) == '$') {
        key = str_from(key, 1);
        undecorated = true;
    }
    str text = translate_tag(s, key, page, script);
    if (!variable_is(s, name_editmode, text_true)) {
        c.response_parts.push_back(script ? json_for_page(json_escape(text)) : text);
        return;
    }
    if (undecorated) {
        str shown = script ? json_for_page(json_escape(text)) : text;
        c.response_parts.push_back(str_format("%s (%s)", shown, key));
        str file = page, id = key;
        int hash = str_find(key, hash_mark);
        if (hash >= 0 && hash + 1 < str_length(key)) {
            file = str_left(key, hash);
            id = str_from(key, hash + 1);
        }
        append_quoted_item(s, id, text, file);
        return;
    }
    str key_attribute = escape_attribute(key);
    c.response_parts.push_back(str_format(
        "<b style=\"font-weight:normal;\" id=\"lng-%s\">%s</b> <a href=\"javascript:void(0)\" "
        "style=\"font-size:xx-small; vertical-align:top; color:grey;\" "
        "onclick=\"jedit('lng-%s', '%s');\">Edit</a>",
        key_attribute, text, escape_attribute(escape_script_string(key)),
        escape_attribute(escape_script_string(page))));
}

void expand_call_list(http_connection& c, http_session& s, const char* type, const str& body,
                      const str& page) {
    str account = session_value(s, str("id"));
    int account_id = str_to_int(account);
    str zone = get_account_timezone(account_id);
    str language = get_account_web_language(account_id);
    str u("u"), ct("ct");
    int32_t row = last_where(cdre, u, account, ct, str(type));
    for (int done = 0; row != 0 && done < call_list_rows; done++) {
        sip_address from(get(cdre, row, "f"));
        str number = uri_user(sip_address_uri(from));
        str name = sip_address_display(from);
        if (str_is_empty(name)) name = number;
        s.session_variables[str("name")] = name;
        s.session_variables[str("number")] = number;
        s.session_variables[str("time")] =
            format_date_time(get(cdre, row, "s"), zone, language, false, false);
        expand_template(c, body, page);
        if (c.response_status != 200) return;
        row = prev_where_same(cdre, row, u, ct);
    }
}

struct book_entry {
    str first, last, name, number, display;
};

// Whether the keypad digits of the name's first characters are the match.
bool keypad_matches(const str& name, const str& match) {
    int n = str_length(match);
    if (n == 0) return true;
    return str_length(name) >= n && str_equals(keypad_digits(str_left(name, n)), match);
}

bool book_matches(const str& first, const str& last, const str& match) {
    return keypad_matches(first, match) || keypad_matches(last, match);
}

void add_book_entry(std::map<str, book_entry, str_less_fn>& found, const str& first,
                    const str& last, const str& number, const str& display) {
    book_entry e{first, last, first, number, display};
    if (!str_is_empty(first) && !str_is_empty(last))
        e.name = str_format("%s %s", first, last);
    else if (str_is_empty(first))
        e.name = last;
    found[str_format("%s %s %s", last, first, number)] = e;
}

void expand_address_book(http_connection& c, http_session& s, const str& loop_text, const str& body,
                         const str& page) {
    int limit = str_to_int(str_field(loop_text, 1, ' '));
    if (limit <= 0) limit = 20;
    auto argument = s.session_arguments.find(str("match"));
    str match = argument == s.session_arguments.end() ? str() : argument->second;
    int account_id = str_to_int(session_value(s, str("id")));
    int domain_id = get_account_domain(account_id);
    if (account_id == 0 || !str_equals_cstr(get(users, account_id, "type"), "extensions")) return;
    int32_t extension = str_to_int(get(users, account_id, "id"));
    if (extension == 0) return;
    std::map<str, book_entry, str_less_fn> found;
    str preference = get(extensions, extension, "adrbook_pref");
    row_id_set sources[2];
    bool domain_book = !str_equals_cstr(preference, "personal");
    bool personal_book = !str_equals_cstr(preference, "domain");
    if (domain_book)
        sources[0] =
            select_rows(adrbook, str("domain"), str_from_int(domain_id), str("user"), str_empty);
    if (personal_book) sources[1] = select_rows(adrbook, str("user"), str_from_int(account_id));
    for (const row_id_set& rows : sources) {
        int taken = 0;
        for (int32_t row : rows) {
            if (taken >= limit) break;
            str first = get(adrbook, row, "first"), last = get(adrbook, row, "name");
            if (str_is_empty(first) && str_is_empty(last)) continue;
            if (!book_matches(first, last, match)) continue;
            str number = get(adrbook, row, "number");
            if (str_is_empty(number)) continue;
            add_book_entry(found, first, last, number, get(adrbook, row, "display_number"));
            taken++;
        }
    }
    if (!str_equals_cstr(get(extensions, extension, "include_local"), "false")) {
        for (int other : select_active_accounts2(str("domain"), str_from_int(domain_id),
                                                 str("type"), str("extensions"))) {
            int32_t row = str_to_int(get(users, other, "id"));
            str first = get(extensions, row, "first_name");
            str last = get(extensions, row, "display_name");
            if (str_is_empty(first) && str_is_empty(last)) continue;
            if (!book_matches(first, last, match)) continue;
            str user = get_account_user(other);
            add_book_entry(found, first, last, user, user);
        }
    }
    int shown = 0;
    for (auto& [key, e] : found) {
        if (shown++ >= limit) break;
        s.session_variables[str("first_name")] = e.first;
        s.session_variables[str("last_name")] = e.last;
        s.session_variables[str("name")] = e.name;
        s.session_variables[str("number")] = e.number;
        s.session_variables[str("display")] = e.display;
        expand_template(c, body, page);
        if (c.response_status != 200) return;
    }
}

void expand_scan(http_connection& c, const str& t, const str& page) {
    // The page's commands do not end the session, so it is looked up once.
    auto found = session_map.find(c.session_id);
    http_session& session = found != session_map.end() ? found->second : get_session(c.session_id);
    const char* d = str_data(t);
    int n = str_length(t);
    int pos = 0;     // start of the text not yet handled
    int search = 0;  // where the next brace is looked for
    while (c.response_status == 200) {
        int i = find_char(d, search, n, '{');
        if (i < 0) break;
        if (starts_with(d, i, n, "{ssi")) {
            int close = find_char(d, i, n, '}');
            if (close < 0) break;
            int literal_end = i;
            while (literal_end > pos && d[literal_end - 1] == ' ')
                literal_end--;
            if (!(literal_end - 4 >= pos && memcmp(d + literal_end - 4, "<!--", 4) == 0))
                literal_end = i;
            else
                literal_end -= 4;
            append_piece(c, t, pos, literal_end);
            int command_start = i + 5 < close ? i + 5 : close;
            int result = handle_ssi(c, trimmed(t, d, command_start, close), page);
            int end = close + 1;
            if (result == 1) {
                if (end < n && d[end] == '"') end++;
                cut_back(c);
            }
            int after = end;
            while (after < n && d[after] == ' ')
                after++;
            if (starts_with(d, after, n, "-->")) end = after + 3;
            pos = search = end;
        } else if (starts_with(d, i, n, "{lng")) {
            int close = find_char(d, i, n, '}');
            if (close < 0) break;
            if (c.skip_depth == 0) {
                append_piece(c, t, pos, i);
                int key_start = i + 5 < close ? i + 5 : close;
                expand_translation(c, session, trimmed(t, d, key_start, close), page);
            }
            pos = search = close + 1;
        } else if (starts_with(d, i, n, "{loop start")) {
            int close = find_char(d, i, n, '}');
            int end_tag = close < 0 ? -1 : find_text(d, close + 1, n, "{loop end");
            int end = end_tag < 0 ? -1 : find_char(d, end_tag, n, '}');
            if (end < 0) break;
            append_piece(c, t, pos, i);
            expand_loop(c, trimmed(t, d, i + 11 < close ? i + 11 : close, close),
                        str_substr(t, close + 1, end_tag - close - 1), page);
            pos = search = end + 1;
        } else {
            // A literal brace stays with the text around it.
            search = i + 1;
        }
    }
    if (c.response_status == 200) append_piece(c, t, pos, n);
}

}  // namespace

void expand_template(http_connection& c, const str& content, const str& page_name) {
    bool top = state.depth == 0;
    if (top) {
        state = expansion_state();
        if (is_own_copy(page_name, c.domain_id, c.account_id)) state.own_copies = 1;
    }
    state.depth++;
    expand_scan(c, content, page_name);
    state.depth--;
    if (top) state = expansion_state();
}

void expand_included_file(http_connection& c, const str& name, int domain_id, int account_id) {
    if (state.include_depth >= max_include_depth) {
        if (!state.depth_logged)
            web_log(c.domain_id, LOG_WEBSERVER, 3, "Include depth reached for %s", name);
        state.depth_logged = true;
        return;
    }
    str modified;
    str content = get_file(name, modified, domain_id, account_id);
    if (str_is_empty(content)) return;
    bool own = is_own_copy(name, domain_id, account_id);
    state.include_depth++;
    state.own_copies += own;
    expand_template(c, content, name);
    state.own_copies -= own;
    state.include_depth--;
}

bool template_from_own_copy() {
    return state.own_copies != 0;
}

void expand_loop(http_connection& c, const str& loop_text, const str& body, const str& page_name) {
    if (!session_exists(c.session_id)) return;
    http_session& s = get_session(c.session_id);
    str type = str_field(loop_text, 0, ' ');
    if (str_equals_cstr(type, "missed"))
        expand_call_list(c, s, "m", body, page_name);
    else if (str_equals_cstr(type, "dialed"))
        expand_call_list(c, s, "d", body, page_name);
    else if (str_equals_cstr(type, "received"))
        expand_call_list(c, s, "r", body, page_name);
    else if (str_equals_cstr(type, "adrbook"))
        expand_address_book(c, s, loop_text, body, page_name);
    else
        web_log(c.domain_id, LOG_WEBSERVER, 3, "Unknown loop type %s", type);
}
