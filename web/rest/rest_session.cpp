// The session and login resource.
#include "web/rest/rest_session.h"

#include <map>

#include "accounts/account_lookup.h"
#include "accounts/account_names.h"
#include "accounts/languages.h"
#include "base/format.h"
#include "base/escape.h"
#include "base/json.h"
#include "base/random.h"
#include "base/time_text.h"
#include "base/time_values.h"
#include "crypto/md5.h"
#include "net/black_white.h"
#include "store/row_query.h"
#include "store/settings_registry.h"
#include "store/table.h"
#include "store/table_catalogue.h"
#include "web/rest/rest_auth.h"
#include "web/rest/rest_reply.h"
#include "web/server/account_facts.h"
#include "web/server/http_connection.h"
#include "web/server/request_auth.h"
#include "web/server/web_log.h"
#include "web/server/web_sessions.h"

namespace {

// Answers the session resource: it reports the login, logs users in and out, switches the
// session's domain, account and language, and mails temporary passwords. A GET hands out a nonce
// kept in the nonces map, and a later challenge login takes it out again through rest_login, so
// the map links two separate requests. rest_login builds a local session and stores it only once
// one kind of login has matched. The put functions change both the stored session and the
// connection, so that the current request and later ones agree. The nonces map has no lock of its
// own and relies on the caller's mutex.
struct issued_nonce {
    time_ms issued = 0;
    str source;
};
std::map<str, issued_nonce, str_less_fn> nonces;

// The limit is the one take_nonce uses, 300 s or 300000 ms. Nonces are dropped only when a new one
// is issued, so an expired one can still be in the map when a login presents it.
void drop_stale_nonces(time_ms now) {
    for (auto it = nonces.begin(); it != nonces.end();)
        it = now - it->second.issued > time_ms(rest_nonce_lifetime) * 1000 ? nonces.erase(it)
                                                                             : std::next(it);
}

// Takes the nonce: true once for a nonce issued within its lifetime.
bool take_nonce(const str& nonce) {
    auto it = nonces.find(nonce);
    if (it == nonces.end()) return false;
    // Age is checked again here, because stale entries may not have been swept yet. The entry is
    // erased whether fresh or not, so no nonce can be presented twice.
    bool fresh = time_ms_now() - it->second.issued <= time_ms(rest_nonce_lifetime) * 1000;
    nonces.erase(it);
    return fresh;
}

// Cuts the port and the case from a Host text: "PBX.example.com:443" becomes "pbx.example.com",
// the form used for the domain lookup.
str host_name(const str& host) {
    return str_lower(str_trim(str_field(host, 0, ':'), str_whitespace));
}

int variable(http_session& s, const char* name) {
    return str_to_int(s.session_variables[str(name)]);
}

void set_variable(http_session& s, const char* name, int value) {
    s.session_variables[str(name)] = str_from_int(value);
}

// Counts the failure against the peer address, delays the answer and logs it. The user name goes
// through log_safe_text because it is the client's own text.
void refuse_login(http_connection& c, const str& user) {
    authentication_result(time_ns_now(), tcp_peer(c.tcp), get_dos_score(str_empty), 3,
                          str("REST login"));
    slowdown(c, refused_login_hold);
    web_log(0, LOG_WEBSERVER, 4, "REST: Refused login of user %s from %s",
            log_safe_text(user, false), peer_ip_text(c));
}

const char* type_of(int level) {
    switch (level) {
    case level_administrator:
    case level_admin: return "admin";
    case level_domain: return "domain";
    case level_user: return "user";
    default: return "";
    }
}

void answer_get(http_connection& c, const str& host) {
    // Issued before the session test, since a client that is not logged in needs the nonce for its
    // challenge login.
    str nonce = rest_issue_nonce(c);
    if (str_is_empty(c.session_id) || !session_exists(c.session_id)) {
        int d = find_domain_exact(host_name(host));
        rest_reply(c, str_format("{\"lang\":%j,\"nonce\":%j}", get_domain_web_language(d), nonce));
        return;
    }
    http_session& s = get_session(c.session_id);
    // A reference into the session: filling an empty language below also stores it, so later
    // requests find it set.
    str& lang = s.session_variables[str("lang")];
    if (str_is_empty(lang)) lang = get_domain_web_language(find_domain_exact(host_name(host)));
    int level = s.session_level;
    // cuser and cdomain are the account and domain now being worked on, while luser and ldomain
    // are those that logged in. They differ once an administrator has switched to another domain
    // or account.
    str body = str_format(
        "{\"lang\":%j,\"type\":%j,\"superadmin\":%S,\"password_policy\":%j,\"edit\":%S,"
        "\"cuser\":%j,\"cdomain\":%j,\"luser\":%j,\"ldomain\":%j,\"country\":%j,\"os\":\"Debian64\","
        "\"nonce\":%j}",
        lang, str(type_of(level)), level == level_administrator ? "true" : "false",
        read_setting("password_policy"),
        str_equals_cstr(s.session_variables[str("editmode")], "true") ? "true" : "false",
        get_account_user(c.account_id), get_domain_name(c.domain_id),
        get_account_user(variable(s, "login_id")), get_domain_name(variable(s, "login_domain")),
        get_domain_setting(c.domain_id, str("country_code")), nonce);
    rest_reply(c, body);
}

bool put_id(http_connection& c, const str& value) {
    if (!session_exists(c.session_id)) return false;
    http_session& s = get_session(c.session_id);
    // The account is looked up in the connection's domain, so the right to that domain is checked
    // before anything is changed, even for the empty value that clears the choice.
    if (!may_access_domain(s, c.domain_id)) return false;
    if (str_is_empty(value)) {
        s.session_variables[str("id")] = str_empty;
        c.account_id = 0;
        return true;
    }
    int a = find_account(c.domain_id, value);
    if (a == 0) return false;
    // The session variable carries the choice to later requests, and the connection's field
    // carries it through this one. Both must be set together.
    set_variable(s, "id", a);
    c.account_id = a;
    return true;
}

bool put_domain(http_connection& c, const str& value) {
    if (!session_exists(c.session_id)) return false;
    http_session& s = get_session(c.session_id);
    // Lower levels carry more rights in this comparison: domain administrators and users stay in
    // the domain they logged in to.
    if (s.session_level > level_admin) return false;
    if (str_is_empty(value)) {
        s.session_variables[str("domain")] = str_empty;
        s.session_variables[str("id")] = str_empty;
        c.domain_id = 0;
        c.account_id = 0;
        return true;
    }
    int d = find_domain_exact(value);
    // Naming the domain that is already current also answers false, and leaves the chosen account
    // as it is.
    if (d == 0 || !row_exists(domains, d) || d == variable(s, "domain")) return false;
    // A domain marked as not visible can be entered only by a superadministrator.
    if (str_equals_cstr(get(domains, d, "visible"), "false") && !rest_superadmin_auth(c))
        return false;
    set_variable(s, "domain", d);
    // The chosen account belonged to the previous domain, so it is cleared along with the switch.
    s.session_variables[str("id")] = str_empty;
    c.domain_id = d;
    c.account_id = 0;
    return true;
}

// The login text: user, secret, challenge flag, nonce, time, blank-separated.
str put_auth(http_connection& c, const str& value, const str& host) {
    str fields[5];
    for (int i = 0; i < 5; i++)
        fields[i] = str_field_set(value, i, str(" "));
    bool challenge = str_equals_cstr(fields[2], "true");
    // Only the challenge form is URL-encoded, which lets its fields contain blanks. The flag
    // itself is read before decoding, and a plain password is taken as sent, so "%" or "+" in it
    // stays unchanged.
    if (challenge)
        for (int i : {0, 1, 3, 4})
            fields[i] = url_decode_form(fields[i]);
    if (!rest_login(c, fields[0], fields[1], host, challenge, fields[3], fields[4])) return str();
    // A successful login has bound the new session to the connection, so this is the new id. A
    // refused login gives an empty text instead.
    return c.session_id;
}

}  // namespace

