// Key presses and CO-line seizure.
#include "calls/buttons/button_presses.h"

#include "accounts/account_hooks.h"
#include "accounts/account_lookup.h"
#include "accounts/account_settings.h"
#include "accounts/change_log.h"
#include "accounts/registrations.h"
#include "base/format.h"
#include "base/time_text.h"
#include "calls/buttons/button_state.h"
#include "calls/call_log.h"
#include "calls/call_presence.h"
#include "calls/call_routing.h"
#include "calls/feature_events.h"
#include "calls/presence_state.h"
#include "calls/registrar_decisions.h"
#include "names/sip_address.h"
#include "store/row_query.h"
#include "store/table.h"
#include "store/table_catalogue.h"

namespace {

// The rest of the text after the code when the text starts with it; an
// empty code starts nothing.
bool starts_with_code(const str& text, const str& code, str& rest) {
    // With code "*90" and text "*90200", n is 3 and rest becomes "200"; a text equal to the code
    // leaves rest empty but still counts as a start. When the answer is false, rest keeps what it
    // held before.
    int n = str_length(code);
    if (n == 0 || str_length(text) < n || str_left(text, n) != code) return false;
    rest = str_from(text, n);
    return true;
}

// Compares the whole text, so extra characters after the code make it fail, unlike
// starts_with_code.
bool equals_code(const str& text, const str& code) {
    return !str_is_empty(code) && text == code;
}

// The CO-line account of that name in the domain, 0 when the name is no
// CO-line.
int find_line(int domain, const str& name) {
    // An extension or group that has this name also gives 0, so callers can test the result as a
    // plain yes or no.
    int line = find_account(domain, name);
    return line > 0 && str_equals_cstr(get(users, line, "type"), "colines") ? line : 0;
}

// The "id" cell of a users row is the row number in the table of the account's type, here
// `colines`; the two numbers must not be mixed up.
int line_row(int line) {
    return str_to_int(get(users, line, "id"));
}

void email_status(int account) {
    if (hooks.email_extension_status) hooks.email_extension_status(account, true);
}

// Runs after a change that frees the account (do not disturb off, agent logged in), and does
// nothing while the account still has a call leg.
void check_callbacks(int account) {
    if (count_account_legs(account) == 0 && presence_hooks.check_autocallback)
        presence_hooks.check_autocallback(account);
}

void switch_dnd(int32_t registration, int account, const str& text, const str& on_code,
                const str& off_code) {
    // With one code for both directions the press toggles: a stored "true" gives on = false. With
    // two codes the text decides, which relies on the caller having matched it against one of
    // them.
    bool on = on_code == off_code
                  ? !str_equals_cstr(get_account_setting(account, str("dnd")), "true")
                  : text == on_code;
    log_extension_change(account, make_request_from_registration(registration),
                         str(on ? "DND turned on by button" : "DND turned off by button"));
    set_account_setting(account, str("dnd"), str(on ? "true" : "false"));
    if (!on) check_callbacks(account);
    email_status(account);
}

void switch_agent(int domain, int account, const str& text, const str& login_code,
                  const str& logout_code) {
    str rest;
    // The log-in code is tried first, and rest is filled from the log-out code when that fails.
    // With a single shared code starts_login is true on every press, so it cannot tell the
    // direction then.
    bool starts_login = starts_with_code(text, login_code, rest);
    if (!starts_login) starts_with_code(text, logout_code, rest);
    int group = str_is_empty(rest) ? 0 : find_account(domain, rest);
    if (group > 0 && !is_acd(group)) group = 0;
    // With a shared code the present state decides: an agent already in the group, or for group 0
    // in some group, is logged out, otherwise logged in.
    bool login = login_code == logout_code ? !is_agent_in_group(account, group) : starts_login;
    if (login) {
        if (group) {
            if (button_hooks.agent_login) button_hooks.agent_login(account, group);
        } else if (hooks.agent_login_all) {
            hooks.agent_login_all(account);
        }
        check_callbacks(account);
    } else if (group) {
        if (button_hooks.agent_logout) button_hooks.agent_logout(account, group);
    } else if (hooks.agent_logout_all) {
        hooks.agent_logout_all(account);
    }
    email_status(account);
}

// An empty target clears the forwarding; the text is what goes into the change log.
void set_forward(int32_t registration, int account, const str& target, const str& text) {
    log_extension_change(account, make_request_from_registration(registration), text);
    // A changed target refreshes the "redirect" keys through the setting's
    // own effects; an unchanged one is refreshed here, so each press gives
    // the phones one refresh.
    bool unchanged = get_account_setting(account, str("cfa")) == target;
    // Stored after the comparison above. Read back later, the setting would equal the target on
    // every press, and a changed target would be notified twice.
    set_account_setting(account, str("cfa"), target);
    email_status(account);
    if (unchanged) notify_account_state(account, str("redirect"));
}

// Seizing or releasing needs the line's dialog permission for the account.
bool may_use_line(int domain, int line, int account, const str& name) {
    if (may_watch_dialog(line, account)) return true;
    call_log(domain, LOG_APP, 5, "Seize line: Account %s may not use line %s",
             get_account_user(account), name);
    return false;
}

}  // namespace

