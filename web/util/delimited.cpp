// Delimited texts.
#include "web/util/delimited.h"

#include "accounts/account_lookup.h"
#include "accounts/account_names.h"
#include "base/format.h"
#include "base/mutex.h"
#include "net/run_locks.h"
#include "store/row_query.h"
#include "store/table.h"
#include "store/table_catalogue.h"

namespace {

// Guesses the separator of an uploaded delimited text from its first line, and writes a domain's
// enabled accounts as semicolon-separated lines. The two directions share no state; the export
// reads the account tables and sorts its lines in a map before joining them.
bool is_separator(unsigned char c) {
    return c == ',' || c == '\t' || c == ';';
}

}  // namespace

unsigned char csv_detect_separator(const str& text) {
    int n = str_length(text);
    if (n == 0 || str_char_at(text, 0) != '"') {
        for (int i = 0; i < n; i++) {
            unsigned char c = str_char_at(text, i);
            // Only the first line counts: a separator that first appears on the second line is
            // ignored and ";" is returned.
            if (c == '\n') break;
            if (is_separator(c)) return c;
        }
        return ';';
    }
    // The first field is quoted: the character after its closing quote
    // (one not escaped by a backslash) tells.
    for (int i = 1; i < n; i++) {
        unsigned char c = str_char_at(text, i);
        if (c == '\n') return ';';
        // Looks one character back for the closing quote, so separators inside the field do not
        // count: "a,b";c gives ";" and not the comma. Starting at index 2 keeps the opening quote
        // from being taken for the closing one.
        if (i >= 2 && str_char_at(text, i - 1) == '"' && str_char_at(text, i - 2) != '\\')
            return is_separator(c) ? c : ';';
    }
    return ';';
}

str get_users_csv(int domain_id, const std::map<str, str, str_less_fn>& labels) {
    std::map<str, str, str_less_fn> lines;  // by sort key; a later account replaces
    for (int32_t account : select_rows(users, str("domain"), str_from_int(domain_id))) {
        if (str_equals_cstr(get(users, account, "disabled"), "true")) continue;
        mutex_must_own(ctrl_run_mutex, "get_users_csv", 1);
        str user = get_account_user(account);
        str type = get(users, account, "type");
        // A type without a label still yields its line, with the third field empty.
        auto label = labels.find(type);
        // Other account types keep the last two columns as empty quoted fields, so every line has
        // five.
        bool extension = str_equals_cstr(type, "extensions");
        str line = str_format("%s;%s;%s;\"%s\";\"%s\"\r\n", csv_quote(user, ';'),
                              csv_quote(get_account_display_name(account), ';'),
                              label == labels.end() ? str_empty : label->second,
                              extension ? get_account_setting(account, str("mac")) : str_empty,
                              extension ? get(users, account, "epid") : str_empty);
        str key = user;
        // Blanks in front make numeric names sort by value: "42" comes before "100", which plain
        // text order would reverse. Names of ten or more characters stay as they are.
        while (str_length(key) < 10)
            key = str(" ") + key;
        lines[key] = line;
    }
    str out;
    for (auto& l : lines)
        str_append(out, l.second);
    return out;
}
