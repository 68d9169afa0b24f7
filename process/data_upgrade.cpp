// Start-up data sanity and upgrades. Runs at every configuration load, on the
// main thread before the threads exist or under ctrl_run_mutex during a
// restart. Every change goes through the table store and is written unless a
// step keeps it in memory on purpose (volatile columns).
#include "process/data_upgrade.h"

#include <vector>

#include "accounts/account_lookup.h"
#include "accounts/account_names.h"
#include "accounts/account_upkeep.h"
#include "accounts/domain_log_levels.h"
#include "accounts/domain_removal.h"
#include "accounts/registrations.h"
#include "accounts/temp_files.h"
#include "base/files.h"
#include "base/format.h"
#include "base/log.h"
#include "base/random.h"
#include "base/time_text.h"
#include "net/black_white.h"
#include "net/ip_address.h"
#include "process/neighbour_calls.h"
#include "store/row_files.h"
#include "store/row_query.h"
#include "store/settings_registry.h"
#include "store/table.h"
#include "store/table_catalogue.h"

namespace {

str setting(const char* name) {
    return ctrl_read_registry(find_setting(str(name)));
}

void write_setting(const char* name, const str& value) {
    ctrl_write_registry(find_setting(str(name)), value, true);
}

std::vector<str> split_blanks(const str& text) {
    std::vector<str> items;
    int n = str_length(text), start = 0;
    for (int i = 0; i <= n; i++) {
        if (i < n && str_char_at(text, i) != ' ') continue;
        if (i > start) items.push_back(str_substr(text, start, i - start));
        start = i + 1;
    }
    return items;
}

str id_text(int32_t id) {
    return str_from_int(int(id));
}

// The rows the upgrade changed, written once at its end: a row whose file
// were written for each cell it gets would be rewritten many times over.
struct changed_row {
    table* t;
    int32_t id;
};
std::vector<changed_row> changed_rows;

void change(table& t, int32_t id, const char* column, const str& value) {
    set_cell(t, id, column, value, false, false);
    if (get_row_record(t, id).dirty) changed_rows.push_back(changed_row{&t, id});
}

// Rows deleted since need nothing: their files went with them.
void write_changed_rows() {
    for (const changed_row& r : changed_rows)
        if (row_exists(*r.t, r.id)) write_row(*r.t, r.id, false);
    changed_rows.clear();
}

bool is_empty_cell(const table& t, int32_t id, const char* column) {
    return str_is_empty(get(t, id, column));
}

void set_if_empty(table& t, int32_t id, const char* column, const str& value) {
    if (is_empty_cell(t, id, column)) change(t, id, column, value);
}

// Domain defaults, number forms and log thresholds.
void upgrade_domains() {
    for (int32_t d = first(domains); d; d = next_row(domains, d)) {
        set_if_empty(domains, d, "code_connect", str("*601"));
        set_if_empty(domains, d, "code_seize", str("*602"));
        set_if_empty(domains, d, "code_unseize", str("*603"));
        set_if_empty(domains, d, "code_readvm", str("*604"));
        set_if_empty(domains, d, "code_cm", str("*54"));
        set_if_empty(domains, d, "prov_user", str("admin"));
        if (is_empty_cell(domains, d, "prov_pass"))
            change(domains, d, "prov_pass", make_random_password());
        if (is_empty_cell(domains, d, "prov_pin"))
            change(domains, d, "prov_pin", make_random_digits());
        renormalize_domain_numbers_at_load(d);
        set_domain_log_levels(d, get(domains, d, "log_level"));
    }
}

void upgrade_aliases() {
    for (int32_t a = first(user_alias); a; a = next_row(user_alias, a)) {
        str name = get(user_alias, a, "name");
        int32_t user = str_to_int(get(user_alias, a, "user"));
        int32_t domain = str_to_int(get(user_alias, a, "domain"));
        bool remove = false;
        if (!row_exists(users, user)) {
            log_format(LOG_GENERAL, 0,
                       "User alias %s points to non-existing user %d: Removing alias.", name, user);
            remove = true;
        }
        if (!row_exists(domains, domain)) {
            log_format(LOG_GENERAL, 0,
                       "User alias %s points to non-existing domain %d: Removing alias.", name,
                       domain);
            remove = true;
        }
        if (remove) {
            delete_account_alias(a);
            continue;
        }
        if (str_length(name) >= 4 && str_equals_cstr(str_left(name, 4), "tel:")) {
            name = str("+") + str_from(name, 4);
            change(user_alias, a, "name", name);
        }
        if (is_empty_cell(user_alias, a, "display"))
            set_cell(user_alias, a, "display", format_number_display_at_load(domain, name), true,
                     false);
    }
}

void upgrade_personal_greeting(int32_t account, int32_t ext) {
    log_format(LOG_GENERAL, 5, "Upgrade personal greeting for user %s",
               get_account_address(account));
    str old_file = str_format("recordings/personal%d.wav", account);
    str content = read_file(old_file, true);
    if (!str_is_empty(content)) {
        str greeting = str_format("recordings/personal%d-%s.wav", account, str("1"));
        change(extensions, ext, "personal_greetings", str("1"));
        write_file(content, greeting);
        change(extensions, ext, "personal", greeting);
        remove_file(old_file);
    }
    bool has_name = file_exists(str_format("recordings/name%d.wav", account));
    change(extensions, ext, "name_use", has_name ? str_true : str_false);
}

void upgrade_admin_flag(int32_t account, int32_t ext) {
    str admin = get(extensions, ext, "admin");
    bool system = str_equals_cstr(admin, "system");
    if (!system && !str_equals_cstr(admin, "true")) return;
    change(extensions, ext, "admin", str_empty);
    str domain = get(users, account, "domain");
    // The row holds the user name and, for a system administrator, no domain;
    // the existence test looks for exactly that row, so a second load finds it.
    str name = get_account_user(account);
    str row_domain = system ? str_empty : domain;
    if (find_row(admins, str("name"), name, str("domain"), row_domain)) return;
    int32_t row = new_row(admins, false);
    set_cell(admins, row, "domain", row_domain, false, false);
    set_cell(admins, row, "password", get(extensions, ext, "web_pass"), false, false);
    change(admins, row, "name", name);
}

void upgrade_extension(int32_t account, bool copy_sip_passwords) {
    int32_t ext = str_to_int(get(users, account, "id"));
    if (!row_exists(extensions, ext)) return;
    change(extensions, ext, "active_calls", str_empty);
    change(extensions, ext, "pnp_open", str_empty);
    str dial_plan = get(extensions, ext, "dial_plan");
    if (!str_is_empty(dial_plan)) {
        change(users, account, "dial_plan", dial_plan);
        change(extensions, ext, "dial_plan", str_empty);
    }
    if (is_empty_cell(extensions, ext, "bob")) {
        if (str_equals_cstr(str_lower(get(extensions, ext, "cfb")), "busy")) {
            change(extensions, ext, "bob", str_true);
            change(extensions, ext, "cfb", str_empty);
        } else {
            change(extensions, ext, "bob", str_false);
        }
    }
    change(extensions, ext, "mac", str_upper(get(extensions, ext, "mac")));
    rebuild_extension_side_tables(account);
    if (copy_sip_passwords && is_empty_cell(extensions, ext, "web_pass"))
        change(extensions, ext, "web_pass", get(extensions, ext, "password"));
    if (str_equals_cstr(get(extensions, ext, "web_pass"), "*"))
        change(extensions, ext, "web_pass", make_random_password());
    if (str_equals_cstr(get(extensions, ext, "password"), "*"))
        change(extensions, ext, "password", make_random_password());
    if (str_equals_cstr(get(extensions, ext, "mb_pin"), "*"))
        change(extensions, ext, "mb_pin", make_random_digits());
    str mwi = get(extensions, ext, "mwi");
    if (str_equals_cstr(mwi, "em_att")) {
        change(extensions, ext, "mwi", str_false);
        change(extensions, ext, "email_vmail", str("attach"));
        change(extensions, ext, "vmail_option", str("delete"));
    } else if (str_equals_cstr(mwi, "mwi")) {
        change(extensions, ext, "mwi", str_true);
    }
    if (str_equals_cstr(get(extensions, ext, "name_use"), "personal"))
        upgrade_personal_greeting(account, ext);
    upgrade_admin_flag(account, ext);
}

void upgrade_agent_group(int32_t account) {
    int32_t acd = str_to_int(get(users, account, "id"));
    str limit = get(acds, acd, "speed_limit");
    int slash = str_find(limit, str("/"));
    if (slash < 0 || slash + 1 >= str_length(limit)) return;
    change(acds, acd, "delay", str_from(limit, slash + 1));
    change(acds, acd, "speed_limit", str_left(limit, slash));
}

bool is_broken_account(int32_t account) {
    if (!row_exists(user_alias, str_to_int(get(users, account, "alias")))) return true;
    str type = get(users, account, "type");
    int32_t id = str_to_int(get(users, account, "id"));
    if (str_equals_cstr(type, "extensions")) return !row_exists(extensions, id);
    if (str_equals_cstr(type, "colines")) return !row_exists(colines, id);
    return false;
}

void upgrade_accounts(bool copy_sip_passwords) {
    for (int32_t u = first(users); u; u = next_row(users, u)) {
        str type = get(users, u, "type");
        if (str_equals_cstr(type, "extensions"))
            upgrade_extension(u, copy_sip_passwords);
        else if (str_equals_cstr(type, "acds"))
            upgrade_agent_group(u);
        if (!is_broken_account(u)) continue;
        log_format(LOG_GENERAL, 0, "Database sanity check: Deleting user %d (%s)", u,
                   get(users, u, "alias"));
        delete_rows(user_alias, str("user"), id_text(u));
        delete_account(u);
    }
}

void upgrade_colines() {
    for (int32_t c = first(colines); c; c = next_row(colines, c)) {
        set_cell(colines, c, "user", str_empty, false, false);
        set_cell(colines, c, "ts", str_empty, false, false);
        change(colines, c, "leg", str_empty);
        int32_t account = find_row(users, str("id"), id_text(c), str("type"), str("colines"));
        bool trunk_exists = row_exists(trunks, str_to_int(get(colines, c, "trunk")));
        if (account && trunk_exists) continue;
        log_format(LOG_GENERAL, 0, "Database sanity check: Deleting coline %d", c);
        if (account) delete_account(account);
        delete_row(colines, c);
    }
}

void remove_messages_without_file() {
    for (int32_t m = first(messages); m; m = next_row(messages, m)) {
        str file = get(messages, m, "filename");
        if (str_is_empty(file) || file_exists(file)) continue;
        log_format(LOG_GENERAL, 2,
                   "Deleting message %d because the associated file %s is not present", m, file);
        delete_row(messages, m);
    }
}

void set_every_domain(const char* column, const str& value) {
    for (int32_t d = first(domains); d; d = next_row(domains, d))
        change(domains, d, column, value);
}

void move_retired_settings() {
    bool moved = false;
    if (registry.legacy_recording) {
        set_every_domain("record_start", registry.legacy_record_start);
        set_every_domain("record_end", registry.legacy_record_end);
        moved = true;
    }
    if (!str_is_empty(registry.legacy_mailbox_call)) {
        set_every_domain("mailbox_call", registry.legacy_mailbox_call);
        moved = true;
    }
    registry.legacy_recording = false;
    registry.legacy_record_start = str_empty;
    registry.legacy_record_end = str_empty;
    registry.legacy_mailbox_call = str_empty;
    // The save drops the retired names from the settings file.
    if (moved) ctrl_save_registry();
}

void upgrade_version(int version) {
    if (version <= 199) {
        if (count_rows(extensions) > 0) log_format(LOG_GENERAL, 0, "Upgrading from 1.x to 2.0");
        for (int32_t e = first(extensions); e; e = next_row(extensions, e)) {
            if (!is_empty_cell(extensions, e, "first_name")) continue;
            str display = get(extensions, e, "display_name");
            int blank = str_find(display, str_space);
            str first_word = blank < 0 ? display : str_left(display, blank);
            str rest = blank < 0 ? str_empty : str_from(display, blank + 1);
            set_cell(extensions, e, "first_name", first_word, false, false);
            change(extensions, e, "display_name", rest);
        }
        write_setting("version", str("2.0.4"));
    }
    if (version <= 499) write_setting("version", str("5.1.0"));
}

}  // namespace