// Writes the holder without asking about permission or a present holder; handle_button_message
// settles both before it calls this.
void seize_line(int domain_id, int32_t registration, const str& name) {
    int line = find_line(domain_id, name);
    if (!line) {
        call_log(domain_id, LOG_APP, 5, "Seize line: Cannot find line %s", name);
        return;
    }
    int32_t row = line_row(line);
    set_cell(colines, row, "user", get(registrations, registration, "fuser"), false, true);
    set_cell(colines, row, "ts", time_ns_to_hex(get_time_ns()), false, true);
    // Comes after both cells are written, so that whatever reads the line during the update finds
    // the new holder and time.
    update_presence(line, 0);
}

void release_line(int domain_id, const str& name) {
    if (int line = find_line(domain_id, name)) release_coline_user(line_row(line));
}

// The From address and the body are not read: the account comes from the registration, the command
// from the To address.
void handle_button_message(int32_t registration, const str&, const str& to, const str&) {
    if (registration <= 0 || !row_exists(registrations, registration)) return;
    // Only a REGISTER binding that is still valid speaks for its account.
    if (!str_is_empty(get(registrations, registration, "event"))) return;
    if (!is_registration_valid(registration, get_time_ns())) return;
    int domain = str_to_int(get(registrations, registration, "domain"));
    // Two accounts matter here: "tuser" is the one whose settings and agent log-ins change,
    // "fuser" the one that holds lines. The permission checks below must use the holder, because
    // seize_line stores that same cell in the line.
    int account = str_to_int(get(registrations, registration, "tuser"));
    int holder = str_to_int(get(registrations, registration, "fuser"));
    // The codes are read from the registration's domain, so the account has to belong to that
    // domain too.
    if (domain <= 0 || account <= 0 || get_account_domain(account) != domain) return;
    sip_address address(to);
    str text = uri_user(sip_address_uri(address));
    if (str_is_empty(text)) return;
    // Reads the code from its domain column; an unset code arrives as an empty text, which both
    // matchers refuse.
    auto code = [&](const char* column) { return get(domains, domain, column); };
    str rest;
    // The first branch that matches wins, so the order of the branches decides when one code is
    // the beginning of another.
    if (starts_with_code(text, code("code_seize"), rest)) {
        int line = find_line(domain, rest);
        if (!line) {
            call_log(domain, LOG_APP, 5, "Seize line: Cannot find line %s", rest);
            return;
        }
        if (!may_use_line(domain, line, holder, rest)) return;
        // Another account's seizure ends first; a free line is only seized,
        // so the phones get one refresh.
        if (!str_is_empty(get(colines, line_row(line), "user"))) release_line(domain, rest);
        seize_line(domain, registration, rest);
    } else if (starts_with_code(text, code("code_unseize"), rest)) {
        int line = find_line(domain, rest);
        if (line && may_use_line(domain, line, holder, rest)) release_line(domain, rest);
    } else if (equals_code(text, code("code_dnde")) || equals_code(text, code("code_dndd"))) {
        // One call serves both codes; switch_dnd works out the direction itself, including the
        // case where the two are equal.
        switch_dnd(registration, account, text, code("code_dnde"), code("code_dndd"));
    } else if (starts_with_code(text, code("code_agent_login"), rest) ||
               starts_with_code(text, code("code_agent_logout"), rest)) {
        switch_agent(domain, account, text, code("code_agent_login"), code("code_agent_logout"));
    } else if (starts_with_code(text, code("code_cfae"), rest)) {
        // With "*71" as the code, "*71200" stores "200" as the new target.
        set_forward(registration, account, rest,
                    str_format("Call forward set by button to %s", rest));
    } else if (equals_code(text, code("code_cfad"))) {
        set_forward(registration, account, str(), str("Call forward cleared by button"));
    }
}
