// Domain, account and alias look-ups over the domains, domain_alias, users
// and user_alias tables, and what builds on them: an extension's columns,
// time zones and domain-qualified patterns.
#include "accounts/account_lookup.h"

#include <algorithm>

#include <cstddef>

#include "base/pattern.h"
#include "names/uri.h"
#include "store/row_query.h"
#include "store/settings_registry.h"
#include "store/table.h"
#include "store/table_catalogue.h"

const char* const account_types[11] = {"extensions", "attendants",  "callingcards", "hunts",
                                       "hoots",      "srvflags",    "ivrnodes",     "colines",
                                       "acds",       "conferences", "orbits"};

namespace {

const str column_name("name");
const str column_domain("domain");
const str column_user("user");

bool has_type(int account_id, const char* type) {
    return account_id != 0 && str_equals_cstr(get(users, account_id, "type"), type);
}

int enabled_or_zero(int account_id) {
    return is_account_disabled(account_id) ? 0 : account_id;
}

account_match match_of_alias(int32_t alias) {
    account_match m;
    if (alias == 0) return m;
    int account = str_to_int(get(user_alias, alias, "user"));
    if (account == 0 || is_account_disabled(account)) return m;
    m.account = account;
    m.alias = alias;
    return m;
}

// The lowest id in both ascending spans; 0 when they share none. Each side
// leaps to the other's lower bound, so a name that many domains hold and a
// domain that holds many names cost a few binary searches, and no row is read.
int32_t lowest_common(row_id_span a, row_id_span b) {
    const int32_t* i = a.begin();
    const int32_t* j = b.begin();
    while (i != a.end() && j != b.end()) {
        if (*i == *j) return *i;
        if (*i < *j)
            i = std::lower_bound(i, a.end(), *j);
        else
            j = std::lower_bound(j, b.end(), *i);
    }
    return 0;
}

// The lowest name row of the domain with the name, found in the indexes of
// both columns: on every call's path.
int32_t find_alias_row(const str& domain_text, const str& name) {
    int name_column = column_index(user_alias, column_name);
    int domain_column = column_index(user_alias, column_domain);
    if (name_column < 0 || domain_column < 0 || !has_value_index(user_alias, name_column) ||
        !has_value_index(user_alias, domain_column))
        return find_row(user_alias, column_name, name, column_domain, domain_text);
    return lowest_common(index_rows(user_alias, name_column, name),
                         index_rows(user_alias, domain_column, domain_text));
}

int32_t find_alias_row(int domain_id, const str& name) {
    return find_alias_row(str_from_int(domain_id), name);
}

}  // namespace

int find_domain(const str& name) {
    if (str_is_empty(name)) return 0;
    int32_t row = find_row(domain_alias, column_name, str_lower(name));
    if (row == 0) row = find_row(domain_alias, column_name, str("localhost"));
    return row == 0 ? 0 : str_to_int(get(domain_alias, row, "domain"));
}

int find_domain_exact(const str& name) {
    if (str_is_empty(name)) return 0;
    int32_t row = find_row(domain_alias, column_name, str_lower(name));
    return row == 0 ? 0 : str_to_int(get(domain_alias, row, "domain"));
}

str get_domain_name(int domain_id) {
    if (domain_id <= 0) return str_empty;
    return get(domains, domain_id, "name");
}

str get_address_domain_name(const str& address) {
    str host = str_field(address, 1, '@');
    if (!str_is_empty(host)) return host;
    str only;
    for (int32_t row = first(domain_alias); row; row = next_row(domain_alias, row)) {
        str name = get(domain_alias, row, "name");
        if (str_is_empty(only))
            only = name;
        else if (str_differs(only, name))
            return str_empty;
    }
    return only;
}

int find_account(int domain_id, const str& user) {
    int32_t alias = find_alias_row(domain_id, str_lower(user));
    if (alias == 0) return 0;
    return enabled_or_zero(str_to_int(get(user_alias, alias, "user")));
}

