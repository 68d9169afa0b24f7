// Renormalisation of a domain's account names, address-book numbers and
// cell-phone rows.
#include "accounts/renormalize.h"

#include "accounts/account_hooks.h"
#include "accounts/account_lookup.h"
#include "accounts/account_settings.h"
#include "accounts/trunk_record.h"
#include "base/log.h"
#include "store/row_query.h"
#include "store/table.h"
#include "store/table_catalogue.h"

namespace {

// The account that holds the name, other than the alias's own: names
// without "+" are unique in their domain, names with "+" in the system.
int other_holder(int32_t alias, const str& domain, const str& name) {
    int self = str_to_int(get(user_alias, alias, "user"));
    row_id_set rows = str_char_at(name, 0) == '+'
                          ? select_rows(user_alias, str("name"), name)
                          : select_rows(user_alias, str("domain"), domain, str("name"), name);
    for (int32_t row : rows) {
        int holder = str_to_int(get(user_alias, row, "user"));
        if (holder != self) return holder;
    }
    return 0;
}

void renormalize_column(int32_t row, int domain_id, const char* typed, const char* global) {
    str value = hooks.normalize_phone_number(domain_id, get(adrbook, row, typed));
    if (!str_is_empty(value)) set_cell(adrbook, row, global, value, true, false);
}

}  // namespace

void renormalize_domain_numbers(int domain_id, bool resend_trunks) {
    str domain = str_from_int(domain_id);
    for (int32_t alias : select_rows(user_alias, str("domain"), domain)) {
        str name = hooks.normalize_phone_number(domain_id, get(user_alias, alias, "display"));
        if (str_is_empty(name) || str_equals(name, get(user_alias, alias, "name"))) continue;
        int holder = other_holder(alias, domain, name);
        if (holder != 0) {
            log_format(LOG_CONFIG, 1,
                       "Renormalize: alias %d keeps %s, as %s is a name of account %d", alias,
                       get(user_alias, alias, "name"), name, holder);
            continue;
        }
        set_cell(user_alias, alias, "name", name, true, false);
    }
    for (int32_t row : select_rows(adrbook, str("domain"), domain)) {
        renormalize_column(row, domain_id, "display_number", "number");
        renormalize_column(row, domain_id, "display_mopbile", "mobile");
    }
    for (int32_t account :
         select_rows(users, str("domain"), domain, str("type"), str("extensions"))) {
        str cell_dis = get_account_setting(account, str("cell_dis"));
        if (!str_is_empty(cell_dis)) set_account_setting(account, str("cell_dis"), cell_dis);
    }
    if (resend_trunks)
        for (int32_t t : select_rows(trunks, str("domain"), domain))
            setup_trunk(t);
}
