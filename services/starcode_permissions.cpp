// Account lists: "*", number ranges and patterns, and the permission
// columns read through them.
#include "services/starcode_permissions.h"

#include "accounts/account_lookup.h"
#include "base/pattern.h"

namespace {

bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

// A decimal number, optionally with blanks or tabs around it and one minus
// sign before it; at least one digit.
bool read_number(const str& text, long long& value) {
    int n = str_length(text), i = 0;
    while (i < n && is_blank(str_char_at(text, i)))
        i++;
    bool negative = i < n && str_char_at(text, i) == '-';
    if (negative) i++;
    int digits = 0;
    long long v = 0;
    while (i < n && str_char_at(text, i) >= '0' && str_char_at(text, i) <= '9') {
        // Beyond 18 digits the value stops growing; such ranges are no
        // numbers anyone dials.
        if (digits < 18) v = v * 10 + (str_char_at(text, i) - '0');
        digits++;
        i++;
    }
    while (i < n && is_blank(str_char_at(text, i)))
        i++;
    if (digits == 0 || i != n) return false;
    value = negative ? -v : v;
    return true;
}

// A range entry: two numbers joined by a run of hyphens.
bool read_range(const str& entry, long long& from, long long& to) {
    int hyphen = 1;
    while (hyphen < str_length(entry) && str_char_at(entry, hyphen) != '-')
        hyphen++;
    if (hyphen >= str_length(entry)) return false;
    int rest = hyphen;
    while (rest < str_length(entry) && str_char_at(entry, rest) == '-')
        rest++;
    return read_number(str_left(entry, hyphen), from) && read_number(str_from(entry, rest), to);
}

}  // namespace

bool match_account_list(int account, const str& list, bool empty_answer) {
    if (str_is_empty(list)) return empty_answer;
    if (str_equals_cstr(list, "*")) return true;
    str user = get_account_user(account);
    long long number = 0;
    bool numeric_user = read_number(user, number);
    int n = str_length(list), i = 0;
    while (i < n) {
        while (i < n && str_char_at(list, i) == ' ')
            i++;
        int start = i;
        while (i < n && str_char_at(list, i) != ' ')
            i++;
        if (i == start) break;
        str entry = str_substr(list, start, i - start);
        if (str_equals_cstr(entry, "*")) return true;
        long long from = 0, to = 0;
        if (numeric_user && read_range(entry, from, to)) {
            if (from <= number && number <= to) return true;
            continue;
        }
        if (!str_is_empty(user) && pattern_match(user, entry)) return true;
    }
    return false;
}

bool has_permission(int actor, int target, const str& column, bool empty_answer) {
    return match_account_list(target, get_account_setting(actor, column), empty_answer);
}
