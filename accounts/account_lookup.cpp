// Account, domain and alias lookups over the users, extensions, domains,
// domain_alias and user_alias tables, and what builds on them: time zones
// and domain-qualified patterns.
#include "accounts/account_lookup.h"

#include "base/pattern.h"
#include "sip/uri.h"
#include "store/row_query.h"
#include "store/settings_registry.h"
#include "store/table.h"
#include "store/table_catalogue.h"

int find_domain(const str& name) {
    if (str_is_empty(name)) return 0;
    int32_t row = find_row(domain_alias, str("name"), str_lower(name));
    if (row == 0) row = find_row(domain_alias, str("name"), str("localhost"));
    return row == 0 ? 0 : str_to_int(get(domain_alias, row, "domain"));
}

str get_account_setting(int account_id, const str& column) {
    if (account_id <= 0 || !row_exists(users, account_id)) return str();
    int extension = str_to_int(get(users, account_id, "id"));
    if (extension <= 0 || !row_exists(extensions, extension)) return str();
    return get(extensions, extension, column);
}

int get_account_domain(int account_id) {
    if (account_id <= 0 || !row_exists(users, account_id)) return 0;
    int domain = str_to_int(get(users, account_id, "domain"));
    if (domain != 0) return domain;
    // The primary alias is the account's first alias row.
    int32_t alias = find_row(user_alias, str("user"), str_from_int(account_id));
    if (alias == 0) return 0;
    domain = str_to_int(get(user_alias, alias, "domain"));
    if (domain != 0) set_cell(users, account_id, "domain", str_from_int(domain), true, false);
    return domain;
}

str get_domain_setting(int domain_id, const str& column) {
    if (domain_id <= 0 || !row_exists(domains, domain_id)) return str();
    return get(domains, domain_id, column);
}

str get_domain_timezone(int domain_id) {
    if (domain_id != 0) {
        str zone = get_domain_setting(domain_id, str("tz"));
        if (!str_is_empty(zone)) return zone;
    }
    return get_system_timezone();
}

str get_account_timezone(int account_id) {
    if (account_id != 0) {
        str zone = get_account_setting(account_id, str("tz"));
        if (!str_is_empty(zone)) return zone;
    }
    return get_domain_timezone(get_account_domain(account_id));
}

bool match_domain_pattern(const str& user, const str& host, const str& selector, int domain_id) {
    static const str colon(":");
    if (str_differs(str_field_set(selector, 0, colon), pattern_selector_t)) return false;
    if (find_domain(host) != domain_id) return false;
    return pattern_match(user, str_rest_set(selector, 1, colon));
}

bool match_domain_pattern(uri& address, const str& selector, int domain_id) {
    return match_domain_pattern(uri_user(address), uri_host(address), selector, domain_id);
}
