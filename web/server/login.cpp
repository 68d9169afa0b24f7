// Logins carried by a request and the login form.
#include "web/server/login.h"

#include "accounts/account_lookup.h"
#include "accounts/account_upkeep.h"
#include "base/files.h"
#include "base/random.h"
#include "crypto/md5.h"
#include "net/black_white.h"
#include "store/row_query.h"
#include "store/settings_registry.h"
#include "store/table.h"
#include "store/table_catalogue.h"
#include "web/pages/file_serving.h"
#include "web/server/account_facts.h"
#include "web/server/dispatcher.h"
#include "web/server/http_connection.h"
#include "web/server/request_auth.h"
#include "web/server/responses.h"
#include "web/server/web_hooks.h"
#include "web/server/web_log.h"
#include "web/server/web_sessions.h"
#include "web/util/text_escape.h"

namespace {

// A basic login may change these columns of its own extension. The column name comes straight from
// the request, so a column missing here is logged and left unwritten.
const char* const basic_settable_columns[] = {
    "dnd",       "cfa",   "cfb",      "cfn",     "cfn_timeout", "cw",      "anonymous",
    "block_cid", "avail", "presence", "extcall", "extts",       "tagline",
};

// True also for an argument given with an empty value, which argument() cannot tell from an absent
// one.
bool has_argument(const http_connection& c, const char* name) {
    return c.request_arguments.count(str(name)) > 0;
}

str argument(const http_connection& c, const char* name) {
    auto it = c.request_arguments.find(str(name));
    return it == c.request_arguments.end() ? str() : it->second;
}

// Takes the text before the first colon, so "pbx.example.com:8080" gives "pbx.example.com".
str host_without_port(const str& host) {
    return str_field(host, 0, ':');
}

// A refused credential counts fully against the source and holds the answer.
void refuse_credentials(http_connection& c) {
    authentication_result(time_ns_now(), tcp_peer(c.tcp), get_dos_score(str_empty), 3, str_empty);
    // Call this before the answer is written: while a connection is slowed down, send only queues
    // the bytes and flush_output returns at once.
    slowdown(c, refused_login_hold);
}

void set_number(http_session& s, const char* name, int value) {
    s.session_variables[str(name)] = str_from_int(value);
}

// The checks stop at the first kind of login that succeeds. Returns the start
// page, empty when nothing succeeded.
str try_logins(http_connection& c, http_session& s, const str& account_name, const str& password,
               const str& language, const str& host) {
    str peer = peer_ip_text(c);
    str pw_user = read_setting("pw_user");
    // The administrator from the settings is tried first. Without the test for an empty pw_user, a
    // form with only a password filled in would match an unset name. Here pw_pass is compared with
    // the MD5 of the password in hex, while the table logins below hand over the password as
    // typed.
    if (!str_is_empty(pw_user) && str_equals(pw_user, account_name) &&
        secret_matches(read_setting("pw_pass"), md5_hex(password))) {
        str page = create_admin_session(c, s, language, 0);
        report_syslog_event(str_format("Administrator logged in from %s", peer));
        web_log(0, LOG_WEBSERVER, 0, "Administrator logged in from IP address %s", peer);
        s.session_variables[str("ip")] = peer;
        return str_is_empty(page) ? str("reg_index.htm") : page;
    }
    // Next come the admins rows that belong to no domain. Their row number goes to
    // create_admin_session, where the settings administrator above passes 0.
    int32_t admin = find_row(admins, str("name"), account_name, str("domain"), str_empty);
    if (admin != 0 && secret_matches(get(admins, admin, "password"), password)) {
        str page = create_admin_session(c, s, language, admin);
        str text = str_format("Administrator %s logged in from %s", account_name, peer);
        report_syslog_event(text);
        web_log(0, LOG_WEBSERVER, 0, "%s", text);
        s.session_variables[str("ip")] = peer;
        return str_is_empty(page) ? str("reg_index.htm") : page;
    }
    str full = complete_login_name(account_name, host_without_port(host));
    int at = str_find(full, str("@"));
    str name = at < 0 ? full : str_left(full, at);
    int domain = at < 0 ? 0 : find_domain(str_from(full, at + 1));
    // Domain 0 means none was found, so no domain administrator is looked up for it.
    int32_t domain_admin =
        domain == 0 ? 0 : find_row(admins, str("name"), name, str("domain"), str_from_int(domain));
    if (domain_admin != 0 && row_exists(domains, domain) &&
        secret_matches(get(admins, domain_admin, "password"), password)) {
        authentication_result(time_ns_now(), tcp_peer(c.tcp), 0, 3, str_empty);
        s.session_level = level_domain;
        str lang = str_is_empty(language) ? get_domain_web_language(domain) : language;
        // The language may come from the form, so it goes through the languages_web list before
        // the session keeps it.
        restrict_to_list(read_setting("languages_web"), lang);
        s.session_variables[str("lang")] = lang;
        // login_attempt copies the variables of an earlier session into s, so id and login_id are
        // emptied explicitly. Otherwise a domain administrator would keep the extension chosen
        // before.
        s.session_variables[str("id")] = str_empty;
        set_number(s, "domain", domain);
        s.session_variables[str("login_id")] = str_empty;
        set_number(s, "login_domain", domain);
        s.session_variables[str("login_name")] =
            str_format("[%s@%s]", name, get_domain_name(domain));
        s.session_variables[str("ipadr")] = peer;
        s.session_variables[str("ip")] = peer;
        // The form's dom_link, or the one carried over from the earlier session, picks the start
        // page.
        str page = s.session_variables[str("dom_link")];
        return str_is_empty(page) ? str("dom_index.htm") : page;
    }
    // A name that belongs to a domain administrator is not tried as an extension, even when the
    // administrator's password did not match.
    int account = domain_admin == 0 ? find_account(domain, name) : 0;
    if (account != 0 && is_extension(account) &&
        secret_matches(get_account_setting(account, str("web_pass")), password)) {
        authentication_result(time_ns_now(), tcp_peer(c.tcp), 0, 3, str_empty);
        // All four variables, "name" included, hold the account number; the printable address goes
        // into login_name.
        for (const char* v : {"name", "id", "login_id", "user"})
            set_number(s, v, account);
        // Clears what an earlier administrator login may have left in the copied variables.
        s.session_variables[str("admin")] = str_empty;
        set_number(s, "domain", domain);
        set_number(s, "login_domain", domain);
        s.session_variables[str("login_name")] = get_account_address(account);
        s.session_variables[str("ipadr")] = peer;
        s.session_level = level_user;
        str lang = str_is_empty(language) ? get_account_web_language(account) : language;
        restrict_to_list(read_setting("languages_web"), lang);
        s.session_variables[str("lang")] = lang;
        s.session_variables[str("location")] = get(users, account, "location");
        update_lastcall(account);
        str page = s.session_variables[str("usr_link")];
        return str_is_empty(page) ? str("usr_index.htm") : page;
    }
    // An empty page is the only sign of failure, which is why each successful branch above puts in
    // a default page when it has none.
    return str_empty;
}

}  // namespace

