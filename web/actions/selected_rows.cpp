// Selected-row actions of the list pages.
#include "web/actions/selected_rows.h"

#include <vector>

#include "accounts/account_actions.h"
#include "accounts/account_hooks.h"
#include "accounts/account_lookup.h"
#include "accounts/account_names.h"
#include "accounts/account_settings.h"
#include "accounts/account_upkeep.h"
#include "accounts/change_log.h"
#include "accounts/domain_removal.h"
#include "accounts/secure_credentials.h"
#include "base/files.h"
#include "base/time_text.h"
#include "base/time_values.h"
#include "store/row_query.h"
#include "store/settings_registry.h"
#include "store/table.h"
#include "store/table_catalogue.h"
#include "web/actions/action_hooks.h"
#include "web/actions/form_post.h"
#include "web/actions/form_tests.h"
#include "web/server/web_log.h"
#include "web/server/web_sessions.h"

namespace {

str argument(const str_map& args, const char* name) {
    auto it = args.find(str(name));
    return it == args.end() ? str_empty : it->second;
}

// The blank-separated items of one argument.
std::vector<str> listed(const str_map& args, const char* name) {
    std::vector<str> out;
    str value = argument(args, name);
    int n = str_length(value);
    for (int i = 0; i < n;) {
        while (i < n && str_char_at(value, i) == ' ')
            i++;
        int start = i;
        while (i < n && str_char_at(value, i) != ' ')
            i++;
        if (i > start) out.push_back(str_substr(value, start, i - start));
    }
    return out;
}

std::vector<int> listed_ids(const str_map& args, const char* name) {
    std::vector<int> out;
    for (const str& item : listed(args, name))
        out.push_back(str_to_int(item));
    return out;
}

// The argument-name form: every argument whose name carries a row id.
std::vector<int> named_ids(const str_map& args) {
    std::vector<int> out;
    for (auto& a : args) {
        int id = selected_row_id(a.first);
        if (id != 0) out.push_back(id);
    }
    return out;
}

// The accounts of the names by their alias rows, disabled ones included.
std::vector<int> accounts_by_alias(int domain_id, const str_map& args) {
    std::vector<int> out;
    for (const str& name : listed(args, "accounts")) {
        int32_t alias =
            find_row(user_alias, str("domain"), str_from_int(domain_id), str("name"), name);
        if (alias > 0) out.push_back(str_to_int(get(user_alias, alias, "user")));
    }
    return out;
}

// The enabled accounts of the names; an unknown or disabled one is left out.
std::vector<int> found_accounts(int domain_id, const str_map& args) {
    std::vector<int> out;
    for (const str& name : listed(args, "accounts")) {
        int account = find_account(domain_id, name);
        if (account != 0) out.push_back(account);
    }
    return out;
}

bool trunk_of_domain(int trunk, int domain_id) {
    return trunk > 0 && row_exists(trunks, trunk) &&
           str_to_int(get(trunks, trunk, "domain")) == domain_id;
}

void set_trunks_disabled(int domain_id, const str_map& args, const char* value) {
    for (int trunk : listed_ids(args, "trunk"))
        if (trunk_of_domain(trunk, domain_id))
            set_cell(trunks, trunk, "dis", str(value), true, true);
    on_data_changed();
}

std::vector<int> adrbook_selection(const str_map& args) {
    if (args.find(str("adrbook")) != args.end()) return listed_ids(args, "adrbook");
    return named_ids(args);
}

// An extension setting with its change-log line first.
void change_extensions(int domain_id, http_session& session, const str_map& args, const char* text,
                       const char* column, const char* value) {
    form_session f = account_form_session(session);
    for (int account : found_accounts(domain_id, args)) {
        if (!is_extension(account)) continue;
        log_extension_change(account, f, str(text));
        set_account_setting(account, str(column), str(value));
    }
    on_data_changed();
}

void set_selected_adrbook_visible(int domain_id, const str_map& args, bool visible) {
    for (int account : found_accounts(domain_id, args))
        if (row_exists(users, account))
            set_cell(users, account, "visible", str(visible ? "true" : "false"), true, true);
    on_data_changed();
}

void open_selected_pnp(int domain_id, http_session& session, const str_map& args) {
    int minutes = str_to_int(read_setting("pnp_duration"));
    if (minutes <= 0) minutes = 10;
    for (const str& name : listed(args, "accounts"))
        open_account_pnp(find_account(domain_id, name), minutes, session);
    on_data_changed();
}

void resync_selected_accounts(int domain_id, const str_map& args) {
    for (int account : found_accounts(domain_id, args))
        if (is_extension(account)) resync_account_phones(account);
}

void each_extension(int domain_id, const str_map& args, void (*act)(int account)) {
    for (int account : found_accounts(domain_id, args))
        if (is_extension(account)) act(account);
    on_data_changed();
}

void each_extension_with_session(int domain_id, http_session& session, const str_map& args,
                                 void (*act)(int account, const form_session& f)) {
    form_session f = account_form_session(session);
    for (int account : found_accounts(domain_id, args))
        if (is_extension(account)) act(account, f);
    on_data_changed();
}

void change_outbounds(const str_map& args, int account_id, bool reset) {
    if (account_id == 0) {
        log_format(LOG_WEBSERVER, 5,
                   reset ? "Error: Trying to reset outbound, User not found"
                         : "Error: Trying to delete outbound, User not found");
        return;
    }
    for (int id : named_ids(args)) {
        if (!row_exists(outbounds, id) || str_to_int(get(outbounds, id, "user")) != account_id)
            continue;
        if (reset)
            set_cell(outbounds, id, "status", str_empty, true, true);
        else
            delete_row(outbounds, id);
    }
    on_data_changed();
}

}  // namespace