str rest_issue_nonce(http_connection& c) {
    time_ms now = time_ms_now();
    // Expired entries go first, so that they neither count towards the limits below nor push out
    // live ones.
    drop_stale_nonces(now);
    str source = peer_ip_text(c);
    int from_source = 0;
    auto oldest_of_source = nonces.end();
    for (auto it = nonces.begin(); it != nonces.end(); ++it) {
        if (!str_equals(it->second.source, source)) continue;
        from_source++;
        if (oldest_of_source == nonces.end() || it->second.issued < oldest_of_source->second.issued)
            oldest_of_source = it;
    }
    // Makes room before the insert: a source holding 16 nonces loses its oldest and ends at 16
    // again. The iterator is valid here because the count is above zero.
    if (from_source >= rest_nonces_per_source) nonces.erase(oldest_of_source);
    // The overall limit of 1024 bounds the map when many sources ask; then the oldest nonce goes,
    // whichever source it belongs to.
    if (int(nonces.size()) >= rest_nonces_total) {
        auto oldest = nonces.begin();
        for (auto it = nonces.begin(); it != nonces.end(); ++it)
            if (it->second.issued < oldest->second.issued) oldest = it;
        nonces.erase(oldest);
    }
    str nonce = random_token(24);
    nonces[nonce] = issued_nonce{now, source};
    return nonce;
}

