// The account model as the domain export and import use it. Accounts are a
// users row (alias: the primary user_alias row, domain, type, id: the typed
// row) and one user_alias row per name.
#include "process/domain_accounts.h"

#include "accounts/account_upkeep.h"
#include "base/format.h"
#include "base/log.h"
#include "store/row_files.h"
#include "store/row_query.h"
#include "store/table.h"
#include "store/table_catalogue.h"

namespace {

const char* const account_types[] = {"extensions", "attendants", "callingcards", "hunts",
                                     "hoots",      "srvflags",   "ivrnodes",     "acds",
                                     "conferences", "orbits",    "colines"};

bool is_account_type(const str& type) {
    for (const char* t : account_types)
        if (str_equals_cstr(type, t)) return true;
    return false;
}

}  // namespace

int32_t create_domain_account(int32_t domain, const str_list& names, const str& type) {
    if (!is_account_type(type) || names.empty()) return 0;
    for (const str& name : names)
        if (find_row(user_alias, str("domain"), str_from_int(domain), str("name"), str_lower(name))) {
            log_format(LOG_GENERAL, 1, "Account %s already exists in domain %d", name, domain);
            return 0;
        }
    int32_t account = new_row(users, true);
    if (account <= 0) return 0;
    set_cell(users, account, "domain", str_from_int(domain), false, false);
    set_cell(users, account, "type", type, false, false);
    for (const str& name : names) {
        int32_t alias = new_row(user_alias, true);
        if (alias <= 0) continue;
        set_cell(user_alias, alias, "user", str_from_int(account), false, false);
        set_cell(user_alias, alias, "domain", str_from_int(domain), false, false);
        set_cell(user_alias, alias, "name", str_lower(name), true, true);
        if (str_is_empty(get(users, account, "alias")))
            set_cell(users, account, "alias", str_from_int(alias), false, false);
    }
    write_row(users, account, true);
    return account;
}

int32_t find_domain_account(int32_t domain, const str& name) {
    int32_t alias =
        find_row(user_alias, str("domain"), str_from_int(domain), str("name"), str_lower(name));
    return alias ? str_to_int(get(user_alias, alias, "user")) : 0;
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

str recorded_name_file(int32_t account) {
    return str_format("recordings/name_%d.wav", int(account));
}

str personal_greeting_file(int32_t account, const str& key) {
    return str_format("recordings/greeting_%d_%s.wav", int(account), key);
}
