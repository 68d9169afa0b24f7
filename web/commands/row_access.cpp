// Which table rows a page may read for its session.
#include "web/commands/row_access.h"

#include "accounts/account_lookup.h"
#include "store/row_query.h"
#include "store/table.h"
#include "store/table_catalogue.h"
#include "store/table_loading.h"
#include "web/pages/ssi_frame.h"

namespace {

// Decides row access by working out who owns a row and comparing that owner with the session.
// owner_of reduces a row to an account and a domain, and may_read_row tests the pair: an
// administrator passes at once, level 2 needs the same domain, level 3 needs its own account and
// domain. may_read_session_cell first turns a cell reference into a table and row, then asks
// may_read_row.
bool is_account_table(const str& name) {
    for (const char* type : account_types)
        if (str_equals_cstr(name, type)) return true;
    return false;
}

// The account a row belongs to (0 for none) and its domain.
void owner_of(const str& table_name, int32_t row, int& account, int& domain) {
    // Both results start at 0, so a row with no owner columns ends with no owner and matches
    // neither a domain nor a user session.
    account = 0;
    domain = 0;
    if (str_equals_cstr(table_name, "users")) {
        account = row;
    } else if (is_account_table(table_name)) {
        // The row number here belongs to the account type's own table. The account is the users
        // row whose id and type both match, since the id alone repeats between types.
        account = find_row(users, str("id"), str_from_int(row), str("type"), table_name);
    } else {
        table& t = find_table(table_name);
        if (column_index(t, "user") >= 0) account = str_to_int(get(t, row, "user"));
        if (column_index(t, "domain") >= 0) domain = str_to_int(get(t, row, "domain"));
    }
    // A domain stored in the row itself wins; the account's domain only fills the gap.
    if (account != 0 && domain == 0) domain = get_account_domain(account);
}

}  // namespace

bool may_access_domain_of(const ssi_call& call, int domain_id) {
    if (call.is_admin()) return true;
    // The test for 0 keeps a connection without a domain from matching rows without one.
    return call.level == 2 && domain_id != 0 && domain_id == call.c.domain_id;
}

bool may_read_row(const ssi_call& call, const str& table_name, int32_t row) {
    if (call.is_admin()) return true;
    int account, domain;
    owner_of(table_name, row, account, domain);
    bool allowed = call.level == 2 ? may_access_domain_of(call, domain)
                                   : call.level == 3 && account != 0 &&
                                         account == call.c.account_id && domain == call.c.domain_id;
    if (!allowed)
        ssi_log(call, 4, "Row %d of %s is not for this session, page %s", row, table_name,
                call.page);
    return allowed;
}

bool may_read_session_cell(const ssi_call& call, const str& cell_spec) {
    str table_name = str_field(cell_spec, 0, ':');
    str name = str_field(cell_spec, 2, ':');
    if (!str_is_empty(name)) {
        int32_t row = str_to_int(call.lookup(name));
        if (row <= 0 || !is_table_name(table_name)) return true;  // reads nothing
        return may_read_row(call, table_name, row);
    }
    int account = str_to_int(call.lookup(str("id")));
    if (account == 0) return true;
    return may_read_row(call, str("users"), account);
}
