// The unset answers of the account hooks.
#include "accounts/account_hooks.h"

#include "accounts/languages.h"

#include "accounts/form_session.h"
#include "store/settings_registry.h"
#include "store/table.h"
#include "store/table_catalogue.h"

namespace {

str same_number(int, const str& number) {
    return number;
}
void no_watch(int, int, bool) {}
void no_account_notice(int, const str&) {}
void no_id(int) {}
bool no_login(int) {
    return false;
}
void no_colines(int, str& coline_list, str& dialog_permission) {
    str_clear(coline_list);
    str_clear(dialog_permission);
}
void no_coline_update(int, const str&, const str&, form_session&) {}
int no_cell(int, const str&) {
    return 0;
}
bool dnd_flag(int account_id, int) {
    int row = str_to_int(get(users, account_id, "id"));
    return str_equals_cstr(get(users, account_id, "type"), "extensions") &&
           str_equals_cstr(get(extensions, row, "dnd"), "true");
}
void no_notify(int, int, const str&, const str&, const str&) {}
void no_registration_notice(int, int) {}
void no_feature_events(int, bool, bool, bool, bool, int) {}
void no_login_record(int, const str&, bool) {}
str flag_false(int) {
    return str_false;
}
void no_schedule(time_ms, int, const str&, const str&, int) {}
void no_unschedule(int, const str&, int) {}
time_ms no_time(const str&, const str&) {
    return 0;
}
bool empty_list_answer(int, int, const str&, bool empty_answer) {
    return empty_answer;
}
str no_translation(const str&, const str&, const str&) {
    return str_empty;
}
str zone_default(const str&, const str&, const str& fallback) {
    return fallback;
}
void no_macs(int, const str&, bool) {}
void no_status(int, bool) {}
void no_setting_notice(int, const str&, const str&) {}

}  // namespace

const account_hooks unset_account_hooks = {
    same_number,
    same_number,
    same_number,
    no_watch,
    no_account_notice,
    no_id,
    no_id,
    no_colines,
    no_coline_update,
    no_cell,
    dnd_flag,
    no_notify,
    no_id,
    no_id,
    no_registration_notice,
    no_registration_notice,
    no_feature_events,
    no_login,
    no_login,
    no_login_record,
    no_id,
    flag_false,
    no_schedule,
    no_unschedule,
    no_time,
    empty_list_answer,
    no_translation,
    same_number,
    no_id,
    zone_default,
    get_domain_web_language,
    no_macs,
    no_id,
    no_status,
    no_setting_notice,
    no_id,
    no_id,
    no_id,
};

account_hooks hooks = unset_account_hooks;

void reset_account_hooks() {
    hooks = unset_account_hooks;
}
