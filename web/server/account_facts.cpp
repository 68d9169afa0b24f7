// What the web server reads about accounts and domains for logins.
#include "web/server/account_facts.h"

#include "accounts/account_lookup.h"
#include "accounts/account_names.h"
#include "base/format.h"
#include "base/time_values.h"
#include "store/row_query.h"
#include "store/settings_registry.h"
#include "store/table.h"
#include "store/table_catalogue.h"

// Gives logins a web language that falls back to "en" and keeps a coarse last-use stamp on
// extension rows.
str get_system_web_language() {
    str language = read_setting("language_web");
    return str_is_empty(language) ? str("en") : language;
}

void update_lastcall(int account_id) {
    // The "id" cell, not the account id, is the row number in the extensions table.
    int32_t row = str_to_int(get(users, account_id, "id"));
    if (!is_extension(account_id) || !row_exists(extensions, row)) return;
    uint64_t now = time_ms_to_seconds(time_ms_now());
    uint64_t last = uint64_t(str_to_unsigned(get(extensions, row, "lastcall")));
    // A stamp of 1000 is replaced from second 4601 on, so frequent use does not write the row each
    // time.
    if (now > last + 3600)
        set_cell(extensions, row, "lastcall", str_from_unsigned(unsigned(now)), true, false);
}

