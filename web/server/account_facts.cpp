// What the web server reads about accounts and domains for logins.
#include "web/server/account_facts.h"

#include "accounts/account_lookup.h"
#include "accounts/account_names.h"
#include "base/format.h"
#include "base/time_values.h"
#include "crypto/sha256.h"
#include "store/row_query.h"
#include "store/settings_registry.h"
#include "store/table.h"
#include "store/table_catalogue.h"

int find_account(int domain_id, const str& name) {
    if (domain_id == 0 || str_is_empty(name)) return 0;
    int32_t alias = find_row(user_alias, str("domain"), str_from_int(domain_id), str("name"), name);
    if (alias == 0) return 0;
    int account = str_to_int(get(user_alias, alias, "user"));
    if (!row_exists(users, account) || str_equals_cstr(get(users, account, "disabled"), "true"))
        return 0;
    return account;
}

str get_system_web_language() {
    str language = read_setting("language_web");
    return str_is_empty(language) ? str("en") : language;
}

void update_lastcall(int account_id) {
    int32_t row = str_to_int(get(users, account_id, "id"));
    if (!is_extension(account_id) || !row_exists(extensions, row)) return;
    uint64_t now = time_ms_to_seconds(time_ms_now());
    uint64_t last = uint64_t(str_to_unsigned(get(extensions, row, "lastcall")));
    if (now > last + 3600)
        set_cell(extensions, row, "lastcall", str_from_unsigned(unsigned(now)), true, false);
}

void log_extension_change(int account_id, const str& ipadr, const str& login_name,
                          const str& text) {
    int32_t row = new_row(extlog, true);
    if (row == 0) return;
    set_cell(extlog, row, "u", str_from_int(account_id), false, false);
    set_cell(extlog, row, "t", str_from_unsigned(unsigned(time_ms_to_seconds(time_ms_now()))),
             false, false);
    set_cell(extlog, row, "a", ipadr, false, false);
    set_cell(extlog, row, "w", login_name, false, false);
    set_cell(extlog, row, "m", text, true, false);
}

bool secret_matches(const str& stored, const str& given) {
    if (str_is_empty(stored)) return false;
    // Digests of equal length, compared in full, hide where and whether the
    // lengths differ.
    str a = sha256(stored);
    str b = sha256(given);
    unsigned char difference = 0;
    for (int i = 0; i < str_length(a); i++)
        difference |= (unsigned char)(str_char_at(a, i) ^ str_char_at(b, i));
    return difference == 0;
}
