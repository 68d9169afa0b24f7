// Account creation with its names.
#include "accounts/account_create.h"

#include <utility>
#include <vector>

#include "accounts/account_hooks.h"
#include "accounts/account_kinds.h"
#include "accounts/account_lookup.h"
#include "accounts/domain_log_levels.h"
#include "accounts/trunk_record.h"
#include "base/log.h"
#include "store/row_query.h"
#include "store/settings_registry.h"
#include "store/table.h"
#include "store/table_catalogue.h"

namespace {

void log_config(int level, int domain_id, const str& text) {
    log_with_domain(LOG_CONFIG, level, domain_id, text);
}

bool is_user_char(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '+' || c == '-' ||
           c == '.';
}

}  // namespace

bool is_valid_user_name(const str& name) {
    int n = str_length(name);
    if (n == 0) return false;
    if (n > 1 && str_char_at(name, 0) == '+') {
        for (int i = 1; i < n; i++)
            if (str_char_at(name, i) < '0' || str_char_at(name, i) > '9') return false;
        return true;
    }
    for (int i = 0; i < n; i++)
        if (!is_user_char(str_char_at(name, i))) return false;
    return true;
}

int create_user(form_session& session, const str_list& names, const str& type) {
    if (!is_account_type_table(type)) {
        set_session_variable(session, "invalid_user_type", str_true);
        return 0;
    }
    int account = str_to_int(session_variable(session, "id"));
    int domain_id = str_to_int(session_variable(session, "domain"));
    str domain = str_from_int(domain_id);
    std::vector<std::pair<str, str>> pairs;
    for (const str& typed : names) {
        str name = hooks.normalize_phone_number(domain_id, typed);
        if (!str_is_empty(name)) pairs.emplace_back(name, typed);
    }
    if (pairs.empty()) {
        log_config(5, domain_id, str("No username provided"));
        return 0;
    }
    if (!row_exists(domains, domain_id)) {
        log_config(5, domain_id, str_format("Create User: No domain %d", domain_id));
        return 0;
    }
    // An account changed by id must be an account of the session's domain.
    if (account != 0 && (!row_exists(users, account) || get_account_domain(account) != domain_id)) {
        log_config(5, domain_id, str_format("Create User: No user %d in this domain", account));
        return 0;
    }
    for (const auto& [name, typed] : pairs) {
        if (!is_valid_user_name(name))
            log_config(5, domain_id, str_format("Create User: Invalid username %s", typed));
        bool global = str_char_at(name, 0) == '+';
        int32_t row = global ? find_row(user_alias, str("name"), name)
                             : find_row(user_alias, str("domain"), domain, str("name"), name);
        int holder = row == 0 ? 0 : str_to_int(get(user_alias, row, "user"));
        if (holder != 0 && holder != account) {
            log_config(5, domain_id,
                       str_format("Create User: The name %s is already in use", typed));
            set_session_variable(session, "user_exists", str_true);
            return 0;
        }
        bool held = holder != 0 && holder == account;
        if (global && !held && session.level > 1 &&
            (!may_access_domain(session, domain_id) ||
             !str_equals_cstr(read_setting("ani_dom_admin"), "true"))) {
            log_config(5, domain_id, str_format("No permission to setup %s", typed));
            set_session_variable(session, "user_exists", str_true);
            return 0;
        }
    }
    if (account != 0) {
        for (int32_t alias : select_rows(user_alias, str("user"), str_from_int(account))) {
            log_config(5, domain_id,
                       str_format("Deleting existing alias %d of user %d", alias, account));
            delete_row(user_alias, alias);
        }
    } else {
        account = new_row(users, false);
        if (account == 0) return 0;
        log_config(5, domain_id, str_format("Creating new user with id %d", account));
    }
    bool first_pair = true;
    for (const auto& [name, typed] : pairs) {
        int32_t alias = new_row(user_alias, false);
        log_config(3, domain_id, str_format("Add user alias with id %d", alias));
        if (first_pair) {
            set_cell(users, account, "type", type, false, false);
            log_config(5, domain_id, str_format("Set type %s for user id %d", type, account));
            set_cell(users, account, "alias", str_from_int(alias), false, false);
            set_cell(users, account, "domain", domain, true, false);
            first_pair = false;
        }
        set_cell(user_alias, alias, "user", str_from_int(account), false, false);
        set_cell(user_alias, alias, "domain", domain, false, false);
        set_cell(user_alias, alias, "name", name, false, false);
        set_cell(user_alias, alias, "display", typed, true, false);
    }
    hooks.update_button_users(domain_id);
    for (int32_t t : select_rows(trunks, str("domain"), domain))
        setup_trunk(t);
    set_session_variable(session, "user_created", str_true);
    set_session_variable(session, "user_primary", pairs.front().second);
    return account;
}
