// Account creation, import and change, and address-book entries.
#include "web/actions/account_import.h"

#include <vector>

#include "accounts/account_create.h"
#include "accounts/account_lookup.h"
#include "accounts/account_names.h"
#include "accounts/account_settings.h"
#include "base/format.h"
#include "calls/call_routing.h"
#include "store/row_query.h"
#include "store/settings_registry.h"
#include "store/table.h"
#include "store/table_catalogue.h"
#include "store/table_loading.h"
#include "web/actions/account_parameters.h"
#include "web/actions/action_hooks.h"
#include "web/actions/form_post.h"
#include "web/actions/form_tests.h"
#include "web/actions/selected_rows.h"
#include "web/server/web_log.h"
#include "web/server/web_sessions.h"
#include "web/util/delimited.h"

namespace {

str variable(const http_session& s, const char* name) {
    auto it = s.session_variables.find(str(name));
    return it == s.session_variables.end() ? str_empty : it->second;
}

// The parts of the text between the separator characters; empty parts are
// dropped.
str_list split_names(const str& text, unsigned char separator) {
    str_list out;
    int n = str_length(text);
    for (int i = 0; i < n;) {
        while (i < n && str_char_at(text, i) == separator)
            i++;
        int start = i;
        while (i < n && str_char_at(text, i) != separator)
            i++;
        if (i > start) out.push_back(str_substr(text, start, i - start));
    }
    return out;
}

int create_account(http_session& session, const str_list& names, const str& type) {
    form_session f = account_form_session(session);
    int account = create_user(f, names, type);
    take_form_variables(session, f);
    return account;
}

bool has_column(const table& t, const str& name) {
    return column_index(t, name) != -1;
}

// The row of the table with that name in the domain (or shared by every
// domain, for a table with a "global" column): 0 when there is none; -1 when
// only another domain has one, which the caller must not take.
int32_t named_row_of_domain(const table& t, const str& name, int domain_id) {
    bool elsewhere = false;
    for (int32_t id : select_rows(t, str("name"), name)) {
        if (str_to_int(get(t, id, "domain")) == domain_id) return id;
        if (has_column(t, str("global")) && str_equals_cstr(get(t, id, "global"), "true"))
            return id;
        elsewhere = true;
    }
    return elsewhere ? -1 : 0;
}

struct csv_header {
    unsigned char separator = ';';
    std::vector<str> columns;
    int type_column = -1;
    int alias_column = -1;
};

csv_header read_header(str& text, bool trim) {
    csv_header h;
    h.separator = csv_detect_separator(text);
    str line = csv_next_line(text);
    while (!str_is_empty(line)) {
        str name = csv_next_field(line, h.separator);
        if (trim) name = str_trim(name, str(" \t\r\n"));
        if (str_equals_cstr(name, "type")) h.type_column = int(h.columns.size());
        if (str_equals_cstr(name, "alias")) h.alias_column = int(h.columns.size());
        h.columns.push_back(name);
    }
    return h;
}

std::vector<str> read_values(str& text, const csv_header& h) {
    str line = csv_next_line(text);
    std::vector<str> values;
    for (size_t i = 0; i < h.columns.size(); i++)
        values.push_back(csv_next_field(line, h.separator));
    return values;
}

bool is_fixed_column(const str& name) {
    return str_equals_cstr(name, "type") || str_equals_cstr(name, "alias") ||
           str_equals_cstr(name, "id") || str_equals_cstr(name, "domain");
}

// The ids that a line's dial plan and button profile names stand for, in
// the domain; false when one names a row of another domain only.
struct resolved_names {
    str dial_plan;
    str profile;
};

bool resolve_names(const csv_header& h, const std::vector<str>& values, const str& type,
                   int domain_id, resolved_names& out, const char*& refused) {
    for (size_t i = 0; i < h.columns.size(); i++) {
        bool plan = str_equals_cstr(h.columns[i], "dial_plan");
        bool profile = str_equals_cstr(h.columns[i], "profile") &&
                       str_equals_cstr(type, "extensions") && !has_column(users, h.columns[i]);
        if (!plan && !profile) continue;
        int32_t id = named_row_of_domain(plan ? dial_plan : button_lists, values[i], domain_id);
        if (id < 0) {
            refused =
                plan ? "the dial plan is of another domain" : "the profile is of another domain";
            return false;
        }
        (plan ? out.dial_plan : out.profile) = str_from_int(id);
    }
    return true;
}

void log_skipped_line(int domain_id, int line, const char* why) {
    web_log(domain_id, LOG_WEBSERVER, 4, "Account import line %d skipped: %S", line, why);
}

}  // namespace

