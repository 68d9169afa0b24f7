// Phone reboot and resync, and account disable and enable, from the web.
#include "accounts/account_actions.h"

#include "accounts/account_hooks.h"
#include "accounts/account_lookup.h"
#include "accounts/account_settings.h"
#include "accounts/domain_log_levels.h"
#include "accounts/registrations.h"
#include "base/log.h"
#include "store/row_query.h"
#include "store/table.h"
#include "store/table_catalogue.h"

namespace {

void log_action(const char* format, int account_id) {
    str text = str_format(format, account_id);
    log_with_domain(LOG_GENERAL, 1, get_account_domain(account_id), text);
}

void set_disabled(int account_id, const char* format, const str& value) {
    if (account_id <= 0 || !row_exists(users, account_id)) return;
    log_action(format, account_id);
    set_cell(users, account_id, "disabled", value, true, false);
}

}  // namespace

void reboot_account_phones(int account_id) {
    if (!is_extension(account_id)) return;
    log_action("Reboot accounts initiated from the web interface on user id %d", account_id);
    hooks.send_account_notify(account_id, 0, str("check-sync;reboot=true"), str_empty, str_empty);
}

void resync_account_phones(int account_id) {
    if (!is_extension(account_id)) return;
    log_action("Resync accounts initiated from the web interface on user id %d", account_id);
    send_check_sync(account_id, false);
}

void disable_account(int account_id) {
    set_disabled(account_id, "Disable user initiated from the web interface on user id %d",
                 str_true);
    if (!is_extension(account_id)) return;
    delete_registrations_where(str("tuser"), str_from_int(account_id));
    delete_registrations_where(str("fuser"), str_from_int(account_id));
}

void enable_account(int account_id) {
    set_disabled(account_id, "Enable user initiated from the web interface on user id %d",
                 str_false);
}
