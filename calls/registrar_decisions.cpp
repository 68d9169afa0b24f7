// Decisions on forwarded REGISTER and SUBSCRIBE requests and the rows they
// keep. A request binds or watches on behalf of the account that proved its
// password (the From account); it changes only rows of its own pair of
// accounts.
#include "calls/registrar_decisions.h"

#include "accounts/account_hooks.h"
#include "accounts/account_lookup.h"
#include "accounts/account_names.h"
#include "accounts/registrations.h"
#include "base/format.h"
#include "base/keywords.h"
#include "base/log.h"
#include "base/mutex.h"
#include "base/pattern.h"
#include "base/time_text.h"
#include "calls/button_watches.h"
#include "calls/call_log.h"
#include "calls/call_presence.h"
#include "calls/feature_events.h"
#include "calls/presence_bodies.h"
#include "link/control/writers_registrar.h"
#include "names/sip_address.h"
#include "net/run_locks.h"
#include "store/row_query.h"
#include "store/settings_registry.h"
#include "store/table.h"
#include "store/table_catalogue.h"

registrar_hook_table registrar_hooks;
int registrar_min_expires = 0;
int registrar_max_expires = 0;

namespace {

const str blanks(" \t\r\n");

// A From or To address as the registrar sees it: domain and account, 0 when
// unknown or disabled.
struct party {
    str host;  // lower case
    str user;
    int domain = 0;
    int account = 0;
};

// like: a party already looked up; when the text names the same user and
// host (a REGISTER's To is mostly its From), its look-up is reused.
party find_party(const str& text, const party* like = nullptr) {
    party p;
    sip_address a(text);
    uri& u = sip_address_uri(a);
    p.host = str_lower(uri_host(u));
    p.user = uri_user(u);
    if (like && str_equals(p.host, like->host) && str_equals(p.user, like->user)) return *like;
    p.domain = find_domain(p.host);
    p.account = p.domain ? find_account(p.domain, p.user) : 0;
    return p;
}

bool is_extension_type(int account) {
    return str_equals_cstr(get(users, account, "type"), "extensions");
}

// The number value of an expiry text: optional blanks, an optional "-",
// digits, optional blanks; `well_formed` tells whether the text was just
// that. No digits read as 0; values beyond a billion are cut there.
int expiry_value(const str& text, bool& well_formed) {
    const char* d = str_data(text);
    int n = str_length(text), i = 0;
    while (i < n && (d[i] == ' ' || d[i] == '\t')) i++;
    bool negative = i < n && d[i] == '-';
    if (negative) i++;
    int start = i;
    int64_t value = 0;
    while (i < n && d[i] >= '0' && d[i] <= '9') {
        if (value < 1000000000) value = value * 10 + (d[i] - '0');
        i++;
    }
    bool digits = i > start;
    while (i < n && (d[i] == ' ' || d[i] == '\t')) i++;
    well_formed = digits && i == n;
    if (value > 1000000000) value = 1000000000;
    return int(negative ? -value : value);
}

int setting_number(int& slot, const char* name) {
    if (slot < 0) slot = find_setting(str(name));
    return str_to_int(ctrl_read_registry(slot));
}

int sub_expires_setting() {
    static int slot = -1;
    return setting_number(slot, "sub_expires");
}

bool save_registration() {
    static int slot = -1;
    if (slot < 0) slot = find_setting(str("save_registration"));
    return str_equals_cstr(ctrl_read_registry(slot), "true");
}

void compute_bounds() {
    static int min_slot = -1, max_slot = -1;
    int minimum = setting_number(min_slot, "min_expires");
    if (minimum < 1) minimum = 30;
    int maximum = setting_number(max_slot, "max_expires");
    if (maximum < minimum) maximum = minimum;
    registrar_min_expires = minimum;
    registrar_max_expires = maximum;
}

// The granted expiry of a request for E seconds on a row of the event.
int clamp_expiry(const str& event, int e) {
    int minimum = registrar_min_expires, maximum = registrar_max_expires;
    if (str_is_empty(event)) {
        if (e < minimum) return minimum;
        return e > maximum ? maximum : e;
    }
    if (str_equals_cstr(event, "as-feature-event") || str_equals_cstr(event, "message-summary")) {
        if (e < 5 * minimum) e = 5 * minimum;
        return e > maximum ? maximum : e;
    }
    int sub = sub_expires_setting();
    return sub < minimum ? minimum : sub;
}

// The row's expiry cells for E granted seconds: `date` on the monotonic
// clock, `ad` on the wall clock when registrations are saved.
void write_expiry(int32_t row, time_ns now, int e) {
    int64_t seconds = e > 0 ? int64_t(e) + 15 : e;
    set_cell(registrations, row, "date", time_ns_to_hex(now + seconds * 1000000000), false, false);
    if (save_registration()) {
        time_ms wall = time_ms_now() + time_ms(seconds * 1000);
        set_cell(registrations, row, "ad", time_ms_format(wall), true, false);
    }
}

bool is_known_event(const str& event) {
    static const char* const known[] = {"",         "message-summary", "xml-message-summary",
                                        "dialog",   "as-feature-event", "presence",
                                        "presence.winfo"};
    for (const char* k : known)
        if (str_equals_cstr(event, k)) return true;
    return false;
}

// Whether the registrations row belongs to the pair of accounts.
bool row_of_pair(int32_t row, const str& from_id, const str& to_id) {
    return str_equals(get(registrations, row, "fuser"), from_id) &&
           str_equals(get(registrations, row, "tuser"), to_id);
}

int limit_from(const str& text, int current) {
    return str_is_number(str_trim(text, blanks)) ? str_to_int(str_trim(text, blanks)) : current;
}

// The phone button list a new binding asks for in Proxy-Require and
// Supported ("buttons-<name>").
void attach_button_list(int from_account, int32_t row, const str& proxy_require,
                        const str& supported) {
    str list = proxy_require;
    if (!str_is_empty(list) && !str_is_empty(supported)) str_append_char(list, ',');
    str_append(list, supported);
    if (str_find(list, str("uttons")) < 0) return;
    const char* d = str_data(list);
    int n = str_length(list), i = 0;
    while (i < n && d[i] == ',') i++;
    while (i < n) {
        int start = i;
        while (i < n && d[i] != ',') i++;
        str field = str_lower(str_trim(str_substr(list, start, i - start), blanks));
        while (i < n && d[i] == ',') i++;
        if (str_is_empty(field)) break;
        if (!str_equals_cstr(str_field(field, 0, '-'), "buttons")) continue;
        int list_id = registrar_hooks.find_button_list
                          ? registrar_hooks.find_button_list(from_account, str_field(field, 1, '-'))
                          : 0;
        set_cell(registrations, row, "buttons", list_id ? str_from_int(list_id) : str_empty, false,
                 false);
        if (registrar_hooks.send_button_list) registrar_hooks.send_button_list(row);
    }
    if (!str_is_empty(get(registrations, row, "buttons")))
        update_button_watches(from_account, row, true);
}

void first_notify(const str& event, const register_request_record& r, int from_account,
                  int to_account, int32_t row) {
    if (str_is_empty(event)) {
        attach_button_list(from_account, row, r.proxy_require, r.supported);
    } else if (str_equals_cstr(event, "message-summary")) {
        if (hooks.notify_mwi) hooks.notify_mwi(to_account, row);
    } else if (str_equals_cstr(event, "xml-message-summary")) {
        if (hooks.notify_xml_mwi) hooks.notify_xml_mwi(to_account, row);
    } else if (str_equals_cstr(event, "dialog")) {
        update_presence(to_account, row);
    } else if (str_equals_cstr(event, "presence")) {
        if (has_option_tag(r.supported, "eventlist")) {
            send_presence_list_notify(from_account, row);
        } else {
            update_presence(to_account, row);
        }
    } else if (str_equals_cstr(event, "as-feature-event")) {
        if (hooks.notify_feature_events)
            hooks.notify_feature_events(to_account, true, true, true, true, row);
    }
}

bool contact_well_formed(const str& contact) {
    return !str_is_empty(contact) && name_addr_well_formed(str_data(contact), str_length(contact));
}

// Subscriptions are delivered over HTTP only where an administrator set
// them up by hand.
bool is_http_contact(const str& contact) {
    sip_address a(contact);
    str scheme = uri_scheme(sip_address_uri(a));
    return str_equals_nocase_cstr(scheme, "http") || str_equals_nocase_cstr(scheme, "https");
}

bool contact_is_browser(const str& contact) {
    if (str_find(contact, str("rtc")) < 0 && str_find(contact, str("RTC")) < 0) return false;
    sip_address a(contact);
    // Parameter names are compared without regard to case.
    return str_equals_cstr(uri_get_param(sip_address_uri(a), "wrtc"), "true");
}

// A refusal of the request: code, reason and the expiry the answer
// carries; code 0 lets the request go on.
struct refusal {
    int code = 0;
    const char* reason = "";
    int expires = 0;
};

bool is_refused(const refusal& r) { return r.code != 0; }

// The event package of the request, lower case, without parameters.
str request_event(const str& text) {
    int semicolon = str_find(text, str(";"));
    return str_lower(str_trim(semicolon < 0 ? text : str_left(text, semicolon), blanks));
}

// The From and To accounts; a To user behind the domain's park code names
// the parked-on account.
refusal find_request_parties(const register_request_record& r, party& from, party& to) {
    from = find_party(r.from);
    if (!from.account) {
        if (from.domain == 0 && count_rows(domains) == 1)
            call_log(0, LOG_REGISTER, 5,
                     "You have only one domain and the domain %s cannot be found, consider using "
                     "\"localhost\" as the domain name",
                     from.host);
        return {404, "Not Found"};
    }
    to = find_party(r.to, &from);
    if (to.account) {
        str park = get_domain_setting(to.domain, str("code_park"));
        int n = str_length(park);
        if (n && str_length(to.user) >= n && str_equals(str_left(to.user, n), park))
            to.account = find_account(to.domain, str_from(to.user, n));
    }
    if (!to.account || !to.domain) return {404, "Not Found"};
    return {};
}

// Only the account that proved its password registers itself; a
// subscription to another account needs the watch permission.
refusal check_pair_allowed(const party& from, const party& to, const str& event) {
    if (from.domain != to.domain) return {403, "Forbidden"};
    if (!is_extension_type(from.account)) return {404, "Registration Not Possible"};
    if (from.account != to.account) {
        if (str_is_empty(event)) return {403, "Forbidden"};
        if (!may_watch_dialog(to.account, from.account)) return {403, "Forbidden"};
    }
    return {};
}

// Contact "*": every binding of the requester goes, only with expiry 0
// (RFC 3261 §10.3 step 6); false when the expiry was another.
bool clear_all_bindings(const party& to, int requested, const str& event, const str& from_id,
                        const str& to_id) {
    if (requested != 0) {
        call_log(to.domain, LOG_REGISTER, 3,
                 "Registration: Cannot remove all registrations after a duration");
        return false;
    }
    if (str_is_empty(event))
        report_registration_change(to.account,
                                   "Account " + get_account_name_addr(to.account, str_empty) +
                                       " requested clearing of registration database");
    for (int32_t row : select_rows(registrations, str("tuser"), to_id, str("event"), event,
                                   str("fuser"), from_id))
        delete_registration(row);
    return true;
}

// The row this request refreshes or removes, by instance, Call-ID and then
// contact; 0 when it is new.
refusal find_binding_row(const register_request_record& r, const str& event, const str& from_id,
                         const str& to_id, int32_t& row) {
    row = 0;
    if (!str_is_empty(r.instance)) {
        row = first_where(registrations, str("instance"), r.instance, str("event"), event);
        if (row && !row_of_pair(row, from_id, to_id)) row = 0;
    }
    if (!row) {
        row = first_where(registrations, str("callid"), r.call_id, str("event"), event);
        // The Call-ID is the key between the halves: another pair's row
        // keeps it.
        if (row && !row_of_pair(row, from_id, to_id)) return {403, "Forbidden"};
    }
    if (!row)
        row = find_row(registrations, str("tuser"), to_id, str("contact"), r.contact,
                       str("event"), event, str("fuser"), from_id);
    return {};
}

void remove_binding(int32_t row, const party& to, const str& event) {
    if (!row) return;
    delete_registration(row);
    if (hooks.csta_notify_account_setting)
        hooks.csta_notify_account_setting(to.account, str("REGISTER"), str("false"));
    if (str_is_empty(event))
        report_registration_change(to.account,
                                   "Account " + get_account_name_addr(to.account, str_empty) +
                                       " is removing a registration");
}

// Whether the account may hold this binding or subscription at all.
refusal check_binding_allowed(const party& to, const str& event, const str& contact) {
    if (!str_is_empty(event) && is_http_contact(contact)) return {403, "Forbidden"};
    if (str_is_empty(event)) {
        str use = get_account_setting(to.account, str("euse"));
        if (str_equals_cstr(use, "noreg") || str_equals_cstr(use, "mailbox"))
            return {403, "Forbidden"};
    }
    return {};
}

// The binding limit of the account: the account's, else the domain's, else
// the system's max_regs.
refusal check_binding_limit(const party& to, const str& to_id) {
    int bindings = count(registrations, str("tuser"), to_id, str("event"), str_empty);
    static int max_regs_slot = -1;
    int limit = setting_number(max_regs_slot, "max_regs");
    limit = limit_from(get_domain_setting(to.domain, str("max_regs")), limit);
    limit = limit_from(get_account_setting(to.account, str("max_regs")), limit);
    if (bindings >= limit) return {403, "Too Many Registrations"};
    return {};
}

// A new row for the request; `new_contact` tells that a REGISTER added a
// contact.
refusal create_binding_row(const party& to, const str& event, const str& to_id, int32_t& row,
                           bool& new_contact) {
    if (str_is_empty(event)) {
        refusal limited = check_binding_limit(to, to_id);
        if (is_refused(limited)) return limited;
        new_contact = true;
    }
    row = new_row(registrations, false);
    if (!row) return {403, "Forbidden"};
    if (registrar_hooks.record_registration_stats)
        registrar_hooks.record_registration_stats(time_ms_now(), count_rows(registrations),
                                                  count(registrations, str("event"), str_empty));
    if (str_is_empty(event)) {
        if (hooks.csta_notify_account_setting)
            hooks.csta_notify_account_setting(to.account, str("REGISTER"), str("true"));
        if (registrar_hooks.update_lastcall) registrar_hooks.update_lastcall(to.account);
    }
    return {};
}

// The seconds granted to the request; browsers keep their binding a day.
int granted_expiry(const str& event, int requested, const str& contact) {
    compute_bounds();
    if (contact_is_browser(contact)) return 86400;
    return clamp_expiry(event, requested);
}

void write_binding(const register_request_record& r, int32_t row, const party& from,
                   const str& event, const str& from_id, const str& to_id, bool created,
                   time_ns now, int granted) {
    struct {
        const char* column;
        const str& value;
    } written[] = {{"domain", str_from_int(from.domain)},
                   {"from", r.from},
                   {"to", r.to},
                   {"fuser", from_id},
                   {"tuser", to_id},
                   {"event", event},
                   {"callid", r.call_id},
                   {"instance", r.instance},
                   {"contact", r.contact},
                   {"www", r.www},
                   {"user_agent", r.user_agent},
                   {"adr", r.transport}};
    for (auto& c : written)
        set_cell(registrations, row, c.column, c.value, false, false);
    // The registered-time total reads the start on the wall clock, so that
    // it keeps its meaning over a restart.
    if (created)
        set_cell(registrations, row, "start", registration_time_text(time_ms_now()), false, false);
    write_expiry(row, now, granted);
}

}  // namespace

