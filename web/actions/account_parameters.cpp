// Account settings from the forms, registrations by hand and speed dials.
#include "web/actions/account_parameters.h"

#include "accounts/account_lookup.h"
#include "accounts/account_names.h"
#include "accounts/account_settings.h"
#include "accounts/change_log.h"
#include "base/format.h"
#include "base/time_values.h"
#include "calls/registrar_decisions.h"
#include "store/row_query.h"
#include "store/settings_registry.h"
#include "store/table.h"
#include "store/table_catalogue.h"
#include "web/actions/form_post.h"
#include "web/server/web_log.h"
#include "web/server/web_sessions.h"

namespace {

// Applies account changes that come from web forms and tells the form code whether it still has a
// cell to write. The session's variables name the account and domain, and its level sets how far a
// change may go. A setting that was refused or already stored returns true, so a caller that
// writes only on false does not overrule the decision. The speed-dial functions take a code away
// from competing entries, with different rules for domain-wide and personal ones.
str variable(const http_session& s, const char* name) {
    auto it = s.session_variables.find(str(name));
    return it == s.session_variables.end() ? str_empty : it->second;
}

// The most registrations the session may give an extension; -1 for no
// limit, 0 below domain-administrator level without a user.
int max_regs_limit(const http_session& s, int account_id) {
    // Smaller level numbers carry more rights. The result -1 passes both tests in
    // change_account_parameter, while the -2 at the end makes it refuse every value.
    if (s.session_level <= level_admin) return -1;
    str system = read_setting("max_regs");
    if (s.session_level == level_domain) return str_to_int(system);
    if (s.session_level == level_user) {
        // The domain's own value wins when it is a number, and the system setting steps in
        // otherwise: domain "5" with system "10" gives 5, domain "none" gives 10.
        str domain = get(domains, get_account_domain(account_id), "max_regs");
        return str_to_int(str_is_number(domain) ? domain : system);
    }
    return -2;
}

}  // namespace

void add_web_registration(http_session& session, const str& contact, const str& event) {
    int domain = str_to_int(variable(session, "domain"));
    if (domain <= 0 || !row_exists(domains, domain)) {
        web_log(domain, LOG_WEBSERVER, 1, "Add Registration: Domain %d does not exist", domain);
        return;
    }
    int account = str_to_int(variable(session, "id"));
    // Account and domain both come from the session, so the pair is checked against the users
    // table before a row is made for it.
    if (account <= 0 || str_to_int(get(users, account, "domain")) != domain) {
        web_log(domain, LOG_WEBSERVER, 1, "Add Registration: User %d is not in domain %d", account,
                domain);
        return;
    }
    str use = get_account_setting(account, str("euse"));
    // Accounts with these two uses get no registration, and unlike the checks above this exit logs
    // nothing.
    if (str_equals_cstr(use, "noreg") || str_equals_cstr(use, "mailbox")) return;
    int32_t row = new_row(registrations, true);
    if (row <= 0) return;
    str user = get_account_user(account);
    set_cell(registrations, row, "domain", str_from_int(domain), false, false);
    // The account registers itself, so from and to hold the same user, and fuser and tuser the
    // same account id. Only the last write of the row, the event, passes true for both flags.
    set_cell(registrations, row, "from", user, false, false);
    set_cell(registrations, row, "to", user, false, false);
    set_cell(registrations, row, "fuser", str_from_int(account), false, false);
    set_cell(registrations, row, "tuser", str_from_int(account), false, false);
    set_cell(registrations, row, "contact", contact, false, false);
    set_cell(registrations, row, "event", str_lower(event), true, true);
    // Runs after the row is filled, so the total already includes the new registration.
    if (registrar_hooks.record_registration_stats)
        registrar_hooks.record_registration_stats(
            time_ms_now(), count_rows(registrations),
            int(select_rows(registrations, str("event"), str_empty).size()));
}

bool change_account_parameter(http_session& session, const str& table_name, int account_id,
                              int row_id, const str& column, const str& value) {
    if (str_equals_cstr(table_name, "extensions")) {
        if (str_equals_cstr(column, "max_regs")) {
            int limit = max_regs_limit(session, account_id);
            // A refusal also returns true, which keeps the caller from writing the cell. With a
            // limit of 5 the value 5 passes and 6 is dropped without a message; a limit of -1
            // skips the comparison.
            if (limit == -2 || (limit >= 0 && limit < str_to_int(value))) return true;
        }
        // Compared before the write below, since afterwards old and new would be equal and no
        // change would reach the log. Values of encrypted columns are masked there.
        if (get(extensions, row_id, column) != value) {
            str shown = is_encrypted(extensions, column) ? str("**********") : value;
            log_extension_change(account_id, account_form_session(session),
                                 str_format("Change parameter %s to \"%s\"", column, shown));
        }
        set_account_setting(account_id, column, value);
        return true;
    }
    if (!str_equals_cstr(table_name, "users")) return false;
    if (str_equals_cstr(column, "epid")) {
        if (str_equals_cstr(value, "*")) {
            set_cell(users, row_id, "epid", generate_epid(), true, true);
        } else {
            // A value held by another users row is dropped, while saving a row's own value again
            // is allowed. True comes back either way, so the caller does not write it.
            int32_t other = find_row(users, str("epid"), value);
            if (other == 0 || other == row_id) set_cell(users, row_id, "epid", value, true, true);
        }
        return true;
    }
    // False hands the write to the caller and true blocks it. A domain administrator may write
    // unless ani_dom_admin is exactly "false"; levels with fewer rights are blocked.
    if (str_equals_cstr(column, "ani")) {
        if (session.session_level <= level_admin) return false;
        if (session.session_level == level_domain)
            return str_equals_cstr(read_setting("ani_dom_admin"), "false");
        return true;
    }
    return false;
}

void clear_speed_dial_duplicates(const str& domain_text, int row_id, const str& code) {
    // An empty code would match the entries of the domain that have no speed dial at all.
    if (str_is_empty(code)) return;
    int domain = str_to_int(domain_text);
    for (int32_t id : select_rows(adrbook, str("domain"), domain_text, str("speed"), code)) {
        if (id == row_id) continue;
        web_log(domain, LOG_WEBSERVER, 5,
                "Setting speed dial number: %s is ambiguous, erasing old entry", code);
        set_cell(adrbook, id, "speed", str_empty, true, true);
    }
}

bool claim_personal_speed_dial(const str& domain_text, const str& account_text, int row_id,
                               const str& code) {
    if (str_is_empty(code)) return false;
    int domain = str_to_int(domain_text);
    for (int32_t id : select_rows(adrbook, str("domain"), domain_text, str("speed"), code)) {
        // Domain-wide entries have an empty user cell. This loop finishes before the next one
        // erases anything, so a refused code leaves the account's entries as they were.
        if (!str_is_empty(get(adrbook, id, "user"))) continue;
        web_log(domain, LOG_WEBSERVER, 5,
                "Speed dial %s is already set under this domain. Don't overwrite it", code);
        return true;
    }
    // Only this account's entries are searched, so two accounts of one domain can each hold *12
    // for themselves.
    for (int32_t id : select_rows(adrbook, str("domain"), domain_text, str("user"), account_text,
                                  str("speed"), code)) {
        if (id == row_id) continue;
        web_log(domain, LOG_WEBSERVER, 5,
                "Setting speed dial number: %s is already set, erasing old entry", code);
        set_cell(adrbook, id, "speed", str_empty, true, true);
    }
    return false;
}
