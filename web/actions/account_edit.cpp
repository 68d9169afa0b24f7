// Saving the account settings page, bulk updates, creation and outbound
// numbers.
#include "web/actions/account_edit.h"

#include <cstring>
#include <set>

#include "accounts/account_create.h"
#include "accounts/account_lookup.h"
#include "accounts/account_names.h"
#include "accounts/account_settings.h"
#include "accounts/change_log.h"
#include "accounts/pages/account_range.h"
#include "base/files.h"
#include "base/format.h"
#include "base/random.h"
#include "calls/call_presence.h"
#include "calls/number_forms.h"
#include "link/control/writers_media.h"
#include "services/conference_keys.h"
#include "services/mailbox_files.h"
#include "store/row_files.h"
#include "store/row_query.h"
#include "store/table.h"
#include "store/table_catalogue.h"
#include "store/table_loading.h"
#include "web/actions/account_import.h"
#include "web/actions/account_parameters.h"
#include "web/actions/action_hooks.h"
#include "web/actions/form_post.h"
#include "web/actions/form_tests.h"
#include "web/server/web_log.h"
#include "web/server/web_sessions.h"

namespace {

// What a user may change of the own account: the personal settings, and
// the passwords and PIN.
const char* const user_settings[] = {
    "first_name",
    "display_name",
    "position",
    "picture",
    "cell_dis",
    "no_vpa",
    "cell_time",
    "cell_night",
    "cell_hunt",
    "cell_acd",
    "cell_conn",
    "cell_c2d",
    "cell_never",
    "cell_always",
    "hours_mon",
    "hours_tue",
    "hours_wed",
    "hours_thu",
    "hours_fri",
    "hours_sat",
    "hours_sun",
    "hours_holiday",
    "tz",
    "lang_web",
    "lang_audio",
    "melody",
    "moh",
    "adrbook_pref",
    "include_local",
    "lync_username",
    "lync_authname",
    "presence",
    "dialog_subscribe",
    "pickups",
    "orbits",
    "block_cid",
    "cw",
    "wakeup",
    "cfa",
    "cfa_times",
    "cfb",
    "cfb_times",
    "cfn",
    "cfn_timeout",
    "cfn_times",
    "cfd",
    "anonymous",
    "cfr",
    "dnd",
    "email_address",
    "email_vmail",
    "vmail_option",
    "email_missed",
    "email_mb_full",
    "email_all",
    "email_status",
    "email_black_call",
    "wakeup_fail_email",
    "mb_enable",
    "mb_timeout",
    "mb_size",
    "name_use",
    "mailbox_access",
    "mwi",
    "cell_mwi",
    "mailbox_escape",
    "mailbox_group",
    "mb_play_env",
    "mb_offer_cell",
    "actsync_username",
    "actsync_address",
    "actsync_cert",
    "actsync_calendar",
    "actsync_room",
    "actsync_timer",
    "carddav_email",
    "crm_username",
    "crm_address",
    "view_settings",
    "profile",
    "web_pass",
    "password",
    "mb_pin",
};

// Columns that tie a row to its account and domain: never from a form.
bool is_binding_column(const str& column) {
    for (const char* c : {"domain", "id", "type", "alias", "disabled"})
        if (str_equals_cstr(column, c)) return true;
    return false;
}

str argument(const form_action& a, const str& name) {
    auto it = a.args.find(name);
    return it == a.args.end() ? str_empty : it->second;
}

bool has_column(const table& t, const str& name) {
    return column_index(t, name) != -1;
}

// A file name part from a form: no folder steps.
bool is_plain_name_part(const str& part) {
    return str_find(part, str("/")) < 0 && str_find(part, str("\\")) < 0 &&
           str_find(part, str("..")) < 0;
}

void log_no_ani(const form_action& a) {
    web_log(a.domain, LOG_WEBSERVER, 3, "No permission to assign the ANI");
}

void save_wav_uploads(form_action& a, table& typed, int32_t typed_id) {
    str hint = a.arg("wav_hint");
    for (int i = 0;; i++) {
        str entry = str_field_set(hint, i, str(" "));
        if (str_is_empty(entry)) break;
        str field = str_field(entry, 0, ':'), column = str_field(entry, 1, ':');
        str prefix = str_field(entry, 2, ':');
        if (!is_plain_name_part(prefix)) continue;
        str path = str_format("recordings/%s%d.wav", prefix, a.account);
        auto it = a.args.find(field);
        if (!has_column(typed, column) || it == a.args.end()) continue;
        if (!is_valid_wav_file(it->second)) continue;
        ctrl_post_delete_file(path, true);
        if (!write_file(it->second, path)) continue;
        set_cell(typed, typed_id, column, path, false, true);
    }
}

// The extension's own files by their field names ("personal" and a
// number, "name", "ringback") and the greeting choice ("greeting"); data
// that is no 8 kHz mono PCM or GSM WAV changes nothing.
void save_extension_files(form_action& a) {
    for (auto& [name, given] : a.args) {
        bool personal = str_equals_cstr(str_left(name, 8), "personal") &&
                        str_is_number(str_from(name, 8));
        if (personal || str_equals_cstr(name, "name") || str_equals_cstr(name, "ringback") ||
            str_equals_cstr(name, "greeting"))
            upload_extension_wav(a.account, name, given);
    }
}

void save_picture(form_action& a, table& typed, int32_t typed_id) {
    str hint = a.arg("image_hint");
    if (str_is_empty(hint)) return;
    str field = str_field(hint, 0, ':'), column = str_field(hint, 1, ':');
    str prefix = str_field(hint, 2, ':');
    auto it = a.args.find(field);
    if (!has_column(typed, column) || it == a.args.end() || str_is_empty(it->second)) return;
    str extension = a.arg("file_ext");
    if (str_is_empty(extension)) extension = str(".bmp");
    if (!is_plain_name_part(prefix) || !is_plain_name_part(extension)) return;
    str name = str_format("/%s%d%s", prefix, a.account, extension);
    if (!write_file(it->second, str("recordings") + name)) return;
    set_cell(typed, typed_id, column, str("http://{x-pre-http}/images") + name, false, true);
}

// "table:column:variable": a column of a row that a session variable names;
// only the account's own users and typed rows, never their binding columns.
void save_related_column(form_action& a, const str& name, const str& value, const str& type,
                         int32_t typed_id) {
    str table_name = str_field(name, 0, ':'), column = str_field(name, 1, ':');
    str variable = str_field(name, 2, ':');
    if (!is_table_name(table_name) || is_binding_column(column)) return;
    table& t = find_table(table_name);
    if (!has_column(t, column)) return;
    auto v = a.session.session_variables.find(variable);
    int32_t row = v == a.session.session_variables.end() ? 0 : str_to_int(v->second);
    // Without a row the account's own: its users row or its typed row.
    if (row == 0) row = str_equals_cstr(table_name, "users") ? a.account : typed_id;
    bool own_row = (table_name == type && row == typed_id) ||
                   (str_equals_cstr(table_name, "users") && row == a.account);
    if (!own_row) {
        log_refused_action(a, "editaccount", "names a row of another account");
        return;
    }
    if (change_account_parameter(a.session, table_name, a.account, row, column, value)) {
        if (str_equals_cstr(column, "ani")) log_no_ani(a);
        return;
    }
    set_cell(t, row, column, value, true, true);
}

// A room without PINs that unmutes only when a moderator enters stays muted
// for ever: the rule is not stored and the refusal is logged.
bool refuses_room_rule(form_action& a, table& typed, int32_t typed_id) {
    auto value = [&](const char* column) {
        auto it = a.args.find(str(column));
        return it != a.args.end() ? it->second : get(typed, typed_id, column);
    };
    if (!room_cannot_unmute(value("type"), value("pin"), value("upin"), value("mod_enter")))
        return false;
    log_refused_action(a, "editaccount",
                       "asks a room without PINs to unmute when a moderator enters");
    return true;
}

}  // namespace