int version_number(const str& text) {
    str parts[3];
    int n = str_length(text), field = 0, start = 0;
    for (int i = 0; i <= n && field < 3; i++) {
        if (i == n || str_char_at(text, i) == '.') {
            parts[field++] = str_substr(text, start, i - start);
            start = i + 1;
        }
    }
    return str_to_int(parts[0]) * 100 + str_to_int(parts[1]) * 10 + str_to_int(parts[2]);
}

void check_account_table(table& t, const char* type_name) {
    str type(type_name);
    for (int32_t id = first(t); id; id = next_row(t, id)) {
        if (find_row(users, str("id"), id_text(id), str("type"), type)) continue;
        log_format(LOG_GENERAL, 0, "Database sanity check: Deleting account %d (type %s)", id,
                   type);
        delete_row(t, id);
    }
    row_id_set accounts = select_rows(users, str("type"), type);
    for (int32_t account : accounts) {
        if (row_exists(t, str_to_int(get(users, account, "id")))) continue;
        log_format(LOG_GENERAL, 0, "Database sanity check: Deleting account %d (%s)", account,
                   get_account_address(account));
        delete_rows(user_alias, str("user"), id_text(account));
        delete_account(account);
    }
}

void add_default_moh() {
    if (count_rows(mohs) > 0) return;
    int32_t row = new_row(mohs, false);
    set_cell(mohs, row, "name", str("moh.wav"), false, false);
    set_cell(mohs, row, "type", str("file"), false, false);
    change(mohs, row, "file", str("moh.wav"));
}

