// Account and registration upkeep over the table store; the smallest forms
// that the start-up data checks rely on. Caller holds ctrl_run_mutex.
#include "accounts/account_upkeep.h"

#include "base/files.h"
#include "base/log.h"
#include "store/row_query.h"
#include "store/table.h"
#include "store/table_catalogue.h"
#include "store/table_loading.h"

namespace {

str id_text(int32_t id) {
    return str_from_int(int(id));
}

}  // namespace

str get_account_user(int32_t account) {
    int32_t alias = str_to_int(get(users, account, "alias"));
    return row_exists(user_alias, alias) ? get(user_alias, alias, "name") : str_empty;
}

str get_account_address(int32_t account) {
    int32_t domain = str_to_int(get(users, account, "domain"));
    return get_account_user(account) + str("@") + get(domains, domain, "name");
}

void delete_account(int32_t account) {
    if (!row_exists(users, account)) return;
    str type = get(users, account, "type");
    if (is_table_name(type)) {
        table& typed = find_table(type);
        int32_t id = str_to_int(get(users, account, "id"));
        if (row_exists(typed, id)) delete_row(typed, id);
    }
    delete_rows(user_alias, str("user"), id_text(account));
    delete_rows(regidx, str("user"), id_text(account));
    delete_row(users, account);
    log_format(LOG_GENERAL, 5, "Deleted user with id %d", account);
}

void delete_account_alias(int32_t alias) {
    int32_t account = str_to_int(get(user_alias, alias, "user"));
    delete_row(user_alias, alias);
    if (!row_exists(users, account) || str_to_int(get(users, account, "alias")) != alias) return;
    int32_t next = first_where(user_alias, str("user"), id_text(account));
    if (next)
        set_cell(users, account, "alias", id_text(next), true, false);
    else
        delete_account(account);
}

void delete_registration(int32_t registration) {
    delete_rows(regidx, str("reg"), id_text(registration));
    delete_row(registrations, registration);
}

void clean_wipers() {
    for (int32_t w = first(wipers); w; w = next_row(wipers, w))
        if (!str_equals_cstr(get(wipers, w, "context"), "record"))
            remove_file(get(wipers, w, "name"));
    delete_all_rows(wipers);
}

void set_domain_log_levels(int32_t domain, const str& text) {
    int n = str_length(text), start = 0;
    for (int i = 0; i <= n; i++) {
        if (i < n && str_char_at(text, i) != ' ') continue;
        str item = str_substr(text, start, i - start);
        start = i + 1;
        int eq = str_find(item, str("="));
        if (eq <= 0) continue;
        str name = str_left(item, eq);
        for (int c = 0; c < LOG_CATEGORIES; c++)
            if (str_equals_nocase_cstr(name, log_category_name(c)))
                set_domain_log_level(int(domain), c, str_from(item, eq + 1));
    }
}
