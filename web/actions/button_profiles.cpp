// Button profiles: saving, choosing and re-resolving keys.
#include "web/actions/button_profiles.h"

#include "accounts/account_lookup.h"
#include "accounts/account_settings.h"
#include "accounts/change_log.h"
#include "base/format.h"
#include "calls/account_notices.h"
#include "calls/registrar_decisions.h"
#include "calls/registration_list.h"
#include "services/service_notices.h"
#include "store/row_query.h"
#include "store/table.h"
#include "store/table_catalogue.h"
#include "web/actions/form_post.h"
#include "web/server/web_log.h"
#include "web/server/web_sessions.h"
#include "web/util/delimited.h"

namespace {

str variable(const http_session& s, const char* name) {
    auto it = s.session_variables.find(str(name));
    return it == s.session_variables.end() ? str_empty : it->second;
}

str field(const str_map& fields, const str& name) {
    auto it = fields.find(name);
    return it == fields.end() ? str_empty : it->second;
}

// The account a key watches: a log-in key its profile's owner, any other
// the account its parameter names ("0" for none).
str resolve_button_user(int profile, int domain_id, const str& type, const str& parameter) {
    if (str_equals_cstr(type, "login")) return get(button_lists, profile, "user");
    return str_from_int(find_account(domain_id, parameter));
}

void set_registration_buttons(int account_id, const str& profile) {
    for (int32_t r : get_valid_registrations(account_id, str_empty))
        set_cell(registrations, r, "buttons", profile, true, true);
}

void store_button(int32_t row, int profile, const str& number, const str& type,
                  const str& parameter, const str& label, const str& prefix, const str& user) {
    set_cell(buttons, row, "number", number, false, false);
    set_cell(buttons, row, "type", type, false, false);
    set_cell(buttons, row, "parameter", parameter, false, false);
    set_cell(buttons, row, "label", label, false, false);
    set_cell(buttons, row, "prefix", prefix, false, false);
    set_cell(buttons, row, "line", parameter, false, false);
    set_cell(buttons, row, "user", user, false, false);
    set_cell(buttons, row, "profile", str_from_int(profile), true, true);
}

void replace_from_csv(int profile, int domain_id, const str& csv) {
    delete_rows(buttons, str("profile"), str_from_int(profile));
    str text = csv;
    while (!str_is_empty(text)) {
        str line = csv_next_line(text);
        str number = csv_next_field(line, ';'), type = csv_next_field(line, ';');
        str parameter = csv_next_field(line, ';'), label = csv_next_field(line, ';');
        str prefix = csv_next_field(line, ';');
        if (str_is_empty(number) || str_is_empty(type)) continue;
        int32_t row = new_row(buttons, true);
        if (row <= 0) continue;
        store_button(row, profile, number, type, parameter, label, prefix,
                     resolve_button_user(profile, domain_id, type, parameter));
    }
}

bool is_key_field(const str& name) {
    int n = str_length(name);
    if (n < 2 || str_char_at(name, 0) != 'a') return false;
    int i = str_char_at(name, 1) == '-' ? 2 : 1;
    if (i >= n) return false;
    for (; i < n; i++)
        if (str_char_at(name, i) < '0' || str_char_at(name, i) > '9') return false;
    return true;
}

void update_key_by_key(int profile, int domain_id, bool user_mode, const str_map& fields) {
    for (auto& [name, number] : fields) {
        if (!is_key_field(name)) continue;
        str j = str_from(name, 1);
        str type = field(fields, str("b") + j), parameter = field(fields, str("c") + j);
        str label = field(fields, str("l") + j), prefix = field(fields, str("p") + j);
        str user = resolve_button_user(profile, domain_id, type, parameter);
        int32_t id = str_to_int(j);
        bool existing = id != 0;
        if (existing && user_mode && row_exists(buttons, id) &&
            str_to_int(get(buttons, id, "profile")) != profile)
            existing = false;
        if (existing) {
            if (!row_exists(buttons, id) || str_to_int(get(buttons, id, "profile")) != profile) {
                web_log(domain_id, LOG_WEBSERVER, 5, "Invalid button reference");
                continue;
            }
            if (str_is_empty(number))
                delete_row(buttons, id);
            else
                store_button(id, profile, number, type, parameter, label, prefix, user);
            continue;
        }
        if (str_is_empty(number)) continue;
        int32_t row = new_row(buttons, true);
        if (row > 0) store_button(row, profile, number, type, parameter, label, prefix, user);
    }
}

void log_profile_change(http_session& session, int account) {
    log_extension_change(account, account_form_session(session), str("Change button profile"));
}

}  // namespace