void set_default_trunk_headers(int32_t trunk) {
    set_cell(trunks, trunk, "hru", str("{request-uri}"), false, false);
    set_cell(trunks, trunk, "hf", str("{from}"), false, false);
    set_cell(trunks, trunk, "ht", str("{to}"), false, false);
    for (const char* column : {"hpai", "hppi", "hrpi", "hpr", "hcv", "user_defined_hdr"})
        set_cell(trunks, trunk, column, str_empty, false, false);
    write_row(trunks, trunk, false);
}

void upgrade_data() {
    write_file(str(" "), str("recordings/index.txt"));
    wipe_all_files();
    int version = version_number(setting("version"));
    upgrade_domains();
    upgrade_aliases();
    upgrade_accounts(version < 204);
    struct {
        table* t;
        const char* name;
    } typed[] = {{&extensions, "extensions"},
                 {&attendants, "attendants"},
                 {&callingcards, "callingcards"},
                 {&hunts, "hunts"},
                 {&hoots, "hoots"},
                 {&srvflags, "srvflags"},
                 {&ivrnodes, "ivrnodes"},
                 {&acds, "acds"},
                 {&conferences, "conferences"},
                 {&orbits, "orbits"}};
    for (auto& entry : typed)
        check_account_table(*entry.t, entry.name);
    upgrade_colines();
    for (int32_t t = first(trunks); t; t = next_row(trunks, t))
        if (is_empty_cell(trunks, t, "hf")) set_default_trunk_headers(t);
    add_default_moh();
    remove_messages_without_file();
    move_retired_settings();
    upgrade_version(version);
    write_changed_rows();
    add_all_button_lists_at_load();
}

