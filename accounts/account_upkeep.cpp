// Account deletion, extension reset and clean-up, and mailbox emptying.
#include "accounts/account_upkeep.h"

#include "accounts/account_hooks.h"
#include "accounts/account_lookup.h"
#include "accounts/account_settings.h"
#include "accounts/change_log.h"
#include "accounts/domain_log_levels.h"
#include "accounts/form_session.h"
#include "accounts/owned_files.h"
#include "accounts/registrations.h"
#include "base/log.h"
#include "base/text_utils.h"
#include "store/row_query.h"
#include "store/table.h"
#include "store/table_catalogue.h"
#include "store/table_loading.h"

namespace {

// The prompt files that typed rows name, removed with the account.
const struct {
    const char* type;
    const char* columns;
} prompt_columns[] = {
    {"attendants", "wavfile wf1 wf2 wf3 wf4 wf5"},
    {"ivrnodes", "wavfile"},
    {"acds",
     "wavfile0 wavfile1 wavfile2 wavfile3 wavfile4 wavfile5 wavfile6 wavfile7 wavfile8 "
     "wavfile9"},
};

void remove_greetings(int account_id) {
    remove_owned_file(recorded_name_path(account_id), recordings_folder, true);
    str keys = get_account_setting(account_id, str("personal_greetings"));
    for (const str& key : split_to_list(keys, ' '))
        remove_owned_file(personal_greeting_path(account_id, key), recordings_folder, true);
}

// Deletes the account's messages rows; a file goes with the last row that
// names it.
void remove_messages(int account_id) {
    for (int32_t message : select_rows(messages, str("user"), str_from_int(account_id))) {
        str file = get(messages, message, "filename");
        delete_row(messages, message);
        if (!str_is_empty(file) && find_row(messages, str("filename"), file) == 0)
            remove_owned_file(file, recordings_folder, true);
    }
}

void delete_typed_row(int account_id, const str& type) {
    int row = str_to_int(get(users, account_id, "id"));
    bool known = false;
    for (const char* t : account_types)
        known |= str_equals_cstr(type, t);
    if (!known || row <= 0) return;
    if (str_equals_cstr(type, "extensions")) remove_greetings(account_id);
    for (const auto& p : prompt_columns)
        if (str_equals_cstr(type, p.type)) {
            table& typed = find_table(type);
            for (const str& column : split_to_list(str(p.columns), ' '))
                remove_owned_file(get(typed, row, column), recordings_folder, true);
        }
    if (str_equals_cstr(type, "conferences"))
        for (int32_t s : select_rows(schedules, str("id"), str_from_int(account_id)))
            hooks.delete_conference_schedule(s);
    delete_row(find_table(type), row);
}

void empty_extension(int account_id, const form_session& session, bool keep, bool cleanup) {
    if (!is_extension(account_id)) return;
    int row = get_extension_id(account_id);
    str account = str_from_int(account_id);
    str password = get(extensions, row, "password");
    str web_pass = get(extensions, row, "web_pass");
    str pin = get(extensions, row, "mb_pin");
    str mac = get(extensions, row, "mac");
    str profile = get(extensions, row, "profile");
    remove_greetings(account_id);
    remove_messages(account_id);
    if (!cleanup) delete_rows(cdre, str("u"), account);
    delete_rows(adrbook, str("user"), account);
    if (cleanup) {
        int32_t list = find_row(button_lists, str("user"), account, str("name"), str_empty);
        if (list != 0) {
            delete_rows(buttons, str("profile"), str_from_int(list));
            delete_row(button_lists, list);
        }
    }
    if (row_exists(extensions, row)) clear_row(extensions, row);
    hooks.forget_activesync_account(account_id);
    hooks.drop_contact_connectors(account_id);
    if (keep) {
        set_account_setting(account_id, str("password"), password);
        set_account_setting(account_id, str("web_pass"), web_pass);
        set_account_setting(account_id, str("mb_pin"), pin);
        set_account_setting(account_id, str("mac"), mac);
        if (!cleanup) set_account_setting(account_id, str("profile"), profile);
        set_account_setting(account_id, str("name_use"), str_false);
    }
    log_extension_change(account_id, session,
                         str(cleanup ? "Cleanup extension" : "Reset extension"));
}

}  // namespace

str recorded_name_path(int account_id) {
    return str_format("recordings/name%d.wav", account_id);
}

str personal_greeting_path(int account_id, const str& key) {
    return str_format("recordings/personal%d-%s.wav", account_id, key);
}

void delete_account(int account_id) {
    if (account_id <= 0 || !row_exists(users, account_id)) return;
    int domain_id = get_account_domain(account_id);
    str account = str_from_int(account_id);
    delete_registrations_where(str("tuser"), account);
    delete_registrations_where(str("fuser"), account);
    delete_rows(regidx, str("user"), account);
    for (int32_t list : select_rows(button_lists, str("user"), account))
        hooks.delete_button_list(list);
    delete_rows(login, str("e"), account);
    delete_rows(login, str("g"), account);
    if (is_extension(account_id)) hooks.deregister_account_macs(account_id);
    delete_rows(macs, str("user"), account);
    delete_rows(adrbook, str("user"), account);
    delete_rows(webpages, str("user"), account);
    delete_rows(cells, str("user"), account);
    delete_rows(extlog, str("u"), account);
    delete_typed_row(account_id, get(users, account_id, "type"));
    remove_messages(account_id);
    delete_row(users, account_id);
    delete_rows(user_alias, str("user"), account);
    hooks.forget_activesync_account(account_id);
    hooks.drop_contact_connectors(account_id);
    hooks.update_button_users(domain_id);
    log_with_domain(LOG_CONFIG, 1, domain_id, str_format("Deleted user with id %d", account_id));
}

void reset_extension(int account_id, const form_session& session, bool keep) {
    empty_extension(account_id, session, keep, false);
}

void cleanup_extension(int account_id, const form_session& session, bool keep) {
    empty_extension(account_id, session, keep, true);
}

void delete_account_messages(int account_id) {
    for (int32_t message : select_rows(messages, str("user"), str_from_int(account_id)))
        hooks.erase_message(message);
    hooks.update_mwi_state(account_id);
}
