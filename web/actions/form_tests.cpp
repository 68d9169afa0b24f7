// Form fields pressed or given, and the rights of a session to act.
#include "web/actions/form_tests.h"

#include "store/settings_registry.h"
#include "web/server/web_sessions.h"

namespace {

// An absent field and an empty one count the same, which both public field tests rely on.
bool has_value(const str_map& fields, const str& name) {
    auto it = fields.find(name);
    return it != fields.end() && !str_is_empty(it->second);
}

// The level of the connection's session; level_login without one.
int level_of(const http_connection& c) {
    // Searches the map without adding to it, so asking for rights never creates a session.
    auto it = session_map.find(c.session_id);
    return it == session_map.end() ? level_login : it->second.session_level;
}

// Only the exact text "false" turns a right of domain administrators off.
bool domain_right(const http_connection& c, const char* setting) {
    int level = level_of(c);
    // Administrators pass before the setting is read, so it cannot lock them out. After this line
    // only level_domain can still pass.
    if (level <= level_admin) return true;
    return level == level_domain && !str_equals_cstr(read_setting(setting), "false");
}

}  // namespace

bool form_button_pressed(const str_map& fields, const char* name) {
    str word(name);
    return has_value(fields, word) || has_value(fields, word + str(".x"));
}

bool form_has_value(const http_connection& c, const char* name) {
    return has_value(c.request_arguments, str(name));
}

bool has_admin_level(const http_connection& c) {
    return level_of(c) <= level_admin;
}

bool may_change_trunks(const http_connection& c) {
    return domain_right(c, "trunk_dom_admin");
}

bool may_change_dial_plans(const http_connection& c) {
    return domain_right(c, "dp_dom_admin");
}

bool may_act_on_accounts(const http_connection& c) {
    return domain_right(c, "ac_dom_admin");
}

// Reads the same setting as may_act_on_accounts but also lets plain users through, so "false"
// turns off both groups at once and leaves administrators.
bool may_act_on_own_rows(const http_connection& c) {
    int level = level_of(c);
    if (level <= level_admin) return true;
    return (level == level_domain || level == level_user) &&
           !str_equals_cstr(read_setting("ac_dom_admin"), "false");
}

// Judges the session against the connection's domain, not against a domain named in the request.
// Without a session the answer is false.
bool may_administer_connection_domain(const http_connection& c) {
    auto it = session_map.find(c.session_id);
    return it != session_map.end() && may_access_domain(it->second, c.domain_id);
}

bool file_access_enabled(const http_connection&, const str&) {
    return false;
}

void on_data_changed() {}