void registration_request(const register_request_record& r) {
    mutex_must_own(ctrl_run_mutex, "registration_request", 1);
    auto reply = [&](const refusal& answer) {
        ctrl_post_register_response(r.call_id, r.cseq, answer.code, str(answer.reason),
                                    answer.expires);
    };

    str event = request_event(r.event);
    if (!is_known_event(event)) return reply({489, "Bad Event"});

    party from, to;
    refusal refused = find_request_parties(r, from, to);
    if (is_refused(refused)) return reply(refused);
    refused = check_pair_allowed(from, to, event);
    if (is_refused(refused)) return reply(refused);

    time_ns now = time_ns_now();
    bool well_formed = false;
    int requested = expiry_value(r.expires, well_formed);
    if (!well_formed) {
        call_log(to.domain, LOG_REGISTER, 3, "Registration: Cannot handle expiration %s", r.expires);
        return reply({400, "Bad Expires"});
    }
    str from_id = str_from_int(from.account), to_id = str_from_int(to.account);

    if (str_equals_cstr(str_trim(r.contact, blanks), "*")) {
        if (!clear_all_bindings(to, requested, event, from_id, to_id))
            return reply({400, "Bad Request"});
        return reply({200, "Ok"});
    }
    if (!contact_well_formed(r.contact)) return reply({400, "Bad Request"});

    int32_t row = 0;
    refused = find_binding_row(r, event, from_id, to_id, row);
    if (is_refused(refused)) return reply(refused);
    if (requested == 0) {
        remove_binding(row, to, event);
        return reply({200, "Ok"});
    }

    // A binding asked for less than the least we grant is refused with
    // that least (RFC 3261 §10.3 step 7); browsers get their day anyway.
    compute_bounds();
    if (str_is_empty(event) && requested < registrar_min_expires &&
        !contact_is_browser(r.contact))
        return reply({423, "Interval Too Brief", registrar_min_expires});

    // From here on a refusal carries the expiry that was asked for.
    refused = check_binding_allowed(to, event, r.contact);
    bool created = false, new_contact = false;
    if (!is_refused(refused) && !row) {
        refused = create_binding_row(to, event, to_id, row, new_contact);
        created = !is_refused(refused);
    }
    if (is_refused(refused)) {
        refused.expires = requested;
        return reply(refused);
    }
    int granted = granted_expiry(event, requested, r.contact);
    write_binding(r, row, from, event, from_id, to_id, created, now, granted);
    if (new_contact)
        report_registration_change(
            to.account, str_format("Account %s is registering a new contact from %s",
                                   get_account_user(to.account), r.transport));

    reply({200, "Ok", granted});
    if (!str_is_empty(r.body) && str_equals_cstr(event, "as-feature-event"))
        apply_phone_feature_event(from.account, row, r.body);
    if (created && row_exists(registrations, row))
        first_notify(event, r, from.account, to.account, row);
}

