// The four REST checks.
#include "web/rest/rest_auth.h"

#include "accounts/account_lookup.h"
#include "crypto/md5.h"
#include "store/row_query.h"
#include "store/settings_registry.h"
#include "store/table_catalogue.h"
#include "web/server/account_facts.h"
#include "web/server/dispatcher.h"
#include "web/server/http_connection.h"
#include "web/server/web_sessions.h"

#include "base/format.h"
#include "base/encoding.h"

namespace {

enum check_kind { check_superadmin, check_system, check_domain, check_account };

bool is_builtin_admin(const str& user, const str& password) {
    str pw_user = read_setting("pw_user");
    // An empty stored digest matches nothing: no administrator without a password.
    return !str_is_empty(pw_user) && str_equals(user, pw_user) && !str_is_empty(password) &&
           secret_matches(read_setting("pw_pass"), md5_hex(password));
}

bool is_admin_row(const str& user, const str& password, const str& domain) {
    int32_t row = find_row(admins, str("name"), user, str("domain"), domain);
    return row != 0 && secret_matches(get(admins, row, "password"), password);
}

// The extension's own user name (the part before "@") and web password.
bool is_extension_login(int account_id, const str& user, const str& password) {
    if (account_id == 0 || !is_extension(account_id)) return false;
    int domain = get_account_domain(account_id);
    int at = str_find(user, str("@"));
    // A domain in the user name must be the account's own.
    if (at >= 0 && find_domain_exact(str_from(user, at + 1)) != domain) return false;
    if (find_account(domain, at < 0 ? user : str_left(user, at)) != account_id) return false;
    return secret_matches(get_account_setting(account_id, str("web_pass")), password);
}

bool passes_with_header(const http_connection& c, check_kind kind, int domain_id, int account_id) {
    str user, password;
    if (!rest_credentials(c, user, password)) return false;
    if (is_builtin_admin(user, password)) return true;
    if (kind == check_superadmin) return false;
    if (is_admin_row(user, password, str_empty)) return true;
    if (kind == check_system) return false;
    if (domain_id != 0 && is_admin_row(user, password, str_from_int(domain_id))) return true;
    return kind == check_account && is_extension_login(account_id, user, password);
}

const http_session* session_of(const http_connection& c) {
    if (str_is_empty(c.session_id) || !session_exists(c.session_id)) return nullptr;
    return &get_session(c.session_id);
}

bool passes(http_connection& c, check_kind kind, int domain_id, int account_id) {
    if (!str_is_empty(header_value(c, "Authorization")))
        return passes_with_header(c, kind, domain_id, account_id);
    const http_session* s = session_of(c);
    if (!s) return false;
    int level = s->session_level;
    switch (kind) {
    case check_superadmin: return level == level_administrator;
    case check_system: return level <= level_admin;
    case check_domain: return level <= level_admin || may_access_domain(*s, domain_id);
    case check_account:
        return level <= level_admin || (domain_id != 0 && may_access_domain(*s, domain_id)) ||
               (level == level_user && account_id != 0 && c.account_id == account_id);
    }
    return false;
}

}  // namespace

bool rest_credentials(const http_connection& c, str& user, str& password) {
    str value = header_value(c, "Authorization");
    if (str_is_empty(value)) return false;
    str decoded = base64_decode(str_field_set(value, 1, str(" \t")));
    str rest = str_trim_left_char(decoded, ':');
    int colon = str_find(rest, str(":"));
    user = colon < 0 ? rest : str_left(rest, colon);
    password = colon < 0 ? str() : str_trim_left_char(str_from(rest, colon), ':');
    return true;
}

bool rest_credentials_known(const http_connection& c) {
    str user, password;
    if (!rest_credentials(c, user, password)) return false;
    if (is_builtin_admin(user, password)) return true;
    for (int32_t row : select_rows(admins, str("name"), user))
        if (secret_matches(get(admins, row, "password"), password)) return true;
    int at = str_find(user, str("@"));
    if (at <= 0) return false;
    int domain = find_domain_exact(str_from(user, at + 1));
    int account = domain == 0 ? 0 : find_account(domain, str_left(user, at));
    return is_extension_login(account, user, password);
}

bool rest_system_auth(http_connection& c) {
    return passes(c, check_system, 0, 0);
}

bool rest_superadmin_auth(http_connection& c) {
    return passes(c, check_superadmin, 0, 0);
}

bool rest_domain_auth(http_connection& c, int domain_id) {
    return passes(c, check_domain, domain_id, 0);
}

bool rest_account_auth(http_connection& c, int account_id) {
    int domain = account_id == 0 ? 0 : get_account_domain(account_id);
    return passes(c, check_account, domain, account_id);
}

bool rest_domain_right(http_connection& c, const char* setting) {
    return rest_system_auth(c) || str_ne_cstr(read_setting(setting), "false");
}

http_session rest_caller_session(http_connection& c, int domain_id) {
    http_session s;
    str user, password;
    bool basic = rest_credentials(c, user, password);
    if (!basic && !str_is_empty(c.session_id) && session_exists(c.session_id))
        s = get_session(c.session_id);
    s.session_level = rest_superadmin_auth(c) ? level_administrator
                      : rest_system_auth(c)   ? level_admin
                                              : level_domain;
    s.session_variables[str("domain")] = str_from_int(domain_id);
    s.session_variables[str("ipadr")] = peer_ip_text(c);
    if (basic) s.session_variables[str("login_name")] = user;
    return s;
}

void rest_keep_session_variables(http_connection& c, const http_session& s) {
    if (str_is_empty(c.session_id) || !session_exists(c.session_id)) return;
    get_session(c.session_id).session_variables = s.session_variables;
}
