// Service redirection from a phone: the night service of an auto
// attendant, hunt group or agent group switched on with a destination, by
// putting the always-set flag "#t" and the destination in front of its
// flag and night lists.
#include "accounts/account_lookup.h"
#include "calls/call_log.h"
#include "services/starcode_handler.h"
#include "services/starcode_permissions.h"
#include "store/table.h"
#include "store/table_catalogue.h"
#include "store/table_loading.h"

namespace {

// Switches the night service of accounts on, over or off by editing two lists of the account's row
// together: "#t" leads the flag list and the destination leads the night list. Setting puts one
// entry in front of both, clearing takes one off both, and a new destination replaces the first
// night entry, so what stood behind is kept. The function for a whole domain runs the single one
// for its accounts.
const str blanks(" \t\r\n");

str rest_after_first(const str& list) {
    str trimmed = str_trim(list, blanks);
    int blank = str_find(trimmed, str(" "));
    return blank < 0 ? str() : str_trim(str_from(trimmed, blank + 1), blanks);
}

bool redirected(const str& flags) {
    return str_equals_nocase_cstr(str_field(str_trim(flags, blanks), 0, ' '), "#t");
}

}  // namespace

int set_service_redirection(int domain, int actor, int account, const str& table_name,
                            const str& flag_column, const str& night_column,
                            const str& destination) {
    if (!has_permission(actor, account, str("predir"), false)) return 0;
    table& t = find_table(table_name);
    int32_t row = str_to_int(get(users, account, "id"));
    if (row <= 0 || !row_exists(t, row)) return 0;
    str flags = get(t, row, flag_column), night = get(t, row, night_column);
    str user = get_account_user(account), name = get_domain_name(domain);
    if (str_is_empty(destination)) {
        // Nothing to clear still counts as done. Stripping here would cost the night list a first
        // entry that no redirection put there.
        if (!redirected(flags)) return 1;
        call_log(domain, LOG_APP, 6, "Clearing redirection for %s in domain %s", user, name);
        set_cell(t, row, flag_column, rest_after_first(flags), false, false);
        set_cell(t, row, night_column, rest_after_first(night), true, true);
    } else if (!redirected(flags)) {
        call_log(domain, LOG_APP, 6, "Setting redirection for %s in domain %s to %s", user, name,
                 destination);
        // Flags "x" and night list "80 81" with destination 55 become "#t x" and "55 80 81";
        // clearing restores both. The first cell is set without writing, and the second call
        // writes the row with both changes.
        set_cell(t, row, flag_column, str_trim(str("#t ") + flags, blanks), false, false);
        set_cell(t, row, night_column, str_trim(destination + str(" ") + night, blanks), true,
                 true);
    } else {
        call_log(domain, LOG_APP, 6, "Changing redirection for %s in domain %s to %s", user, name,
                 destination);
        set_cell(t, row, night_column,
                 str_trim(destination + str(" ") + rest_after_first(night), blanks), true, true);
    }
    return 1;
}

int set_service_redirection_all(int actor, int domain, const str& table_name,
                                const str& flag_column, const str& night_column,
                                const str& destination) {
    int count = 0;
    // The table name serves both as the account type selected and as the table edited. Refused
    // accounts add 0; those without anything to clear add 1.
    for (int account :
         select_active_accounts2(str("domain"), str_from_int(domain), str("type"), table_name))
        count += set_service_redirection(domain, actor, account, table_name, flag_column,
                                         night_column, destination);
    return count;
}