int import_accounts_csv(const str& text, http_session& session) {
    str rest = text;
    csv_header h = read_header(rest, true);
    int domain_id = str_to_int(variable(session, "domain"));
    int created = 0;
    for (int line = 2; !str_is_empty(rest); line++) {
        std::vector<str> values = read_values(rest, h);
        str type = h.type_column >= 0 ? values[size_t(h.type_column)] : str_empty;
        str_list names =
            h.alias_column >= 0 ? split_names(values[size_t(h.alias_column)], ' ') : str_list();
        if (str_is_empty(type) || names.empty()) {
            bool blank = true;
            for (const str& v : values)
                blank = blank && str_is_empty(v);
            if (!blank) log_skipped_line(domain_id, line, "no type or no name");
            continue;
        }
        resolved_names ids;
        const char* refused = "";
        if (!resolve_names(h, values, type, domain_id, ids, refused)) {
            log_skipped_line(domain_id, line, refused);
            continue;
        }
        int account = create_account(session, names, type);
        if (account == 0) {
            log_skipped_line(domain_id, line, "the account was not created");
            continue;
        }
        created++;
        if (!is_table_name(type)) continue;
        table& typed = find_table(type);
        int32_t row = new_row(typed, true);
        bool extension = str_equals_cstr(type, "extensions");
        if (extension) set_cell(users, account, "epid", generate_epid(), false, false);
        set_cell(users, account, "id", str_from_int(row), true, true);
        for (size_t i = 0; i < h.columns.size(); i++) {
            const str& name = h.columns[i];
            const str& value = values[i];
            if (is_fixed_column(name)) continue;
            if (has_column(users, name)) {
                bool plan = str_equals_cstr(name, "dial_plan");
                set_cell(users, account, name, plan ? ids.dial_plan : value, true, true);
            } else if (has_column(typed, name)) {
                if (!extension)
                    set_cell(typed, row, name, value, true, true);
                else if (str_equals_cstr(name, "profile"))
                    set_cell(typed, row, name, ids.profile, true, true);
                else
                    set_account_setting(account, name, value);
            }
        }
    }
    return created;
}

