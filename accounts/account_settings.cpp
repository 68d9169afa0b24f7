// Extension settings with their side effects: MAC and cell-phone rows,
// password histories, wake-up calls, agent login and the notices of
// forwarding and do-not-disturb.
#include "accounts/account_settings.h"

#include <algorithm>
#include <map>
#include <set>

#include "accounts/account_hooks.h"
#include "accounts/account_lookup.h"
#include "accounts/password_rules.h"
#include "base/log.h"
#include "base/random.h"
#include "base/text_utils.h"
#include "store/row_query.h"
#include "store/table.h"
#include "store/table_catalogue.h"

namespace {

bool is_mac_list(const str& value) {
    return !str_is_empty(value) && !str_equals_cstr(value, "*") && !str_equals_cstr(value, "?") &&
           !str_equals_cstr(value, "$");
}

void log_both(int category, int level, int domain_id, const str& system_text,
              const str& domain_text) {
    if (log_enabled(category, level)) log_add_message(category, level, 0, system_text, str_empty);
    if (domain_id > 0 && log_enabled_domain(category, level, domain_id))
        log_add_message(category, level, domain_id, domain_text, str_empty);
}

// Rebuilds the account's macs rows; false when a MAC belongs to an account
// of another domain, which leaves everything as it was.
bool prepare_macs(int account_id, str& value) {
    int domain_id = get_account_domain(account_id);
    str_list cleaned;
    if (is_mac_list(value)) {
        cleaned = split_to_list(clean_mac_list(value), ' ');
        for (const str& mac : cleaned)
            for (int32_t row : select_rows(macs, str("adr"), mac)) {
                int other = get_account_domain(str_to_int(get(macs, row, "user")));
                if (other == domain_id) continue;
                log_both(
                    LOG_GENERAL, 3, domain_id,
                    str_format("MAC %s already used in domain %s", mac, get_domain_name(other)),
                    str_format("MAC %s already used in different domain", mac));
                return false;
            }
        value = join_list(cleaned);
    }
    str account = str_from_int(account_id);
    // Rows that already hold this list, in its order, stay as they are: every
    // start passes each extension's list through here, and rebuilding them
    // would write two files per MAC each time.
    row_id_set rows = select_rows(macs, str("user"), account);
    if (rows.size() == cleaned.size() &&
        std::equal(rows.begin(), rows.end(), cleaned.begin(),
                   [](int32_t row, const str& mac) { return str_equals(get(macs, row, "adr"), mac); }))
        return true;
    std::map<str, str, str_less_fn> passwords;
    str_set old_macs, new_macs;
    for (int32_t row : rows) {
        str mac = get(macs, row, "adr");
        passwords[mac] = get(macs, row, "pass");
        old_macs.insert(mac);
        delete_row(macs, row);
    }
    for (const str& mac : cleaned) {
        int32_t row = new_row(macs, false);
        if (row == 0) continue;
        auto known = passwords.find(mac);
        set_cell(macs, row, "adr", mac, false, false);
        set_cell(macs, row, "pass", known != passwords.end() ? known->second : random_token(16),
                 false, false);
        set_cell(macs, row, "user", account, true, false);
        if (old_macs.erase(mac) == 0) new_macs.insert(mac);
    }
    for (const str& mac : old_macs)
        hooks.update_redirect_macs(domain_id, mac, false);
    for (const str& mac : new_macs)
        hooks.update_redirect_macs(domain_id, mac, true);
    return true;
}

void prepare_cells(int account_id, const str& value) {
    str account = str_from_int(account_id);
    delete_rows(cells, str("user"), account);
    int domain_id = get_account_domain(account_id);
    for (const str& number : split_to_list(value, ' ')) {
        int32_t row = new_row(cells, false);
        if (row == 0) continue;
        set_cell(cells, row, "number", hooks.normalize_phone_number(domain_id, number), false,
                 false);
        set_cell(cells, row, "user", account, false, false);
    }
}

void prepare_wakeup(int account_id, const str& old_value, str& value) {
    value = normalize_wakeup_time(value);
    if (!str_is_empty(old_value)) hooks.unschedule_call(account_id, str("wakeup"), 0);
    if (!str_is_empty(value))
        hooks.schedule_call(hooks.next_time_of_day(value, get_account_timezone(account_id)),
                            account_id, str("wakeup"), str_empty, 0);
}

void notify_forwarding(int account_id, const str& column, const str& value, bool cfa, bool cfb,
                       bool cfn) {
    hooks.notify_account_state(account_id, str("redirect"));
    hooks.notify_feature_events(account_id, false, cfa, cfb, cfn, 0);
    hooks.csta_notify_account_setting(account_id, column, value);
}

void apply_effects(int account_id, int row, const str& column, const str& value) {
    if (str_equals_cstr(column, "password")) {
        record_password_history(row, str("sip_hist"), value);
        hooks.push_account_password(account_id);
    } else if (str_equals_cstr(column, "web_pass")) {
        record_password_history(row, str("web_hist"), value);
        if (row_exists(extensions, row))
            set_cell(extensions, row, "web_recover", str_empty, true, false);
        send_check_sync(account_id, false);
    } else if (str_equals_cstr(column, "first_name") || str_equals_cstr(column, "display_name")) {
        send_check_sync(account_id, false);
    } else if (str_equals_cstr(column, "cfr")) {
        hooks.email_extension_status(account_id, true);
    } else if (str_equals_cstr(column, "vm_indicator")) {
        hooks.notify_mwi(account_id, 0);
        hooks.notify_xml_mwi(account_id, 0);
    } else if (str_equals_cstr(column, "cfa")) {
        notify_forwarding(account_id, column, value, true, false, false);
    } else if (str_equals_cstr(column, "cfb")) {
        notify_forwarding(account_id, column, value, false, true, false);
    } else if (str_equals_cstr(column, "cfn") || str_equals_cstr(column, "cfn_timeout")) {
        notify_forwarding(account_id, column, value, false, false, true);
    } else if (str_equals_cstr(column, "dnd")) {
        hooks.notify_account_state(account_id, str("dnd"));
        hooks.notify_feature_events(account_id, true, false, false, false, 0);
        hooks.record_agent_login_all(account_id, str("dnd"), str_equals_cstr(value, "false"));
        hooks.csta_notify_account_setting(account_id, str("dnd"), value);
    }
}

}  // namespace

