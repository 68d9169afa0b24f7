// The extension change log with its pruning of entries older than a week.
#include "accounts/change_log.h"

#include "accounts/form_session.h"
#include "base/time_text.h"
#include "store/row_query.h"
#include "store/table.h"
#include "store/table_catalogue.h"

void prune_extension_log(int account_id, time_ms now) {
    time_ms limit = now - 604800ull * 1000;
    str account = str_from_int(account_id);
    for (;;) {
        int32_t row = find_row(extlog, str("u"), account);
        if (row == 0) return;
        if (time_ms_parse(get(extlog, row, "t")) >= limit) return;
        delete_row(extlog, row);
    }
}

void log_extension_change(int account_id, const str& ipadr, const str& login_name,
                          const str& text) {
    time_ms now = time_ms_now();
    prune_extension_log(account_id, now);
    int32_t row = new_row(extlog, false);
    if (row == 0) return;
    set_cell(extlog, row, "u", str_from_int(account_id), false, true);
    set_cell(extlog, row, "t", time_ms_format(now), false, true);
    set_cell(extlog, row, "a", ipadr, false, true);
    set_cell(extlog, row, "w", login_name, false, true);
    set_cell(extlog, row, "m", text, true, true);
}

void log_extension_change(int account_id, const form_session& session, const str& text) {
    log_extension_change(account_id, session_variable(session, "ipadr"),
                         session_variable(session, "login_name"), text);
}
