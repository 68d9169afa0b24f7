// Account notices of call control, and button list removal.
#include "calls/account_notices.h"

#include "accounts/account_lookup.h"
#include "base/time_values.h"
#include "calls/registrar_decisions.h"
#include "link/control/writers_registrar.h"
#include "store/row_query.h"
#include "store/table.h"
#include "store/table_catalogue.h"

void push_account_password(int account_id) {
    str password = get_account_setting(account_id, str("password"));
    time_ns now = time_ns_now();
    // The server half holds, for each registration, the password of the
    // account that made it: a watcher's subscription keeps its own.
    for (int32_t row : select_rows(registrations, str("fuser"), str_from_int(account_id)))
        if (is_registration_valid(row, now))
            ctrl_post_set_password(get(registrations, row, "callid"), password);
}

void delete_button_list(int button_list_id) {
    if (!row_exists(button_lists, button_list_id)) return;
    // An extension names its list by row id.
    for (int32_t row : select_rows(extensions, str("profile"), str_from_int(button_list_id)))
        set_cell(extensions, row, "profile", str_empty, true, false);
    delete_rows(buttons, str("profile"), str_from_int(button_list_id));
    delete_row(button_lists, button_list_id);
}