void save_button_profile(http_session& session, const str_map& fields) {
    bool user_mode =
        session.session_level == level_user || str_equals_cstr(field(fields, str("mode")), "user");
    str session_domain = variable(session, "domain");
    int domain_id = str_to_int(session_domain);
    int account = str_to_int(variable(session, "id"));
    int profile = 0;
    if (user_mode) {
        if (account == 0) return;
        profile = find_row(button_lists, str("user"), str_from_int(account));
        if (profile == 0) {
            profile = new_row(button_lists, true);
            if (profile <= 0) return;
            set_cell(button_lists, profile, "domain", session_domain, false, false);
            set_cell(button_lists, profile, "user", str_from_int(account), true, true);
        }
        log_profile_change(session, account);
        set_account_setting(account, str("profile"), str_from_int(profile));
        set_registration_buttons(account, str_from_int(profile));
    } else {
        profile = str_to_int(field(fields, str("button")));
    }
    str profile_domain = profile > 0 && row_exists(button_lists, profile)
                             ? get(button_lists, profile, "domain")
                             : str_empty;
    if (str_is_empty(profile_domain) || str_to_int(profile_domain) != domain_id) {
        web_log(domain_id, LOG_WEBSERVER, 2,
                "Could not save buttons because it affects another domain. Button domain %s, "
                "logged in domain %s",
                profile_domain, session_domain);
        return;
    }
    str name = field(fields, str("name"));
    if (!str_is_empty(name)) set_cell(button_lists, profile, "name", name, true, true);
    str csv = field(fields, str("csv"));
    if (!str_is_empty(csv))
        replace_from_csv(profile, domain_id, csv);
    else
        update_key_by_key(profile, domain_id, user_mode, fields);
    if (user_mode) {
        notify_buttons_changed(account);
        return;
    }
    for (int32_t ext : select_rows(extensions, str("profile"), str_from_int(profile))) {
        int32_t owner =
            find_row(users, str("type"), str("extensions"), str("id"), str_from_int(ext));
        if (owner != 0) notify_buttons_changed(owner);
    }
}

void choose_button_profile(http_session& session, const str_map& fields) {
    int account = str_to_int(variable(session, "id"));
    int domain_id = get_account_domain(account);
    if (account == 0 || domain_id != str_to_int(variable(session, "domain"))) return;
    str chosen = field(fields, str("profile"));
    int chosen_id = str_to_int(chosen);
    int personal = find_row(button_lists, str("user"), str_from_int(account));
    if (chosen_id != 0 && chosen_id == personal) return;
    if (chosen_id != 0 && (!row_exists(button_lists, chosen_id) ||
                           str_to_int(get(button_lists, chosen_id, "domain")) != domain_id))
        return;
    if (personal != 0) delete_button_list(personal);
    log_profile_change(session, account);
    set_account_setting(account, str("profile"), chosen);
    set_registration_buttons(account, chosen);
    notify_buttons_changed(account);
}

void update_button_users(int domain_id) {
    for (int32_t profile : select_rows(button_lists, str("domain"), str_from_int(domain_id))) {
        for (int32_t b : select_rows(buttons, str("profile"), str_from_int(profile))) {
            str parameter = get(buttons, b, "parameter");
            if (str_is_empty(parameter)) continue;
            set_cell(buttons, b, "user",
                     resolve_button_user(profile, domain_id, get(buttons, b, "type"), parameter),
                     true, true);
        }
    }
}

void notify_buttons_changed(int account_id) {
    for (int32_t r : get_valid_registrations(account_id, str_empty)) {
        if (registrar_hooks.send_button_list) registrar_hooks.send_button_list(r);
        send_account_notify(account_id, r, str("check-sync;reboot=false"), str_empty, str_empty);
    }
}