void rewrite_mac_table() {
    time_ms now_wall = time_ms_now();
    time_ns now = time_ns_now();
    for (int32_t r = first(registrations); r; r = next_row(registrations, r)) {
        if (is_empty_cell(registrations, r, "date")) continue;
        str ad = get(registrations, r, "ad");
        int64_t left =
            str_is_empty(ad) ? 0 : (int64_t(time_ms_parse(ad)) - int64_t(now_wall)) / 1000;
        if (left <= 0) {
            delete_registration(r);
            continue;
        }
        set_cell(registrations, r, "date", time_ns_to_hex(now + time_ns_from_seconds(int(left))),
                 false, false);
    }
    delete_all_rows(regidx);
    for (int32_t e = first(extensions); e; e = next_row(extensions, e)) {
        set_cell(extensions, e, "avail", str_empty, false, false);
        set_cell(extensions, e, "extts", str_empty, false, false);
        int account = 0;
        for (const str& item : split_blanks(get(extensions, e, "mac"))) {
            if (str_length(item) != 12 || find_row(macs, str("adr"), item)) continue;
            // The id condition comes first: its index holds one or two rows.
            if (!account)
                account = find_row(users, str("id"), id_text(e), str("type"), str("extensions"));
            log_format(LOG_GENERAL, 5,
                       "Re-writing MAC entry because MAC %s was not found for extension %s", item,
                       get_account_address(account));
        }
        if (account) rebuild_extension_side_tables(account);
    }
    for (int32_t t = first(trunks); t; t = next_row(trunks, t))
        set_cell(trunks, t, "status", str_empty, false, false);
    for (int32_t a = first(accesslist); a; a = next_row(accesslist, a)) {
        if (!is_empty_cell(accesslist, a, "expires")) continue;
        adr_port source;
        adr_port_init(source, parse_ip_adr(get(accesslist, a, "adr")), 0);
        bw_add_source(source, str_to_int(get(accesslist, a, "mask")),
                      str_equals_cstr(get(accesslist, a, "type"), "true"), 0);
    }
    post_cseq_load_at_load();
}

void renormalize_address_book() {
    int32_t last = adrbook.next_id;
    for (int32_t r = 0; r <= last; r++) {
        if (!row_exists(adrbook, r)) continue;
        str number = normalize_phone_number_at_load(str_to_int(get(adrbook, r, "domain")),
                                                    get(adrbook, r, "display_number"));
        if (!str_is_empty(number) && !str_equals(number, get(adrbook, r, "number")))
            set_cell(adrbook, r, "number", number, true, false);
    }
}
