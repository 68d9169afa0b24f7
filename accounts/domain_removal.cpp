// Alias, dial plan and domain deletion.
#include "accounts/domain_removal.h"

#include "accounts/account_hooks.h"
#include "accounts/account_lookup.h"
#include "accounts/account_names.h"
#include "accounts/account_upkeep.h"
#include "accounts/domain_log_levels.h"
#include "accounts/owned_files.h"
#include "accounts/registrations.h"
#include "base/log.h"
#include "link/control/writers_system.h"
#include "store/row_query.h"
#include "store/table.h"
#include "store/table_catalogue.h"

namespace {

// A music-on-hold file: a name without a folder lies in audio_moh/; one with
// a folder must lie in audio_moh/ or recordings/. Kept while another source
// names the same file.
void remove_moh_file(int32_t row, const str& file) {
    if (str_is_empty(file)) return;
    for (int32_t other : select_rows(mohs, str("file"), file))
        if (other != row) return;
    str path = str_contains_char(file, '/') ? file : str(moh_folder) + file;
    remove_owned_file(
        path, is_path_inside(path, recordings_folder) ? recordings_folder : moh_folder, false);
}

}  // namespace

void delete_account_alias(int alias_id) {
    if (!row_exists(user_alias, alias_id)) return;
    int account = str_to_int(get(user_alias, alias_id, "user"));
    int primary = str_to_int(get(users, account, "alias"));
    int domain_id = get_account_domain(account);
    log_with_domain(LOG_CONFIG, 1, domain_id,
                    str_format("Deleting user with alias %s", get_account_address(account)));
    delete_row(user_alias, alias_id);
    if (primary == alias_id && row_exists(users, account)) {
        int32_t next = first_where(user_alias, str("user"), str_from_int(account));
        if (next != 0) {
            set_cell(users, account, "alias", str_from_int(next), false, false);
            set_cell(users, account, "domain", get(user_alias, next, "domain"), true, false);
        } else {
            delete_account(account);
        }
    }
    hooks.update_button_users(domain_id);
}

void delete_account_aliases(int account_id) {
    for (int32_t alias : select_rows(user_alias, str("user"), str_from_int(account_id)))
        delete_account_alias(alias);
}

void delete_dial_plan(int dial_plan_id) {
    delete_rows(dial_plan_entry, str("id"), str_from_int(dial_plan_id));
    delete_row(dial_plan, dial_plan_id);
}

void delete_dial_plan_entry(int entry_id) {
    delete_row(dial_plan_entry, entry_id);
}

void delete_domain_data(int domain_id) {
    if (domain_id <= 0) return;
    str domain = str_from_int(domain_id);
    for (int32_t alias : select_rows(user_alias, str("domain"), domain))
        delete_account_alias(alias);
    // Accounts whose names lie elsewhere (rows of an old layout) go too.
    for (int32_t account : select_rows(users, str("domain"), domain))
        delete_account(account);
    for (int32_t plan : select_rows(dial_plan, str("domain"), domain))
        delete_dial_plan(plan);
    row_id_set domain_trunks = select_rows(trunks, str("domain"), domain);
    for (int32_t t : domain_trunks)
        ctrl_post_delete_trunk(str_from_int(t));
    for (int32_t t : domain_trunks)
        delete_row(trunks, t);
    delete_registrations_where(str("domain"), domain);
    delete_rows(adrbook, str("domain"), domain);
    for (int32_t admin = first(admins); admin; admin = next_row(admins, admin))
        if (str_equals(get(admins, admin, "domain"), domain)) delete_row(admins, admin);
    for (int32_t moh = first(mohs); moh; moh = next_row(mohs, moh)) {
        if (!str_equals(get(mohs, moh, "domain"), domain)) continue;
        if (str_equals_cstr(get(mohs, moh, "type"), "file"))
            remove_moh_file(moh, get(mohs, moh, "file"));
        delete_row(mohs, moh);
    }
    for (int32_t file = first(audiofiles); file; file = next_row(audiofiles, file)) {
        if (!str_equals(get(audiofiles, file, "domain"), domain)) continue;
        str name = get(audiofiles, file, "name");
        remove_owned_file(name, is_path_inside(name, moh_folder) ? moh_folder : recordings_folder,
                          false);
        delete_row(audiofiles, file);
    }
    for (int32_t list : select_rows(button_lists, str("domain"), domain))
        hooks.delete_button_list(list);
    delete_rows(images, str("domain"), domain);
    for (int32_t page = first(webpages); page; page = next_row(webpages, page))
        if (str_equals(get(webpages, page, "domain"), domain)) delete_row(webpages, page);
    delete_row(domains, domain_id);
    delete_rows(domain_alias, str("domain"), domain);
    ctrl_post_replicate_domains();
}

void delete_domain_alias(int alias_id) {
    if (!row_exists(domain_alias, alias_id)) return;
    int domain_id = str_to_int(get(domain_alias, alias_id, "domain"));
    str name = get(domain_alias, alias_id, "name");
    str domain_name = get(domains, domain_id, "name");
    delete_row(domain_alias, alias_id);
    if (str_equals(domain_name, name)) {
        int32_t next = first_where(domain_alias, str("domain"), str_from_int(domain_id));
        if (next != 0) {
            set_cell(domains, domain_id, "name", get(domain_alias, next, "name"), true, false);
        } else {
            log_with_domain(LOG_WEBSERVER, 2, domain_id,
                            str("Deleting last alias, removing all domain data"));
            delete_domain_data(domain_id);
        }
    }
    ctrl_post_replicate_domains();
}
