// Permission words of the page templates.
#include "web/pages/permissions.h"

#include <cstring>

#include "store/row_query.h"
#include "store/settings_registry.h"
#include "store/table.h"
#include "store/table_catalogue.h"
#include "web/server/web_sessions.h"

namespace {

const char* const feature_words[] = {
    "soap", "cdr",   "recording", "adhocrec", "rates", "lync",     "crm",     "wrtc",
    "fax",  "barge", "gateway",   "external", "linux", "not_mini", "filelog", "thirdparty"};
const char* const user_rule_words[] = {
    "usr_change_sippass", "usr_change_webpass", "usr_change_iac",    "usr_change_cfnat",
    "usr_change_mbe",     "usr_change_tumpu",   "usr_change_mnom",   "usr_change_mea",
    "usr_change_sammbe",  "usr_change_asam",    "usr_change_adrbook"};

bool allows(const char* setting) {
    return !str_equals_cstr(read_setting(setting), "false");
}

}  // namespace

bool check_allow(http_connection& c, const str& word, const str&) {
    bool has_session = session_exists(c.session_id);
    int level = has_session ? get_session(c.session_id).session_level : level_login;
    bool system_admin = has_session && level <= level_admin;
    bool not_user = has_session && level != level_user;
    for (const char* w : feature_words)
        if (str_equals_cstr(word, w)) return true;
    for (const char* w : user_rule_words)
        if (str_equals_cstr(word, w)) return allows(w) || not_user;
    if (str_equals_cstr(word, "root")) return system_admin;
    if (str_equals_cstr(word, "super_admin")) return has_session && level == level_administrator;
    if (str_equals_cstr(word, "system_admin")) return has_session && level == level_admin;
    if (str_equals_cstr(word, "localhost"))
        return table_size(domains) == 1 &&
               find_row(domain_alias, str("name"), str("localhost")) == 0;
    if (str_equals_cstr(word, "email_global"))
        return !str_equals_cstr(read_setting("email_global"), "true");
    if (str_equals_cstr(word, "cdr_url_global"))
        return !str_equals_cstr(read_setting("cdr_url_global"), "true");
    if (str_equals_cstr(word, "usr_change_watch"))
        return str_equals_cstr(read_setting("usr_change_watch"), "true") || not_user;
    if (str_equals_cstr(word, "passedit")) return allows("perm_sip_pass") || not_user;
    if (str_equals_cstr(word, "trunks")) return allows("trunk_dom_admin") || system_admin;
    if (str_equals_cstr(word, "dialplans")) return allows("dp_dom_admin") || system_admin;
    if (str_equals_cstr(word, "accounts")) return allows("ac_dom_admin") || system_admin;
    return false;
}