void modify_accounts_csv(const str& text, http_session& session) {
    str rest = text;
    csv_header h = read_header(rest, false);
    int domain_id = str_to_int(variable(session, "domain"));
    for (int line = 2; !str_is_empty(rest); line++) {
        std::vector<str> values = read_values(rest, h);
        str type = h.type_column >= 0 ? values[size_t(h.type_column)] : str_empty;
        str_list names =
            h.alias_column >= 0 ? split_names(values[size_t(h.alias_column)], ' ') : str_list();
        if (str_is_empty(type) || names.empty() || domain_id == 0) continue;
        resolved_names ids;
        const char* refused = "";
        if (!resolve_names(h, values, type, domain_id, ids, refused)) {
            log_skipped_line(domain_id, line, refused);
            continue;
        }
        if (!is_table_name(type)) continue;
        table& typed = find_table(type);
        bool extension = str_equals_cstr(type, "extensions");
        for (const str& name : names) {
            int account = find_account(domain_id, name);
            if (account == 0) {
                str text_line = str_format("Account %s not found in domain %s for the update", name,
                                           get_domain_name(domain_id));
                log_add_message(LOG_APP, 5, 0, text_line, str_empty);
                if (log_enabled_domain(LOG_APP, 5, domain_id))
                    log_add_message(LOG_APP, 5, domain_id, text_line, str_empty);
                continue;
            }
            if (get(users, account, "type") != type) continue;
            int32_t row = str_to_int(get(users, account, "id"));
            for (size_t i = 0; i < h.columns.size(); i++) {
                const str& column = h.columns[i];
                if (is_fixed_column(column)) continue;
                str value = values[i];
                if (has_column(users, column)) {
                    if (str_equals_cstr(column, "dial_plan")) value = ids.dial_plan;
                    // The endpoint id stays unique, and the ANI needs its right.
                    if (change_account_parameter(session, str("users"), account, account, column,
                                                 value)) {
                        if (str_equals_cstr(column, "ani"))
                            web_log(domain_id, LOG_WEBSERVER, 3, "No permission to assign the ANI");
                        continue;
                    }
                    set_cell(users, account, column, value, true, true);
                } else if (has_column(typed, column) && row > 0) {
                    if (extension && str_equals_cstr(column, "profile")) value = ids.profile;
                    // Extension settings keep their side effects (a new
                    // password reaches the phones) and the rights on limits.
                    if (extension)
                        change_account_parameter(session, type, account, row, column, value);
                    else
                        set_cell(typed, row, column, value, true, true);
                }
            }
        }
    }
}

void add_accounts(http_connection& c, http_session& actor, const account_inputs& in) {
    http_session session;
    session.session_level = actor.session_level;
    session.session_variables[str("domain")] = str_from_int(c.domain_id);
    for (const char* v : {"ipadr", "login_name"})
        session.session_variables[str(v)] = variable(actor, v);
    if (str_equals_cstr(in.type, "extensions")) {
        str default_mac = str_equals_cstr(in.pnp, "temp")   ? str("?")
                          : str_equals_cstr(in.pnp, "perm") ? str("*")
                                                            : str_empty;
        str_list names = split_names(in.extension_names, '/');
        int account = names.empty() ? 0 : create_account(session, names, in.type);
        if (account != 0) {
            int32_t row = new_row(extensions, true);
            set_cell(users, account, "epid", generate_epid(), false, false);
            set_cell(users, account, "id", str_from_int(row), false, false);
            // The dial plan and the location must be the domain's own.
            int plan = str_to_int(in.dial_plan);
            bool plan_ok = str_is_empty(in.dial_plan) ||
                           (plan > 0 && row_exists(dial_plan, plan) &&
                            (str_to_int(get(dial_plan, plan, "domain")) == c.domain_id ||
                             str_equals_cstr(get(dial_plan, plan, "global"), "true")));
            int location = str_to_int(in.location);
            bool location_ok = location > 0 && row_exists(locations, location) &&
                               str_to_int(get(locations, location, "domain")) == c.domain_id;
            if (!plan_ok)
                web_log(c.domain_id, LOG_WEBSERVER, 4, "Dial plan %s is not of domain %d",
                        in.dial_plan, c.domain_id);
            set_cell(users, account, "dial_plan", plan_ok ? in.dial_plan : str_empty, false, false);
            set_cell(users, account, "location", location_ok ? in.location : str_empty, true, true);
            set_account_setting(account, str("first_name"), in.first_name);
            set_account_setting(account, str("display_name"), in.last_name);
            set_account_setting(account, str("password"), in.password);
            set_account_setting(account, str("web_pass"), in.web_pass);
            set_account_setting(account, str("mb_pin"), in.mb_pin);
            set_account_setting(account, str("cell_dis"), in.cell);
            set_account_setting(account, str("email_address"), in.email);
            set_account_setting(account, str("mac"), str_is_empty(in.mac) ? default_mac : in.mac);
            if (c.domain_id != 0 &&
                !str_equals_cstr(get(domains, c.domain_id, "welcome_email"), "false"))
                send_welcome_email(account);
            if (str_length(in.mac) >= 12 &&
                str_equals_cstr(read_setting("pnp_open_on_creation"), "true")) {
                int minutes = str_to_int(read_setting("pnp_duration"));
                open_account_pnp(account, minutes < 1 ? 10 : minutes, session);
            }
        }
    } else if (str_is_empty(in.type)) {
        if (!str_is_empty(in.import_text)) import_accounts_csv(in.import_text, session);
    } else if (str_equals_cstr(in.type, "modify")) {
        if (!str_is_empty(in.change_text)) modify_accounts_csv(in.change_text, session);
    } else {
        for (const str& field : split_names(in.account_names, ' ')) {
            int account = create_account(session, split_names(field, '/'), in.type);
            if (account == 0 || !is_table_name(in.type)) continue;
            table& typed = find_table(in.type);
            int32_t row = new_row(typed, true);
            set_cell(users, account, "id", str_from_int(row), true, true);
            if (!str_equals_cstr(in.type, "colines")) continue;
            // A CO-line takes a trunk of the domain or one shared by all.
            auto it = c.request_arguments.find(str("trunk"));
            int trunk = it == c.request_arguments.end() ? 0 : str_to_int(it->second);
            bool trunk_ok = trunk > 0 && row_exists(trunks, trunk) &&
                            (str_to_int(get(trunks, trunk, "domain")) == c.domain_id ||
                             str_equals_cstr(get(trunks, trunk, "global"), "true"));
            if (trunk_ok) set_cell(typed, row, "trunk", str_from_int(trunk), true, true);
        }
    }
    on_data_changed();
}

