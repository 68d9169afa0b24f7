// Domain, trunk and list administration actions.
#include "web/actions/domain_admin.h"

#include "accounts/account_hooks.h"
#include "accounts/account_lookup.h"
#include "accounts/domain_removal.h"
#include "accounts/renormalize.h"
#include "base/format.h"
#include "base/log_memory.h"
#include "base/mutex.h"
#include "calls/account_notices.h"
#include "calls/billing/rate_sheets.h"
#include "calls/billing/rating.h"
#include "link/control/writers_system.h"
#include "net/black_white.h"
#include "net/ip_address.h"
#include "store/row_files.h"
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

// Columns of a domain that only the system's administrators set; "name"
// changes only with the domain's names as a whole.
bool is_system_column(const str& column, bool administrator) {
    if (str_equals_cstr(column, "name")) return true;
    for (const char* c : {"max_accounts", "max_extensions", "max_calls", "max_regs"})
        if (str_equals_cstr(column, c)) return true;
    if (administrator) return false;
    if (str_equals_cstr(str_left(column, 4), "max_") ||
        str_equals_cstr(str_left(column, 8), "billing_"))
        return true;
    for (const char* c : {"parm1", "parm2", "parm3", "visible"})
        if (str_equals_cstr(column, c)) return true;
    return false;
}

bool of_domain(const table& t, int32_t row, int domain) {
    return row > 0 && row_exists(t, row) && str_to_int(get(t, row, "domain")) == domain;
}

void delete_trunk_rows(form_action& a, int trunk) {
    form_session f = account_form_session(a.session);
    hooks.update_colines(trunk, str_empty, str_empty, f);
    delete_rows(dial_plan_entry, str("trunk"), str_from_int(trunk));
    delete_row(trunks, trunk);
}

}  // namespace

void save_domain_form(form_action& a) {
    bool administrator = a.session.session_level <= level_admin;
    bool changed = false, renumber = false;
    int d = a.domain;
    if (d <= 0 || !row_exists(domains, d)) return;
    for (auto& [name, value] : a.args) {
        str column = str_find(name, str(":")) >= 0 ? str_field(name, 1, ':') : name;
        if (str_equals_cstr(name, "ani")) {
            if (column_index(domains, name) != -1 &&
                (administrator || str_equals_cstr(read_setting("ani_dom_admin"), "true"))) {
                set_cell(domains, d, name, value, false, true);
                changed = true;
            }
            continue;
        }
        if (str_is_empty(column) || column_index(domains, column) == -1) continue;
        if (is_system_column(column, administrator)) continue;
        if (str_equals_cstr(column, "country_code") && get(domains, d, "country_code") != value)
            renumber = true;
        set_cell(domains, d, column, value, false, true);
        changed = true;
    }
    if (changed) write_row(domains, d, true);
    if (renumber) renormalize_domain_numbers(d, true);
    on_data_changed();
}

void go_to_domain(form_action& a) {
    str value = a.arg("gotodomain");
    int domain = str_to_int(value);
    if (!(domain > 0 && str_equals(str_from_int(domain), value) && row_exists(domains, domain)))
        domain = find_domain(value);
    if (domain <= 0 || !row_exists(domains, domain)) return;
    a.session.session_variables[str("domain")] = str_from_int(domain);
    a.session.session_variables[str("id")] = str_empty;
    a.c.domain_id = domain;
    a.c.account_id = 0;
}

void open_domain(form_action& a) {
    int domain = str_to_int(a.arg("domainedit"));
    a.session.session_variables[str("domain")] = str_from_int(domain);
    a.c.domain_id = domain;
    a.c.account_id = 0;
    str primary = get(domains, domain, "name");
    str others;
    for (int32_t alias : select_rows(domain_alias, str("domain"), str_from_int(domain))) {
        str name = get(domain_alias, alias, "name");
        if (name == primary) continue;
        if (!str_is_empty(others)) str_append_char(others, ' ');
        str_append(others, name);
    }
    a.session.session_variables[str("primary_name")] = primary;
    a.session.session_variables[str("alias_name")] = others;
    on_data_changed();
}

void delete_domain_alias_form(form_action& a) {
    str value = a.arg("domaindel");
    int alias =
        str_is_number(value) ? str_to_int(value) : find_row(domain_alias, str("name"), value);
    if (alias > 0) delete_domain_alias(alias);
    on_data_changed();
}

void clear_memory_log(form_action& a) {
    int domain = str_to_int(a.arg("clearlog"));
    mutex_lock(log_mutex, "clear_memory_log", 1);
    if (domain > 0 && row_exists(domains, domain))
        clear_log(domain);
    else
        clear_log();
    mutex_unlock(log_mutex, "clear_memory_log", 2);
}

void send_test_email(form_action&) {
    send_text_email_now(read_setting("email_list_performance"), str("Test"),
                        str("This is a test email."));
}

void send_cdr_report(form_action& a) {
    if (a.domain == 0) return;
    str addresses = get(domains, a.domain, "email_cdr");
    if (!str_is_empty(addresses))
        email_cdr_report_of(a.domain, addresses, get(domains, a.domain, "cdr_as_att"));
}

