// Wallboards of agent groups.
#include "web/rest/rest_wallboard.h"

#include <list>
#include <set>

#include "accounts/account_lookup.h"
#include "base/format.h"
#include "base/pattern.h"
#include "base/time_values.h"
#include "base/timezone.h"
#include "services/acd_wallboard.h"
#include "store/row_query.h"
#include "store/table.h"
#include "store/table_catalogue.h"
#include "web/rest/rest_auth.h"
#include "web/rest/rest_reply.h"

namespace {

bool is(const str& method, const char* word) {
    return str_equals_cstr(method, word);
}

// The words of a text separated by runs of one byte; none for an empty text.
std::list<str> words(const str& text, unsigned char separator) {
    std::list<str> out;
    int n = str_length(text), start = -1;
    for (int i = 0; i <= n; i++) {
        bool end = i == n || str_char_at(text, i) == separator;
        if (!end && start < 0) start = i;
        if (end && start >= 0) {
            out.push_back(str_substr(text, start, i - start));
            start = -1;
        }
    }
    return out;
}

// A decimal number, with blanks or tabs around it and one minus sign before
// its digits; false for anything else or more than 18 digits.
bool read_number(const str& text, int64_t& out) {
    int n = str_length(text), i = 0;
    auto blank = [&](int at) {
        return str_char_at(text, at) == ' ' || str_char_at(text, at) == '\t';
    };
    while (i < n && blank(i)) i++;
    bool negative = i < n && str_char_at(text, i) == '-';
    if (negative) i++;
    int digits = 0;
    int64_t value = 0;
    for (; i < n && str_char_at(text, i) >= '0' && str_char_at(text, i) <= '9'; i++) {
        if (++digits > 18) return false;
        value = value * 10 + (str_char_at(text, i) - '0');
    }
    while (i < n && blank(i)) i++;
    if (digits == 0 || i != n) return false;
    out = negative ? -value : value;
    return true;
}

// The statistics document of agent groups of one domain for its current
// local day.
str wallboard_document(int domain_id, const std::set<int>& groups) {
    time_ms now = time_ms_now();
    int year = 0, month = 0, day = 0;
    time_ms day_start = local_day_start(uint32_t(time_ms_to_seconds(now)),
                                        get_domain_timezone(domain_id), year, month, day);
    return acd_wallboard_json(domain_id, groups, now, day_start);
}

// The account-list rule of the permission lists, here for an agent group's
// managers (the star codes bring it as match_account_list): an empty list
// gives the default, "*" everyone; otherwise blank-separated entries, each
// "*", a number range "from-to" when the user name is a number too (a range
// that does not hold ends the search), or a pattern of the user name.
bool account_list_admits(int account_id, const str& list, bool default_answer) {
    if (str_is_empty(list)) return default_answer;
    if (str_equals_cstr(list, "*")) return true;
    str user = get_account_user(account_id);
    for (const str& entry : words(list, ' ')) {
        if (str_equals_cstr(entry, "*")) return true;
        std::list<str> ends = words(entry, '-');
        int64_t from = 0, to = 0, number = 0;
        bool range = str_char_at(entry, 0) != '-' && ends.size() == 2 &&
                     read_number(ends.front(), from) && read_number(ends.back(), to) &&
                     read_number(user, number);
        if (range) return from <= number && number <= to;
        if (pattern_match(user, entry)) return true;
    }
    return false;
}

int32_t acd_row(int acd_id) {
    return str_to_int(get(users, acd_id, "id"));
}

// An agent of the group's logged-in list, or one its manager list names.
bool may_watch(int account_id, int acd_id) {
    str user = get_account_user(account_id);
    for (const str& agent : words(get(acds, acd_row(acd_id), "agents"), ' '))
        if (!str_is_empty(user) && str_equals(agent, user)) return true;
    return account_list_admits(account_id, get(acds, acd_row(acd_id), "manager"), false);
}

}  // namespace

void rest_user_wallboard(http_connection& c, int account_id, const str& method, const str& names,
                         const str&) {
    if (!rest_account_auth(c, account_id)) return rest_forbidden(c, false);
    if (!is(method, "GET")) return rest_unsupported(c, "REST: Unsupported call for domain admins");
    int domain_id = get_account_domain(account_id);
    if (str_is_empty(names)) {
        std::list<str> groups;
        for (int32_t acd :
             select_rows(users, str("domain"), str_from_int(domain_id), str("type"), str("acds")))
            if (may_watch(account_id, acd))
                groups.push_back(str_format("{\"display\":%j,\"name\":%j}",
                                            get(acds, acd_row(acd), "display"),
                                            get_account_user(acd)));
        return rest_reply(c, str_format("[%s]", rest_join(groups)));
    }
    std::set<int> watched;
    for (const str& name : words(names, ',')) {
        int acd = find_account(domain_id, name);
        if (acd != 0 && is_acd(acd) && may_watch(account_id, acd)) watched.insert(acd);
    }
    if (watched.empty()) return rest_unsupported(c, "REST: Unsupported call for domain admins");
    rest_reply(c, wallboard_document(domain_id, watched));
}

void rest_acd_wallboard(http_connection& c, int acd_id, const str& method) {
    int domain_id = get_account_domain(acd_id);
    if (!rest_domain_auth(c, domain_id)) return rest_forbidden(c, false);
    if (!is(method, "GET")) return rest_unsupported(c, "REST: Unsupported call");
    rest_reply(c, wallboard_document(domain_id, {acd_id}));
}