bool rest_login(http_connection& c, const str& user, const str& secret, const str& host,
                bool challenge, const str& nonce, const str& time) {
    // The session level doubles as the result: while it is level_login, no login has matched yet.
    http_session s;
    str peer = peer_ip_text(c);
    // Only an extension may answer a challenge; the built-in and the table
    // administrators log in with their password.
    if (!challenge && !str_is_empty(secret)) {
        // An empty pw_user setting switches the built-in administrator off. Its setting is
        // compared with the md5 of the password, while the table rows below are compared with the
        // password as sent.
        str pw_user = read_setting("pw_user");
        if (!str_is_empty(pw_user) && str_equals(user, pw_user) &&
            secret_matches(read_setting("pw_pass"), md5_hex(secret))) {
            create_admin_session(c, s, str_empty, 0);
            web_log(0, LOG_WEBSERVER, 0, "Administrator logged in from IP address %s", peer);
        } else {
            // Rows with an empty domain are system-wide administrators. This is also tried when
            // the name equals pw_user but the password did not match.
            int32_t row = find_row(admins, str("name"), user, str("domain"), str_empty);
            if (row != 0 && secret_matches(get(admins, row, "password"), secret)) {
                create_admin_session(c, s, str_empty, row);
                web_log(0, LOG_WEBSERVER, 0, "Administrator %s logged in from %s",
                        log_safe_text(user, false), peer);
            }
        }
    }
    if (s.session_level == level_login) {
        int at = str_find(user, str("@"));
        str name = str_lower(str_trim(at < 0 ? user : str_left(user, at), str_whitespace));
        str domain_part =
            at < 0 ? str() : str_lower(str_trim(str_from(user, at + 1), str_whitespace));
        // A user name without "@domain" belongs to the domain the client addressed through the
        // Host text.
        if (str_is_empty(domain_part)) domain_part = host_name(host);
        int d = find_domain_exact(domain_part);
        int32_t admin_row =
            d == 0 || challenge ? 0
                                : find_row(admins, str("name"), name, str("domain"), str_from_int(d));
        int a = d == 0 ? 0 : find_account(d, name);
        // When an administrator row exists but its password does not match, the extension of the
        // same name still gets its turn.
        if (admin_row != 0 && secret_matches(get(admins, admin_row, "password"), secret)) {
            authentication_result(time_ns_now(), tcp_peer(c.tcp), 0, 3, str_empty);
            s.session_level = level_domain;
            set_variable(s, "domain", d);
            set_variable(s, "login_domain", d);
            s.session_variables[str("login_name")] =
                str_format("[%s@%s]", get(admins, admin_row, "name"), get_domain_name(d));
            s.session_variables[str("lang")] = get_domain_web_language(d);
        } else if (a != 0 && is_extension(a)) {
            str web_pass = get_account_setting(a, str("web_pass"));
            bool ok = false;
            if (challenge) {
                // The client's time must lie strictly within 300 s of the clock: at 1000, stamps
                // from 701 to 1299 pass.
                int64_t stamp = str_to_int(time);
                int64_t now = int64_t(time_ms_now() / 1000);
                // The order matters: the nonce is used up before time and digest are compared, so
                // a wrong answer costs it and a retry needs a new one. The digest covers the user
                // text exactly as received, not the trimmed lower-case name used for the lookup.
                ok = !str_is_empty(web_pass) && !str_is_empty(nonce) && take_nonce(nonce) &&
                     stamp > now - rest_nonce_lifetime && stamp < now + rest_nonce_lifetime &&
                     secret_matches(md5_hex(user + web_pass + nonce + time), secret);
            } else {
                // The test for an empty secret keeps an account without a web password from being
                // entered with an empty one.
                ok = !str_is_empty(secret) && secret_matches(web_pass, secret);
                str recover = get_account_setting(a, str("web_recover"));
                str temporary = str_field(recover, 0, ' ');
                // web_recover holds "password expiry" while a temporary password is pending, and
                // "true" once it has been used. That marker must not itself be accepted as a
                // password.
                if (!ok && str_length(temporary) > 0 && !str_equals_cstr(recover, "true") &&
                    secret_matches(temporary, secret) &&
                    time_ms_now() < time_ms_parse(str_field(recover, 1, ' '))) {
                    ok = true;
                    web_log(d, LOG_WEBSERVER, 4, "User %s logged in with temporary password",
                            name);
                    int32_t row = get_extension_id(a);
                    // Replacing the password with the marker makes it good for one login only.
                    if (row != 0) set_cell(extensions, row, "web_recover", str_true, true, true);
                }
            }
            if (ok) {
                authentication_result(time_ns_now(), tcp_peer(c.tcp), 0, 3, str_empty);
                s.session_level = level_user;
                // "id" and "domain" are the current choice and may change later, while the login_
                // variables keep who logged in.
                set_variable(s, "id", a);
                set_variable(s, "domain", d);
                set_variable(s, "login_id", a);
                set_variable(s, "login_domain", d);
                s.session_variables[str("login_name")] = get_account_address(a);
                s.session_variables[str("lang")] = get_account_web_language(a);
                update_lastcall(a);
            }
        }
    }
    // Every failed path meets here, so one attempt is counted, delayed and logged once, with the
    // same answer whatever the cause.
    if (s.session_level == level_login) {
        refuse_login(c, user);
        return false;
    }
    store_session(c, s, random_token(session_id_length));
    return true;
}