int find_account_by_address(const str& address) {
    return find_account(find_domain(str_field(address, 1, '@')), str_field(address, 0, '@'));
}

account_match find_account_alias(int domain_id, const str& user) {
    return match_of_alias(find_alias_row(domain_id, user));
}

account_match find_account_alias_any_domain(const str& user) {
    return match_of_alias(find_row(user_alias, column_name, user));
}

account_match find_account_alias_by_address(const str& address) {
    return find_account_alias(find_domain(str_field(address, 1, '@')), str_field(address, 0, '@'));
}

str find_extension_by_name(const str& domain_text, const str& user) {
    int32_t alias = find_alias_row(domain_text, user);
    if (alias == 0) return str_empty;
    int account = str_to_int(get(user_alias, alias, "user"));
    return is_extension(account) ? str_from_int(account) : str_empty;
}

bool is_account_disabled(int account_id) {
    return account_id != 0 && str_equals_cstr(get(users, account_id, "disabled"), "true");
}

int get_account_domain(int account_id) {
    if (account_id <= 0 || !row_exists(users, account_id)) return 0;
    int domain = str_to_int(get(users, account_id, "domain"));
    if (domain != 0) return domain;
    int32_t alias = str_to_int(get(users, account_id, "alias"));
    domain = str_to_int(get(user_alias, alias, "domain"));
    if (domain != 0) set_cell(users, account_id, "domain", str_from_int(domain), true, false);
    return domain;
}

str get_account_user(int account_id) {
    if (account_id <= 0 || !row_exists(users, account_id)) return str_empty;
    return get(user_alias, str_to_int(get(users, account_id, "alias")), "name");
}

int get_extension_id(int account_id) {
    return is_extension(account_id) ? str_to_int(get(users, account_id, "id")) : 0;
}

bool is_extension(int account_id) {
    return has_type(account_id, "extensions");
}
bool is_attendant(int account_id) {
    return has_type(account_id, "attendants");
}
bool is_callingcard(int account_id) {
    return has_type(account_id, "callingcards");
}
bool is_hunt(int account_id) {
    return has_type(account_id, "hunts");
}
bool is_hoot(int account_id) {
    return has_type(account_id, "hoots");
}
bool is_srvflag(int account_id) {
    return has_type(account_id, "srvflags");
}
bool is_ivrnode(int account_id) {
    return has_type(account_id, "ivrnodes");
}
bool is_acd(int account_id) {
    return has_type(account_id, "acds");
}
bool is_conference(int account_id) {
    return has_type(account_id, "conferences");
}
bool is_orbit(int account_id) {
    return has_type(account_id, "orbits");
}

std::set<int> select_active_accounts(const str& column, const str& value) {
    std::set<int> out;
    for (int32_t id : select_rows(users, column, value))
        if (!is_account_disabled(id)) out.insert(id);
    return out;
}

std::set<int> select_active_accounts2(const str& column1, const str& value1, const str& column2,
                                      const str& value2) {
    std::set<int> out;
    for (int32_t id : select_rows(users, column1, value1))
        if (!is_account_disabled(id) && str_equals(get(users, id, column2), value2)) out.insert(id);
    return out;
}

bool leg_has_account_and_trunk(int leg_id) {
    return !str_is_empty(get(legs, leg_id, "ext")) && !str_is_empty(get(legs, leg_id, "trunk"));
}

bool row_in_domain(const table& t, int row_id, int domain_id) {
    if (row_id <= 0 || domain_id <= 0 || !row_exists(t, row_id)) return false;
    return str_to_int(get(t, row_id, column_domain)) == domain_id;
}

str get_account_setting(int account_id, const str& column) {
    // The id of another type names a row of its own table, not of extensions.
    if (!is_extension(account_id)) return str();
    int extension = str_to_int(get(users, account_id, "id"));
    if (extension <= 0 || !row_exists(extensions, extension)) return str();
    return get(extensions, extension, column);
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