bool is_user_setting(const char* column) {
    for (const char* c : user_settings)
        if (strcmp(c, column) == 0) return true;
    return false;
}

void save_account_form(form_action& a) {
    if (a.account < 1 || str_to_int(get(users, a.account, "domain")) != a.domain) {
        on_data_changed();
        return;
    }
    str type = get(users, a.account, "type");
    int32_t typed_id = str_to_int(get(users, a.account, "id"));
    if (!is_table_name(type) || typed_id == 0) {
        on_data_changed();
        return;
    }
    table& typed = find_table(type);
    bool administrator = may_administer_connection_domain(a.c);
    str alias_field = str_field(a.arg("alias_hint"), 0, ':');
    if (!str_is_empty(alias_field) && administrator) {
        str names_text = argument(a, alias_field);
        if (names_text != get_account_alias_display(a.account, false)) {
            str_list names;
            for (int i = 0;; i++) {
                str name = str_field_set(names_text, i, str(" "));
                if (str_is_empty(name)) break;
                names.push_back(name);
            }
            if (!names.empty()) {
                form_session f = account_form_session(a.session);
                create_user(f, names, type);
                take_form_variables(a.session, f);
            }
        }
    }
    str check = a.arg("check_hint");
    str off = str_field_set(check, 0, str(" "));
    for (int i = 1; !str_is_empty(check); i++) {
        str field = str_field_set(check, i, str(" "));
        if (str_is_empty(field)) break;
        if (a.args.find(field) == a.args.end()) a.args[field] = off;
    }
    save_wav_uploads(a, typed, typed_id);
    save_picture(a, typed, typed_id);
    bool extension = str_equals_cstr(type, "extensions");
    if (extension) save_extension_files(a);
    bool refuse_unmute = str_equals_cstr(type, "conferences") && administrator &&
                         refuses_room_rule(a, typed, typed_id);
    for (auto& [name, given] : a.args) {
        if (str_find(name, str(":")) >= 0) {
            if (administrator) save_related_column(a, name, given, type, typed_id);
            continue;
        }
        if (!has_column(typed, name) || is_binding_column(name)) continue;
        // Below the domain's administrators only the personal settings.
        str column_text(name);
        std::string column(str_data(column_text), size_t(str_length(column_text)));
        if (!administrator && !is_user_setting(column.c_str())) continue;
        if (refuse_unmute && str_equals_cstr(name, "mod_enter")) continue;
        str value = given;
        bool secret = str_equals_cstr(name, "password") || str_equals_cstr(name, "web_pass") ||
                      str_equals_cstr(name, "mb_pin");
        if (extension && secret && str_equals_cstr(value, "*"))
            value = str_equals_cstr(name, "mb_pin") ? make_random_digits() : make_random_password();
        if (change_account_parameter(a.session, type, a.account, typed_id, name, value)) {
            if (str_equals_cstr(name, "ani")) log_no_ani(a);
            continue;
        }
        set_cell(typed, typed_id, name, value, false, true);
    }
    write_row(typed, typed_id, true);
    if (str_equals_cstr(a.arg("update_hint"), "true")) update_presence(a.account, 0);
    on_data_changed();
}

