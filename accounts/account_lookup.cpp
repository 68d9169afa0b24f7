// Account, domain and alias lookups over the users, extensions, domains,
// domain_alias and user_alias tables.
#include "accounts/account_lookup.h"

#include "store/row_query.h"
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
