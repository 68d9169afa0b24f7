// System settings and administrator lists from the settings page.
#include "web/actions/admin_settings.h"

#include <map>
#include <set>

#include "accounts/password_rules.h"
#include "base/format.h"
#include "base/log.h"
#include "crypto/md5.h"
#include "store/row_query.h"
#include "store/settings_catalogue.h"
#include "store/settings_registry.h"
#include "store/table.h"
#include "store/table_catalogue.h"
#include "web/actions/form_tests.h"
#include "web/server/web_hooks.h"
#include "web/server/web_sessions.h"

namespace {

// Stores the settings page and the administrator lists from submitted names and values. The
// settings pass writes field by field, with extra conditions for login names and passwords, hands
// the same fields to the administrator pass when asked, and saves the registry once at the end.
// The administrator pass gathers the form into a map and then brings the table in line with it.
str field(const str_map& fields, const str& name) {
    auto it = fields.find(name);
    return it == fields.end() ? str_empty : it->second;
}

str trimmed(const str& text) {
    return str_trim(text, str(" \t\r\n"));
}

struct admin_entry {
    str password;  // empty: keep the stored one
    str email;
    str phone;
};

}  // namespace

void save_system_settings_form(const str_map& fields, http_session& session) {
    // Only this level may change pw_user and pw_pass or reach the administrator list from here;
    // for other sessions those fields are skipped without an error.
    bool built_in = session.session_level == level_administrator;
    for (auto& [name, value] : fields) {
        int slot = find_setting(name);
        // A name with no setting behind it gives a slot at or past setting_slots and is passed
        // over, so other form fields may be mixed in. slot_random is not written from the form.
        if (slot >= setting_slots || slot == slot_random) continue;
        str setting = get_setting_name(slot);
        if (str_equals_cstr(setting, "pw_user")) {
            if (built_in && !str_is_empty(value)) ctrl_write_registry(slot, value, false);
        } else if (str_equals_cstr(setting, "pw_pass")) {
            // The built-in administrator always keeps a password.
            if (!built_in || str_is_empty(value) || !is_password_strong(value)) continue;
            // The registry gets the MD5 hash, so the strength test has to run before this on the
            // typed text.
            ctrl_write_registry(slot, md5_hex(value), false);
            auto ip = session.session_variables.find(str("ip"));
            str from = ip == session.session_variables.end() ? str_empty : ip->second;
            str line = str_format("Admininistrator password changed from %s", from);
            log_add_message(LOG_APP, 0, 0, line, str_empty);
            report_syslog_event(line);
        } else if (str_equals_cstr(setting, "provpass") || str_equals_cstr(setting, "provpass2") ||
                   str_equals_cstr(setting, "provpass3")) {
            // An empty field keeps the stored value, whereas the plain settings below are
            // overwritten even with an empty one.
            if (!str_is_empty(value)) ctrl_write_registry(slot, value, false);
        } else {
            ctrl_write_registry(slot, value, false);
        }
    }
    // Without the save_admin test, a form that carries no administrator fields would count as an
    // empty list, and save_admins_form would delete the system's administrators.
    if (built_in && fields.find(str("save_admin")) != fields.end()) save_admins_form(fields, 0);
    ctrl_save_registry();
    on_data_changed();
}

void save_admins_form(const str_map& fields, int domain_id) {
    str domain = domain_id == 0 ? str_empty : str_from_int(domain_id);
    std::map<str, admin_entry, str_less_fn> entries;
    // Counts up until a number is missing: with admin_name0, admin_name1 and admin_name3 sent, the
    // last is not read. A field that is present but blank only skips its own number.
    for (int n = 0; fields.find(str_format("admin_name%d", n)) != fields.end(); n++) {
        str name = trimmed(field(fields, str_format("admin_name%d", n)));
        if (str_is_empty(name)) continue;
        admin_entry e{trimmed(field(fields, str_format("admin_pass%d", n))),
                      trimmed(field(fields, str_format("admin_email%d", n))),
                      trimmed(field(fields, str_format("admin_phone%d", n)))};
        bool stored = find_row(admins, str("name"), name, str("domain"), domain) != 0;
        // An empty password means keep the old one, which a new administrator does not have.
        if (str_is_empty(e.password) && !stored) continue;
        // When a name is sent twice, the later line replaces the earlier one.
        entries[name] = e;
    }
    // New and changed rows first, so that a failure never leaves the list
    // without its administrators; the rows left out go afterwards.
    std::set<int32_t> kept;
    for (auto& [name, e] : entries) {
        int32_t row = find_row(admins, str("name"), name, str("domain"), domain);
        if (row == 0) {
            row = new_row(admins, true);
            if (row <= 0) continue;
            set_cell(admins, row, "domain", domain, false, false);
            set_cell(admins, row, "name", name, false, false);
        }
        set_cell(admins, row, "email", e.email, false, false);
        set_cell(admins, row, "phone", e.phone, false, false);
        if (!str_is_empty(e.password)) set_cell(admins, row, "password", e.password, false, false);
        // Written again even for an existing row, so that each row ends with a write that passes
        // true for both flags.
        set_cell(admins, row, "domain", domain, true, true);
        kept.insert(row);
    }
    for (int32_t row : select_all_rows(admins))
        if (get(admins, row, "domain") == domain && kept.count(row) == 0) delete_row(admins, row);
}
