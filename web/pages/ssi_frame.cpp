// The frame of the ssi commands: words, conditional sections, the session
// requirement and the end of the command chain.
#include "web/pages/ssi_frame.h"

#include "web/commands/page_commands.h"
#include "web/pages/permissions.h"
#include "web/pages/templates.h"
#include "web/server/web_sessions.h"
#include "web/util/session_cell.h"

namespace {

bool is(const str& name, const char* word) {
    return str_equals_cstr(name, word);
}

// The eight conditional commands; false when the name is none of them (the
// four session tests also without a session).
bool run_conditional(http_connection& c, const str& name, const str& command) {
    str w1 = str_field(command, 1, ' ');
    str w2 = str_field(command, 2, ' ');
    if (is(name, "start_enabled") || is(name, "end_enabled")) {
        if (!check_allow(c, w1, w2)) c.skip_depth += is(name, "start_enabled") ? 1 : -1;
        return true;
    }
    if (is(name, "lang_on") || is(name, "lang_off")) {
        if (!language_matches(c, w1)) c.skip_depth += is(name, "lang_on") ? 1 : -1;
        return true;
    }
    bool opens = is(name, "if") || is(name, "ifn");
    bool closes = is(name, "fi") || is(name, "fin");
    if ((!opens && !closes) || !session_exists(c.session_id)) return false;
    const str_map& variables = get_session(c.session_id).session_variables;
    auto it = variables.find(w1);
    bool equal = str_equals(it == variables.end() ? str_empty : it->second, w2);
    bool negated = is(name, "ifn") || is(name, "fin");
    if (equal == negated) c.skip_depth += opens ? 1 : -1;
    return true;
}

}  // namespace

str ssi_call::word(int n) const {
    return str_field(command, n, ' ');
}

str ssi_call::rest(int n) const {
    return str_rest(command, n, ' ');
}

str& ssi_call::variable(const str& name) {
    return session.session_variables[name];
}

str ssi_call::lookup(const str& name) const {
    auto it = session.session_variables.find(name);
    return it == session.session_variables.end() ? str() : it->second;
}

bool ssi_call::has_variable(const str& name) const {
    return session.session_variables.count(name) != 0;
}

void ssi_call::write(const str& piece) {
    c.response_parts.push_back(piece);
}

int handle_ssi(http_connection& c, const str& command, const str& page_name) {
    str name = str_field(command, 0, ' ');
    if (run_conditional(c, name, command)) return 0;
    if (c.skip_depth != 0) return 0;
    if (!session_exists(c.session_id)) {
        web_log(c.domain_id, LOG_WEBSERVER, 3, "Need a session");
        return 0;
    }
    http_session& s = get_session(c.session_id);
    int level = s.session_level;
    if (template_from_own_copy() && level < level_domain) level = level_domain;
    ssi_call call{c, s, command, page_name, level};
    if (run_menu_command(call) || run_text_command(call) || run_variable_command(call) ||
        run_data_list_command(call) || run_status_command(call) || run_diagnostic_command(call))
        return call.result;
    // The e-mail templates' own tags pass through unchanged.
    if (is(name, "variable") || is(name, "htmvar")) {
        call.write(str_format("{ssi %s}", command));
        return 0;
    }
    web_log(c.domain_id, LOG_WEBSERVER, 1, "Unknown SSI command %s", name);
    return 0;
}