bool is_basic_settable_column(const str& column) {
    for (const char* allowed : basic_settable_columns)
        if (str_equals_cstr(column, allowed)) return true;
    return false;
}

bool is_login_free(const str& path) {
    for (const char* name : {"welcome.htm", "phone_login.htm", "pbx.js", "makecall.htm",
                             "makecall.js", "webcall.htm"})
        if (str_equals_cstr(path, name)) return true;
    str first = str_field(path, 0, '/');
    // The slash must come after the first character: "img/logo.png" passes, while a bare "img" or
    // a path starting with "/" does not.
    return str_find(path, str_slash) > 0 &&
           (str_equals_cstr(first, "img") || str_equals_cstr(first, "css") ||
            str_equals_cstr(first, "js"));
}

// Logs in for a single request with auth=basic, by way of a session that lives only while the file
// is served. True means an answer was written, the challenge for missing or wrong credentials
// included; false leaves the request unanswered.
bool basic_login(http_connection& c, const request_facts& r) {
    if (session_exists(c.session_id) || !has_argument(c, "auth")) return false;
    if (!str_equals_cstr(str_lower(argument(c, "auth")), "basic")) return false;
    str credentials = header_value(c, "Authorization");
    // The header wins over the argument. The argument carries only the encoded part, so "Basic "
    // is put in front to give it the form of the header.
    if (str_is_empty(credentials) && !str_is_empty(argument(c, "authorization")))
        credentials = str_format("Basic %s", argument(c, "authorization"));
    int account = 0, domain = 0;
    bool by_mac = false;
    bool ok = !str_is_empty(credentials) && authenticate_request(c, c.request_headers, credentials,
                                                                 account, domain, by_mac, false);
    if (!ok) {
        slowdown(c, refused_login_hold);
        send_unauthorized(c, read_setting("app_product"), get_dos_score(r.host));
        web_log(c.domain_id, LOG_PROV, 8, "No Auth: Challenge the sender");
        return true;
    }
    str id = random_token(session_id_length);
    set_session_id(c, id);
    update_lastcall(account);
    http_session s;
    s.session_level = level_user;
    str lang = get_account_web_language(account);
    restrict_to_list(read_setting("languages_web"), lang);
    s.session_variables[str("lang")] = lang;
    for (const char* v : {"id", "login_id"})
        set_number(s, v, account);
    set_number(s, "domain", domain);
    set_number(s, "login_domain", domain);
    s.session_variables[str("login_name")] = get_account_address(account);
    s.session_variables[str("ipadr")] = peer_ip_text(c);
    // These stay on the connection after the short session is gone, and its destructor passes both
    // to push_user_state.
    c.account_id = account;
    c.domain_id = domain;
    // The map holds a copy of s, and stored refers to that copy. From here on changes must go to
    // stored, as a change to s would be lost.
    http_session& stored = session_map[id] = s;
    stored.session_variables[str("filename")] = str_trim_left_char(r.url, '/');
    stored.session_variables[str("host")] = r.host;
    stored.session_variables[str("scheme")] = str(c.is_tls ? "https://" : "http://");
    set_number(stored, "user", account);
    stored.session_arguments = c.request_arguments;
    str column = argument(c, "name");
    if (!str_is_empty(column)) {
        str value = argument(c, "value");
        // The "id" cell of the users row gives the row in extensions, and that is where the
        // settable columns are written.
        int32_t row = str_to_int(get(users, account, "id"));
        // A refused column or a missing extension row only leads to a log entry; the file is
        // served either way.
        if (is_basic_settable_column(column) && row_exists(extensions, row)) {
            log_extension_change(account, peer_ip_text(c), get_account_address(account),
                                 str_format("Set parameter %s to %s", column, value));
            set_cell(extensions, row, column, value, true, true);
        } else {
            web_log(domain, LOG_WEBSERVER, 3, "Basic login of %s may not set %s",
                    get_account_address(account), column);
        }
    }
    // Served after the column was written and while the session is still in the map. Erasing the
    // session first would leave the connection bound to an id without one.
    serve_file(c, r.path, str_empty, 0, 0);
    // No cookie was queued for this id, so the next request has to bring its credentials again.
    session_map.erase(id);
    set_session_id(c, str_empty);
    return true;
}