void registration_request_update(const str& call_id, uint32_t, const str& expires,
                                 const str& body) {
    mutex_must_own(ctrl_run_mutex, "registration_request_update", 1);
    int32_t row = find_row(registrations, str("callid"), call_id);
    if (!row) return;
    bool well_formed = false;
    int requested = expiry_value(expires, well_formed);
    // A refresh never removes: the server half sends only positive ones.
    if (!well_formed || requested <= 0) return;
    str event = get(registrations, row, "event");
    int granted = clamp_expiry(event, requested);
    write_expiry(row, time_ns_now(), granted);
    int account = str_to_int(get(registrations, row, "fuser"));
    if (registrar_hooks.update_lastcall) registrar_hooks.update_lastcall(account);
    if (!str_is_empty(body) && str_equals_cstr(event, "as-feature-event"))
        apply_phone_feature_event(account, row, body);
}

void get_register_policy(const str& call_id, const str& from_text, const str& to_text) {
    party from = find_party(from_text);
    party to = find_party(to_text, &from);
    bool found = to.account != 0;
    str trusted, realm, username, password;
    if (found && from.account && from.domain == to.domain && is_extension_type(from.account)) {
        trusted = get_account_setting(from.account, str("auth_adr"));
        realm = from.host;
        username = from.user;
        password = get_account_setting(from.account, str("password"));
    }
    ctrl_post_set_register_policy(found, to.domain, call_id, trusted, realm, username, password);
}