void bulk_update_accounts(form_action& a) {
    str table_name = a.arg("tbls"), column = a.arg("col_names"), value = a.arg("val");
    str range = a.arg("range_value");
    if (a.domain == 0) {
        log_format(LOG_WEBSERVER, 5, "Bulk update: domain index is not set");
        return;
    }
    if (!is_table_name(table_name)) {
        log_format(LOG_WEBSERVER, 5, "Bulk update: table %s does not exist", table_name);
        return;
    }
    if (is_binding_column(column)) return;
    std::set<int> accounts;
    select_accounts_by_range(accounts, range, a.domain, table_name);
    if (accounts.empty()) {
        log_format(LOG_WEBSERVER, 5, "Bulk update: no account(s) found in table %s for %s",
                   table_name, range);
        return;
    }
    table& t = find_table(table_name);
    form_session f = account_form_session(a.session);
    for (int account : accounts) {
        if (str_equals_cstr(table_name, "extensions")) {
            str shown = is_encrypted(extensions, column) ? str("**********") : value;
            log_extension_change(account, f, str_format("Set parameter %s to %s", column, shown));
            set_account_setting(account, column, value);
            continue;
        }
        int32_t row = str_to_int(get(users, account, "id"));
        if (row != 0 && has_column(t, column)) set_cell(t, row, column, value, true, true);
    }
    on_data_changed();
}

void add_accounts_form(form_action& a) {
    if (!may_act_on_accounts(a.c) || !may_administer_connection_domain(a.c)) {
        log_refused_action(a, "addacc", "needs the account right");
        return;
    }
    account_inputs in;
    in.extension_names = a.arg("account_ext");
    in.account_names = a.arg("account");
    in.type = a.arg("type");
    in.first_name = a.arg("first_name");
    in.last_name = a.arg("last_name");
    in.password = a.arg("password");
    in.web_pass = a.arg("web_pass");
    if (str_is_empty(in.password)) in.password = make_random_password();
    if (str_is_empty(in.web_pass)) in.web_pass = make_random_password();
    in.mb_pin = a.arg("mb_pin");
    in.cell = a.arg("cell");
    in.email = a.arg("email");
    in.mac = a.arg("mac");
    in.pnp = a.arg("pnp");
    in.dial_plan = a.arg("dialplan");
    in.location = a.arg("location");
    in.import_text = a.arg("csv");
    in.change_text = a.arg("csv1");
    add_accounts(a.c, a.session, in);
}

void add_outbound_numbers(form_action& a) {
    if (!may_act_on_own_rows(a.c)) {
        log_refused_action(a, "addob", "needs the own-rows right");
        return;
    }
    int account = str_to_int(a.arg("user"));
    if (a.session.session_level > level_admin) {
        if (account <= 0 || get_account_domain(account) != a.domain) return;
        if (a.session.session_level == level_user && account != a.account) return;
    }
    if (account <= 0 || !row_exists(users, account)) return;
    str user = str_from_int(account);
    for (int i = 0;; i++) {
        str number = str_field_set(a.arg("number"), i, str(" "));
        if (str_is_empty(number)) break;
        str global = to_global_number(a.domain, number);
        if (find_row(outbounds, str("user"), user, str("number"), global) != 0) {
            web_log(a.domain, LOG_WEBSERVER, 6,
                    "The number %s already exists under outbound table for %s", global,
                    get_account_name_addr(account, str_empty));
            continue;
        }
        int32_t row = new_row(outbounds, true);
        if (row <= 0) continue;
        set_cell(outbounds, row, "number", global, true, true);
        set_cell(outbounds, row, "user", user, true, true);
    }
    on_data_changed();
}