// Logs in an administrator without a domain from the page, username and password arguments and
// serves the page directly. False has two meanings: the arguments are incomplete, or the
// credentials were refused. In the second case the refusal is already counted and the connection
// slowed down, but no answer is written.
bool url_login(http_connection& c, const request_facts& r) {
    if (!has_argument(c, "page") || !has_argument(c, "username") || !has_argument(c, "password"))
        return false;
    str name = argument(c, "username");
    int32_t admin = find_row(admins, str("name"), name, str("domain"), str_empty);
    int domain = find_domain(host_without_port(r.host));
    // The host of the request must name an existing domain, so even the right password is refused
    // under an unknown host name.
    if (admin == 0 || !row_exists(domains, domain) ||
        !secret_matches(get(admins, admin, "password"), argument(c, "password"))) {
        refuse_credentials(c);
        return false;
    }
    authentication_result(time_ns_now(), tcp_peer(c.tcp), 0, 3, str_empty);
    // The optional user argument preselects an extension of that domain; without it the session's
    // id stays empty.
    int account = has_argument(c, "user") ? find_account(domain, argument(c, "user")) : 0;
    http_session s;
    str id = random_token(session_id_length);
    // Has to be set before create_admin_session, which receives s and returns the page to serve.
    s.session_variables[str("reg_link")] = argument(c, "page");
    str page = create_admin_session(c, s, has_argument(c, "lang") ? argument(c, "lang") : str("en"),
                                    admin);
    // Set after create_admin_session, so these values replace any it stored under the same names.
    s.session_variables[str("id")] = account != 0 ? str_from_int(account) : str();
    set_number(s, "domain", domain);
    s.session_variables[str("login_id")] = s.session_variables[str("id")];
    set_number(s, "login_domain", domain);
    s.session_variables[str("login_name")] =
        str_format("[%s@%s]", get(admins, admin, "name"), get_domain_name(domain));
    s.session_variables[str("ipadr")] = peer_ip_text(c);
    s.session_variables[str("ip")] = print_adr_port(tcp_peer(c.tcp));
    store_session(c, s, id);
    c.pending_cookies.push_back(session_cookie(id, c.is_tls));
    str since = header_value(c, "If-Modified-Since");
    // The arguments still hold the password; they are dropped before the page is served.
    c.request_arguments.clear();
    // The page name can come from the request, so one that is_safe_file_name rejects is replaced
    // by the default start page.
    if (!is_safe_file_name(page)) page = str("reg_index.htm");
    serve_file(c, page, since, 0, 0);
    return true;
}

void serve_without_session(http_connection& c, const request_facts& r) {
    if (str_equals_cstr(r.method, "POST") && has_argument(c, "login")) {
        login_attempt(c, r);
        return;
    }
    bool mobile = is_mobile_user_agent(c.user_agent);
    if (is_login_free(r.path)) {
        if (str_equals_cstr(r.path, "welcome.htm") && mobile)
            send_redirect(c, local_location(str("phone_login.htm")));
        else
            serve_file(c, r.path, header_value(c, "If-Modified-Since"), 0, 0);
        return;
    }
    // Both targets are on the list of is_login_free, so the redirect does not lead back here in a
    // loop.
    send_redirect(c, local_location(str(mobile ? "phone_login.htm" : "welcome.htm")));
}