void add_access_entry(form_action& a) {
    str text = a.arg("ip");
    ip_adr ip = parse_ip_adr(text);
    str mask = a.arg("netmask");
    int prefix = str_to_int(mask);
    bool v6 = str_find(text, str(":")) >= 0;
    str printed = print_ip_adr(ip, true);
    // The address must read back whole, as the list will hold it.
    bool parsed = !str_is_empty(text) && str_is_number(mask) && prefix >= 0 &&
                  prefix <= (v6 ? 128 : 32) &&
                  (v6 ? str_char_at(printed, 0) == '[' : is_ipv4_text(text));
    if (!parsed || (!v6 && printed != text)) {
        log_refused_action(a, "addaccess", "the address or prefix does not parse");
        return;
    }
    str prefix_text = str_from_int(prefix);
    int32_t row = find_row(accesslist, str("adr"), printed, str("mask"), prefix_text);
    if (row == 0) {
        row = new_row(accesslist, true);
        if (row <= 0) return;
        set_cell(accesslist, row, "adr", printed, false, false);
        set_cell(accesslist, row, "mask", prefix_text, false, false);
    }
    bool allowed = str_equals_cstr(a.arg("type"), "true");
    adr_port source;
    adr_port_init(source, ip, 0);
    bw_add_source(source, prefix, allowed, 0);
    set_cell(accesslist, row, "reason", str_empty, false, false);
    set_cell(accesslist, row, "expires", str_empty, false, false);
    set_cell(accesslist, row, "comment", a.arg("comment"), false, false);
    set_cell(accesslist, row, "type", str(allowed ? "true" : "false"), true, true);
    on_data_changed();
}

void delete_trunk_form(form_action& a) {
    str value = a.arg("trunk");
    if (!str_is_empty(value)) {
        int trunk = str_to_int(value);
        if (of_domain(trunks, trunk, a.domain)) {
            delete_trunk_rows(a, trunk);
            a.args.erase(str("trunk"));
            a.session.session_variables.erase(str("trunk"));
        } else {
            web_log(a.domain, LOG_WEBSERVER, 1,
                    "Did not delete trunk because domain is not the same");
        }
    }
    on_data_changed();
}

void delete_trunk_by_value(form_action& a) {
    int trunk = str_to_int(a.arg("trunkdel"));
    if (may_change_trunks(a.c) && of_domain(trunks, trunk, a.domain)) delete_trunk_rows(a, trunk);
    on_data_changed();
}

void reregister_trunk(form_action& a) {
    int trunk = str_to_int(a.arg("trunkreg"));
    if (!may_change_trunks(a.c) || !of_domain(trunks, trunk, a.domain)) return;
    web_log(a.domain, LOG_WEBSERVER, 2, "Web interface triggered reregistration of trunk %d",
            trunk);
    ctrl_post_reregister_trunk(str_from_int(trunk));
}

// The text replaces the trunk's rates.
void set_trunk_rates(form_action& a) {
    int trunk = str_to_int(a.arg("trunk"));
    if (!of_domain(trunks, trunk, a.domain)) return;
    delete_rates(trunk);
    int added = import_rates(trunk, a.arg("rates"));
    web_log(a.domain, LOG_WEBSERVER, 5, "Trunk %s: %d rates set", get(trunks, trunk, "name"),
            added);
}

// A shared entry is the domain administrators'; a personal one its owner's.
void delete_adrbook_entry(form_action& a) {
    int entry = str_to_int(a.arg("adrbookdel"));
    if (of_domain(adrbook, entry, a.domain)) {
        str owner = get(adrbook, entry, "user");
        bool allowed = may_administer_connection_domain(a.c) ||
                       (!str_is_empty(owner) && str_to_int(owner) == a.account);
        if (allowed)
            delete_row(adrbook, entry);
        else
            log_refused_action(a, "adrbookdel", "the entry is not the session's");
    }
    on_data_changed();
}

void delete_dial_plan_form(form_action& a) {
    int plan = str_to_int(a.arg("dialplandel"));
    if (of_domain(dial_plan, plan, a.domain)) delete_dial_plan(plan);
    on_data_changed();
}

void delete_dial_plan_entry_form(form_action& a) {
    int entry = str_to_int(a.arg("dialentrydel"));
    int plan = entry > 0 && row_exists(dial_plan_entry, entry)
                   ? str_to_int(get(dial_plan_entry, entry, "id"))
                   : 0;
    if (!of_domain(dial_plan, plan, a.domain)) {
        web_log(a.domain, LOG_WEBSERVER, 5, "Wrong domain: Trying to delete the dialplan entry");
        return;
    }
    delete_dial_plan_entry(entry);
    on_data_changed();
}

void delete_button_list_form(form_action& a) {
    int list = str_to_int(a.arg("bd"));
    if (of_domain(button_lists, list, a.domain)) delete_button_list(list);
    on_data_changed();
}

str button_list_copy_name(const str& name) {
    str candidate = str_format("%s (%S)", name, "Copy");
    for (int n = 2; find_row(button_lists, str("name"), candidate) != 0; n++)
        candidate = str_format("%s (%S %d)", name, "Copy", n);
    return candidate;
}

void copy_button_list_form(form_action& a) {
    int source = str_to_int(a.arg("bc"));
    if (of_domain(button_lists, source, a.domain)) {
        int32_t copy = new_row(button_lists, true);
        if (copy > 0) {
            set_cell(button_lists, copy, "name",
                     button_list_copy_name(get(button_lists, source, "name")), false, false);
            set_cell(button_lists, copy, "domain", get(button_lists, source, "domain"), true, true);
            for (int32_t b : select_rows(buttons, str("profile"), str_from_int(source))) {
                int32_t row = new_row(buttons, true);
                if (row <= 0) continue;
                for (const char* column :
                     {"number", "type", "parameter", "user", "line", "label", "prefix"})
                    set_cell(buttons, row, column, get(buttons, b, column), false, false);
                set_cell(buttons, row, "profile", str_from_int(copy), true, true);
            }
        }
    }
    on_data_changed();
}