void expire_registration(const str& call_id) {
    int32_t row = find_row(registrations, str("callid"), call_id);
    if (!row) return;
    if (str_is_empty(get(registrations, row, "event"))) {
        int account = str_to_int(get(registrations, row, "tuser"));
        report_registration_change(
            account, str_format("Registration for account %s expired, removing contact %s for "
                                "user-agent %s",
                                get_account_user(account), get(registrations, row, "adr"),
                                get(registrations, row, "user_agent")));
        if (registrar_hooks.update_lastcall) registrar_hooks.update_lastcall(account);
    }
    delete_registration(row);
}

bool is_registration_valid(int32_t registration, time_ns now) {
    str date = get(registrations, registration, "date");
    if (str_is_empty(date)) return true;
    // The remaining whole seconds, rounded and cut toward zero, are not
    // negative.
    if (time_ns_from_hex(date) - now + 500000000 > -1000000000) return true;
    delete_registration(registration);
    return false;
}

void report_registration_change(int account_id, const str& text) {
    str column = get_account_setting(account_id, str("log_register"));
    int domain = get_account_domain(account_id);
    if (str_is_number(column)) {
        call_log(domain, LOG_REGISTER, str_to_int(column), "%s", text);
    } else if (str_equals_cstr(column, "email_admin") || str_equals_cstr(column, "email_both")) {
        if (ctrl_link_hooks.notify_admins) {
            static int slot = -1;
            if (slot < 0) slot = find_setting(str("email_regstatus"));
            ctrl_link_hooks.notify_admins(
                domain, slot,
                str_format("Registration status changed for %s", get_account_address(account_id)),
                text, str_empty);
        }
    }
    if (hooks.email_extension_status)
        hooks.email_extension_status(account_id, str_equals_cstr(column, "email_user") ||
                                                     str_equals_cstr(column, "email_both"));
}