bool rest_password_reset(http_connection& c, const str& address, const str& host) {
    (void)c;
    int seconds = str_to_int(read_setting("recovery_duration"));
    // A recovery_duration of zero or less turns temporary passwords off.
    if (seconds <= 0) return false;
    int at = str_find(address, str("@"));
    str name = str_lower(str_trim(at < 0 ? address : str_left(address, at), str_whitespace));
    str domain_part =
        at < 0 ? str() : str_lower(str_trim(str_from(address, at + 1), str_whitespace));
    if (str_is_empty(domain_part)) domain_part = host_name(host);
    int d = find_domain_exact(domain_part);
    int a = d == 0 ? 0 : find_account(d, name);
    if (a == 0 || !is_extension(a)) return false;
    int32_t row = get_extension_id(a);
    if (row == 0) return false;
    str password = make_random_password();
    // The setting is in seconds and the clock in milliseconds: 600 becomes 600000.
    time_ms expiry = time_ms_now() + time_ms(seconds) * 1000;
    // The mail goes first. If it cannot be sent, web_recover keeps its old value, and an earlier
    // temporary password stays usable.
    if (!rest_hooks.send_password_reset_email ||
        !rest_hooks.send_password_reset_email(a, password))
        return false;
    // The blank separates the two fields that rest_login reads back. The regular web password is
    // left alone and keeps working.
    set_cell(extensions, row, "web_recover", str_format("%s %s", password, time_ms_format(expiry)),
             true, true);
    return true;
}

void rest_system_session(http_connection& c, const str& method, const str& body, const str& host) {
    if (str_equals_cstr(method, "GET")) return answer_get(c, host);
    if (str_equals_cstr(method, "DELETE")) {
        // Logging out without a session is no error: the connection's id is emptied and {} sent
        // either way.
        if (!str_is_empty(c.session_id)) remove_session(c.session_id);
        set_session_id(c, str_empty);
        return rest_reply(c, str("{}"));
    }
    if (!str_equals_cstr(method, "PUT"))
        return rest_unsupported(c, "REST: Unsupported call for domain admins");
    json request(body);
    str name = rest_string(request, "name");
    str value = rest_string(request, "value");
    // A login answers with the session id as a JSON string, and the other names below with true or
    // false.
    if (str_equals_cstr(name, "auth"))
        return rest_reply(c, str_format("%j", put_auth(c, value, host)));
    // An unknown name falls through all the cases and answers false with status 200, not 404.
    bool done = false;
    if (str_equals_cstr(name, "id")) {
        done = put_id(c, value);
    } else if (str_equals_cstr(name, "domain")) {
        done = put_domain(c, value);
    } else if (str_equals_cstr(name, "lang")) {
        done = session_exists(c.session_id);
        if (done) get_session(c.session_id).session_variables[str("lang")] = value;
    } else if (str_equals_cstr(name, "reset")) {
        done = rest_password_reset(c, value, host);
    }
    rest_reply(c, done ? str_true : str_false);
}