void save_adrbook_entry(http_connection& c, int domain_id, bool shared, const str& entry_id,
                        const str& number, const str& mobile, const str& first, const str& name,
                        const str& type, const str& cmc, const str& comment, const str& speed) {
    str owner;
    if (!shared) {
        auto it = session_map.find(c.session_id);
        if (it != session_map.end()) owner = variable(it->second, "id");
        // A personal entry needs its owner.
        if (str_to_int(owner) <= 0) return;
    }
    int32_t row = str_to_int(entry_id);
    if (row != 0) {
        if (row < 0 || !row_exists(adrbook, row) ||
            str_to_int(get(adrbook, row, "domain")) != domain_id ||
            (!shared && get(adrbook, row, "user") != owner))
            return;
    } else {
        row = new_row(adrbook, false);
        if (row <= 0) return;
        set_cell(adrbook, row, "domain", str_from_int(domain_id), false, false);
        if (!shared) set_cell(adrbook, row, "user", owner, false, false);
    }
    set_cell(adrbook, row, "display_number", number, false, false);
    set_cell(adrbook, row, "number", normalize_phone_number(domain_id, number), false, false);
    set_cell(adrbook, row, "display_mopbile", mobile, false, false);
    set_cell(adrbook, row, "mobile", normalize_phone_number(domain_id, mobile), false, false);
    set_cell(adrbook, row, "first", first, false, false);
    set_cell(adrbook, row, "name", name, false, false);
    set_cell(adrbook, row, "type", type, false, false);
    set_cell(adrbook, row, "cmc", cmc, false, false);
    set_cell(adrbook, row, "comment", comment, false, false);
    str domain_text = str_from_int(domain_id);
    if (shared) {
        set_cell(adrbook, row, "speed", speed, true, true);
        clear_speed_dial_duplicates(domain_text, row, speed);
    } else {
        bool refused = claim_personal_speed_dial(domain_text, owner, row, speed);
        set_cell(adrbook, row, "speed", refused ? str_empty : speed, true, true);
    }
    on_data_changed();
}