bool may_watch_dialog(int watched_id, int watcher_id) {
    str patterns = get(users, watched_id, "dialog_subscribe");
    if (str_is_empty(patterns) || watched_id == watcher_id) return true;
    str user = get_account_user(watcher_id);
    const char* d = str_data(patterns);
    int n = str_length(patterns), i = 0;
    while (i < n) {
        while (i < n && d[i] == ' ') i++;
        int start = i;
        while (i < n && d[i] != ' ') i++;
        if (i > start && pattern_match(user, str_substr(patterns, start, i - start))) return true;
    }
    return false;
}

bool has_option_tag(const str& list, const char* tag) {
    const char* d = str_data(list);
    int n = str_length(list), i = 0;
    while (i < n && d[i] == ',') i++;
    while (i < n) {
        int start = i;
        while (i < n && d[i] != ',' && d[i] != '\r' && d[i] != '\n') i++;
        str field = str_substr(list, start, i - start);
        while (i < n && (d[i] == ',' || d[i] == '\r' || d[i] == '\n')) i++;
        if (str_is_empty(field)) break;
        int semicolon = str_find(field, str(";"));
        if (semicolon >= 0) field = str_left(field, semicolon);
        if (str_equals_nocase_cstr(str_trim(field, blanks), tag)) return true;
    }
    return false;
}