// Queues the cookie but writes no answer; the caller has to send one. Max-Age=0 makes the browser
// discard its session cookie.
void logout(http_connection& c) {
    remove_session(c.session_id);
    set_session_id(c, str_empty);
    c.pending_cookies.push_back(str_format("session=; Path=/; Max-Age=0; HttpOnly; SameSite=Lax%S",
                                           c.is_tls ? "; Secure" : ""));
}

void login_attempt(http_connection& c, const request_facts& r) {
    str password = argument(c, "login_password");
    str account_name = argument(c, "login_account");
    str language = argument(c, "lang");
    str extension = argument(c, "login_extension");
    // With an extension given, the account field holds a phone number. "(978) 555-0100" is looked
    // up as the alias "+19785550100", and extension "40" then becomes "40@" plus the domain of the
    // alias's account. If the alias is unknown or its account disabled, the name stays as typed
    // and is tried like that.
    if (!str_is_empty(extension)) {
        str digits;
        for (int i = 0; i < str_length(account_name); i++) {
            unsigned char ch = str_char_at(account_name, i);
            if (ch >= '0' && ch <= '9') str_append_char(digits, ch);
        }
        int32_t alias = find_row(user_alias, str("name"), str_format("+1%s", digits));
        int account = alias == 0 ? 0 : str_to_int(get(user_alias, alias, "user"));
        if (account != 0 && row_exists(users, account) &&
            !str_equals_cstr(get(users, account, "disabled"), "true"))
            account_name =
                str_format("%s@%s", extension, get_domain_name(get_account_domain(account)));
    }
    // A login always starts a new session: the old one, if any, ends here.
    http_session s;
    if (session_exists(c.session_id))
        s.session_variables = get_session(c.session_id).session_variables;
    // Only the variables are carried over, never the level: the session starts at level_login, and
    // try_logins raises it after a password matched.
    s.session_level = level_login;
    s.session_variables.erase(str("login_password"));
    if (!str_is_empty(argument(c, "login"))) {
        s.session_variables[str("login_account")] = account_name;
        // A link missing from the form is stored empty, which replaces an earlier one and leads to
        // the default start page.
        for (const char* v : {"reg_link", "dom_link", "usr_link"})
            s.session_variables[str(v)] = argument(c, v);
    }
    s.session_variables[str("reg_prefix")] = str("reg_");
    s.session_variables[str("dom_prefix")] = str("dom_");
    s.session_variables[str("usr_prefix")] = str("usr_");
    // A form with both fields empty is no failed attempt: it gets the welcome page, without a log
    // entry, a count or a delay.
    bool tried = !str_is_empty(account_name) || !str_is_empty(password);
    str page = tried ? try_logins(c, s, account_name, password, language, r.host) : str();
    if (str_is_empty(page)) {
        if (tried) {
            web_log(c.domain_id, LOG_WEBSERVER, 3,
                    "Login attempt with wrong password from IP address %s", peer_ip_text(c));
            refuse_credentials(c);
        }
        // The mark goes to the earlier session, which stays stored after a failure. This must
        // happen before the connection's session id is cleared below.
        if (session_exists(c.session_id) && tried)
            get_session(c.session_id).session_variables[str("wrong_password")] = str("true");
        set_session_id(c, str_empty);
        if (tried)
            serve_refused_login_page(c);
        else
            serve_file(c, str("welcome.htm"), str_empty, 0, 0);
        return;
    }
    // Only a successful login removes the earlier session. The new one gets a fresh random id, so
    // an id from before the login never gains its rights.
    if (session_exists(c.session_id)) remove_session(c.session_id);
    // It may have come along with the copied variables after an earlier failed attempt.
    s.session_variables.erase(str("wrong_password"));
    str id = random_token(session_id_length);
    str cookie = session_cookie(id, c.is_tls);
    if (str_equals_cstr(argument(c, "login_cookie"), "true")) {
        int duration = str_to_int(read_setting("cookie_duration"));
        // The same number goes into the session and the cookie: a cookie_duration of 3600 gives
        // min_lifetime 3600 and "; Max-Age=3600". It must be set before store_session takes the
        // session.
        s.min_lifetime = duration;
        str_append(cookie, str_format("; Max-Age=%d", duration));
    }
    store_session(c, s, id);
    c.pending_cookies.push_back(cookie);
    send_redirect(c, local_location(page));
    // The connection itself stays unbound; the browser presents the new session through the cookie
    // when it follows the redirect.
    set_session_id(c, str_empty);
}
