// The account model as the domain export and import use it. Accounts are a
// users row (alias: the primary user_alias row, domain, type, id: the typed
// row) and one user_alias row per name.
#include "process/domain_accounts.h"

#include "accounts/account_create.h"
#include "accounts/account_lookup.h"
#include "accounts/account_upkeep.h"
#include "accounts/form_session.h"
#include "base/format.h"
#include "store/row_query.h"
#include "store/table.h"
#include "store/table_catalogue.h"

int32_t create_domain_account(int32_t domain, const str_list& names, const str& type) {
    // A fresh system administrator's form: no "id", so a new account is made.
    form_session session;
    session.level = 0;
    set_session_variable(session, "domain", str_from_int(domain));
    return create_user(session, names, type);
}

int32_t find_domain_account(int32_t domain, const str& name) {
    return find_account(domain, name);
}

str account_user_name(int32_t account) {
    return get_account_user(account);
}

str account_primary_display(int32_t account) {
    return get(user_alias, str_to_int(get(users, account, "alias")), "display");
}

void account_other_names(int32_t account, str_list& names, str_list& displays) {
    int32_t primary = str_to_int(get(users, account, "alias"));
    for (int32_t alias : select_rows(user_alias, str("user"), str_from_int(account))) {
        if (alias == primary) continue;
        names.push_back(get(user_alias, alias, "name"));
        displays.push_back(get(user_alias, alias, "display"));
    }
}