int selected_row_id(const str& argument_name) {
    int n = str_length(argument_name);
    int i = 0;
    while (i < n && str_char_at(argument_name, i) != '_')
        i++;
    while (i < n && str_char_at(argument_name, i) == '_')
        i++;
    if (i >= n) return 0;
    return str_to_int(str_from(argument_name, i));
}

void selected_rows_action(int domain_id, const str& kind, const str& word, const str_map& args) {
    int action = str_equals_cstr(word, "delete_selected")    ? 0
                 : str_equals_cstr(word, "enable_selected")  ? 1
                 : str_equals_cstr(word, "disable_selected") ? 2
                                                             : -1;
    if (action < 0) return;
    str domain_text = str_from_int(domain_id);
    if (str_equals_cstr(kind, "accounts")) {
        if (action == 0) delete_selected_accounts(domain_id, args);
        if (action == 1) enable_selected_accounts(domain_id, args);
        if (action == 2) disable_selected_accounts(domain_id, args);
    } else if (str_equals_cstr(kind, "trunks")) {
        if (action == 0) delete_selected_trunks(domain_id, args);
        if (action == 1) enable_selected_trunks(domain_id, args);
        if (action == 2) disable_selected_trunks(domain_id, args);
    } else if (str_equals_cstr(kind, "adrbooks")) {
        if (action == 0) delete_selected_adrbook(args, domain_text);
        if (action == 1) set_selected_adrbook_type(args, domain_text, str("white"));
        if (action == 2) set_selected_adrbook_type(args, domain_text, str("black"));
    } else if (str_equals_cstr(kind, "dialplans")) {
        if (action == 0) delete_selected_dialplans(args, domain_text);
    }
}

void account_action(http_connection& c, int domain_id, const str& word) {
    const str_map& args = c.request_arguments;
    http_session& s = get_session(c.session_id);
    struct setting_row {
        const char* word;
        const char* text;
        const char* column;
        const char* value;
    };
    static const setting_row setting_rows[] = {
        {"remove_cellphone", "Remove cell phone", "cell_dis", ""},
        {"remove_email", "Remove email address", "email_address", ""},
        {"remove_mac", "Remove MAC", "mac", ""},
        {"reset_dnd", "Reset DND", "dnd", "false"},
        {"turnoff_vpa", "Turn VPA off", "no_vpa", "true"},
        {"intercom_all", "Enable intercom to all", "picom", "*"},
    };
    if (str_equals_cstr(word, "reboot_selected")) return reboot_selected_accounts(domain_id, args);
    if (str_equals_cstr(word, "open_pnp")) return open_selected_pnp(domain_id, s, args);
    if (str_equals_cstr(word, "resync_selected")) return resync_selected_accounts(domain_id, args);
    for (const setting_row& r : setting_rows) {
        if (!str_equals_cstr(word, r.word)) continue;
        // The order of the account action table puts "clear_reg" after
        // these three and before "reset_dnd"; no word is shared, so the
        // order does not change what runs.
        return change_extensions(domain_id, s, args, r.text, r.column, r.value);
    }
    if (str_equals_cstr(word, "clear_reg")) return clear_selected_registrations(domain_id, args);
    if (str_equals_cstr(word, "adrbook_on"))
        return set_selected_adrbook_visible(domain_id, args, true);
    if (str_equals_cstr(word, "adrbook_off"))
        return set_selected_adrbook_visible(domain_id, args, false);
    if (str_equals_cstr(word, "secure_extension"))
        return each_extension_with_session(domain_id, s, args, secure_account_credentials);
    if (str_equals_cstr(word, "welcome_email"))
        return each_extension(domain_id, args, [](int account) { send_welcome_email(account); });
    if (str_equals_cstr(word, "cleanup_ext"))
        return each_extension_with_session(
            domain_id, s, args,
            [](int account, const form_session& f) { cleanup_extension(account, f, true); });
    if (str_equals_cstr(word, "delete_vmail"))
        return each_extension(domain_id, args, delete_account_messages);
}

void delete_selected_accounts(int domain_id, const str_map& args) {
    for (int account : accounts_by_alias(domain_id, args))
        delete_account_aliases(account);
}