str clean_mac_list(const str& value) {
    str_list out;
    for (const str& item : split_to_list(value, ' ')) {
        str mac;
        str up = str_upper(item);
        for (int i = 0; i < str_length(up); i++) {
            unsigned char c = str_char_at(up, i);
            if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')) str_append_char(mac, c);
        }
        // A phone has one row per MAC: a MAC written twice is listed once.
        if (!str_is_empty(mac) && std::find(out.begin(), out.end(), mac) == out.end())
            out.push_back(mac);
    }
    return join_list(out);
}

str normalize_wakeup_time(const str& value) {
    if (str_is_empty(value)) return value;
    str hour = str_field(value, 0, ':');
    str minute = str_field(value, 1, ':');
    if (str_is_empty(minute)) {
        int n = str_length(value);
        hour = n == 3 ? str_left(value, 1) : str_left(value, 2);
        minute = str_right(value, 2);
    }
    return str_format("%d:%s", str_to_int(hour), str_from_int(str_to_int(minute), 2));
}

void send_check_sync(int account_id, bool reboot) {
    str event(reboot ? "check-sync;reboot=true" : "check-sync;reboot=false");
    for (int32_t reg : select_rows(registrations, str("tuser"), str_from_int(account_id)))
        if (str_is_empty(get(registrations, reg, "event")))
            hooks.send_account_notify(account_id, reg, event, str_empty, str_empty);
}

bool set_account_setting(int account_id, const str& column, const str& value) {
    if (!is_extension(account_id)) {
        log_format(LOG_CONFIG, 3, "Setting %s not changed: account %d is no extension", column,
                   account_id);
        return false;
    }
    int row = get_extension_id(account_id);
    bool has_row = row_exists(extensions, row);
    str old_value = has_row ? get(extensions, row, column) : str_empty;
    str new_value = value;
    if (str_equals_cstr(column, "agent_login")) {
        if (str_equals_nocase_cstr(value, "true"))
            hooks.agent_login_all(account_id);
        else
            hooks.agent_logout_all(account_id);
        return true;
    }
    if (str_equals_cstr(column, "mac")) {
        if (!prepare_macs(account_id, new_value)) return false;
    } else if (str_equals_cstr(column, "cell_dis")) {
        prepare_cells(account_id, new_value);
    } else if (str_equals_cstr(column, "password") || str_equals_cstr(column, "web_pass")) {
        str history(str_equals_cstr(column, "password") ? "sip_hist" : "web_hist");
        if (has_row && is_password_in_history(row, history, new_value)) {
            log_format(LOG_CONFIG, 3,
                       "Setting %s of account %d refused: the password was used before", column,
                       account_id);
            return false;
        }
    } else if (str_equals_cstr(column, "wakeup")) {
        prepare_wakeup(account_id, old_value, new_value);
    }
    if (str_equals(new_value, old_value)) return true;
    if (has_row) set_cell(extensions, row, column, new_value, true, false);
    apply_effects(account_id, row, column, new_value);
    return true;
}