void reboot_selected_accounts(int domain_id, const str_map& args) {
    for (int account : found_accounts(domain_id, args))
        if (is_extension(account)) reboot_account_phones(account);
}

void disable_selected_accounts(int domain_id, const str_map& args) {
    for (int account : accounts_by_alias(domain_id, args))
        disable_account(account);
    on_data_changed();
}

void enable_selected_accounts(int domain_id, const str_map& args) {
    for (int account : accounts_by_alias(domain_id, args))
        enable_account(account);
    on_data_changed();
}

void delete_selected_trunks(int domain_id, const str_map& args) {
    for (int trunk : listed_ids(args, "trunk")) {
        if (!trunk_of_domain(trunk, domain_id)) continue;
        form_session none;
        hooks.update_colines(trunk, str_empty, str_empty, none);
        delete_rows(dial_plan_entry, str("trunk"), str_from_int(trunk));
        delete_row(trunks, trunk);
    }
    on_data_changed();
}

void disable_selected_trunks(int domain_id, const str_map& args) {
    set_trunks_disabled(domain_id, args, "true");
}

void enable_selected_trunks(int domain_id, const str_map& args) {
    set_trunks_disabled(domain_id, args, "false");
}

void delete_selected_adrbook(const str_map& args, const str& domain_text) {
    for (int id : adrbook_selection(args))
        if (id > 0 && row_exists(adrbook, id) && get(adrbook, id, "domain") == domain_text)
            delete_row(adrbook, id);
    on_data_changed();
}

void set_selected_adrbook_type(const str_map& args, const str& domain_text, const str& type) {
    for (int id : adrbook_selection(args))
        if (id > 0 && row_exists(adrbook, id) && get(adrbook, id, "domain") == domain_text)
            set_cell(adrbook, id, "type", type, true, true);
    on_data_changed();
}

void clear_selected_registrations(int domain_id, const str_map& args) {
    for (int account : found_accounts(domain_id, args))
        clear_account_registrations(account);
    on_data_changed();
}

void remove_selected_cellphone(int domain_id, http_session& session, const str_map& args) {
    change_extensions(domain_id, session, args, "Remove cell phone", "cell_dis", "");
}

void remove_selected_email(int domain_id, http_session& session, const str_map& args) {
    change_extensions(domain_id, session, args, "Remove email address", "email_address", "");
}

void remove_selected_mac(int domain_id, http_session& session, const str_map& args) {
    change_extensions(domain_id, session, args, "Remove MAC", "mac", "");
}

void delete_selected_messages(const str_map& args, const str&, int account_id) {
    for (int id : listed_ids(args, "delete"))
        if (id > 0 && row_exists(messages, id) &&
            str_to_int(get(messages, id, "user")) == account_id)
            hooks.erase_message(id);
    hooks.update_mwi_state(account_id);
    on_data_changed();
}

void delete_selected_recordings(const str_map& args, const str& domain_text, int account_id,
                                bool domain_admin) {
    for (int id : listed_ids(args, "playfile")) {
        if (id <= 0 || !row_exists(recs, id) || get(recs, id, "d") != domain_text) continue;
        int a = str_to_int(get(recs, id, "a"));
        bool allowed = domain_admin || account_id == str_to_int(get(recs, id, "e")) ||
                       account_id == a ||
                       (is_extension(account_id) &&
                        hooks.has_permission(account_id, a, str("playrec"), false));
        if (!allowed) continue;
        remove_file(get(recs, id, "f"), true);
        delete_row(recs, id);
    }
    on_data_changed();
}

void delete_selected_outbounds(const str_map& args, const str&, int account_id) {
    change_outbounds(args, account_id, false);
}

void reset_selected_outbounds(const str_map& args, const str&, int account_id) {
    change_outbounds(args, account_id, true);
}

void delete_selected_dialplans(const str_map& args, const str& domain_text) {
    for (int id : named_ids(args))
        if (row_exists(dial_plan, id) && get(dial_plan, id, "domain") == domain_text)
            delete_dial_plan(id);
    on_data_changed();
}

void delete_selected_domains(const str_map& args) {
    if (args.find(str("domains")) != args.end()) {
        for (int domain : listed_ids(args, "domains"))
            if (domain > 0) delete_domain_data(domain);
    } else {
        for (int alias : named_ids(args))
            delete_domain_alias(alias);
    }
    on_data_changed();
}

void open_account_pnp(int account_id, int minutes, http_session& session) {
    if (account_id == 0 || !is_extension(account_id)) return;
    time_ns until = time_ns_now() + time_ns(minutes) * 60 * 1000000000LL;
    log_extension_change(account_id, account_form_session(session), str("Open for plug and play"));
    set_account_setting(account_id, str("pnp_open"), time_ns_to_hex(until));
    if (str_is_empty(get_account_setting(account_id, str("mac"))))
        set_account_setting(account_id, str("mac"), str("*"));
}
