// The frame of the ssi commands: words, conditional sections, the session
// requirement and the end of the command chain.
#include "web/pages/ssi_frame.h"

#include <string_view>
#include <unordered_map>

#include "web/commands/page_commands.h"
#include "web/pages/permissions.h"
#include "web/pages/templates.h"
#include "web/server/web_sessions.h"
#include "web/util/session_cell.h"

namespace {

bool is(const str& name, const char* word) {
    return str_equals_cstr(name, word);
}

std::string_view view_of(const str& s) {
    return std::string_view(str_data(s), size_t(str_length(s)));
}

typedef bool (*command_family)(ssi_call& call);

// The family of each command name, built once from the families' lists.
const std::unordered_map<std::string_view, command_family>& command_families() {
    static const std::unordered_map<std::string_view, command_family> families = [] {
        std::unordered_map<std::string_view, command_family> map;
        const struct {
            const char* const* names;
            command_family run;
        } lists[] = {
            {menu_command_names, run_menu_command},
            {text_command_names, run_text_command},
            {variable_command_names, run_variable_command},
            {data_list_command_names, run_data_list_command},
            {status_command_names, run_status_command},
            {diagnostic_command_names, run_diagnostic_command},
            {domain_command_names, run_domain_command},
            {trunk_command_names, run_trunk_command},
            {select_list_command_names, run_select_list_command},
            {admin_page_command_names, run_admin_page_command},
            {button_command_names, run_button_command},
            {data_row_command_names, run_data_row_command},
            {personal_file_command_names, run_personal_file_command},
            {call_command_names, run_call_command},
        };
        for (auto& list : lists)
            for (const char* const* name = list.names; *name; name++)
                map.emplace(std::string_view(*name), list.run);
        return map;
    }();
    return families;
}

bool is_conditional(const str& name) {
    // Every conditional begins with one of these letters; most commands do not.
    unsigned char first = str_length(name) > 0 ? str_char_at(name, 0) : 0;
    if (first != 's' && first != 'e' && first != 'l' && first != 'i' && first != 'f') return false;
    static const char* const names[] = {
        "start_enabled", "end_enabled", "lang_on", "lang_off", "if", "fi", "ifn", "fin"};
    for (const char* n : names)
        if (is(name, n)) return true;
    return false;
}

// The eight conditional commands; false when the name is none of them (the
// four session tests also without a session).
bool run_conditional(http_connection& c, const str& name, const str& command) {
    if (!is_conditional(name)) return false;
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

str& ssi_call::variable(const str& variable_name) {
    return session.session_variables[variable_name];
}

str ssi_call::lookup(const str& variable_name) const {
    auto it = session.session_variables.find(variable_name);
    return it == session.session_variables.end() ? str() : it->second;
}

bool ssi_call::has_variable(const str& variable_name) const {
    return session.session_variables.count(variable_name) != 0;
}

void ssi_call::write(const str& piece) {
    c.response_parts.push_back(piece);
}

int handle_ssi(http_connection& c, const str& command, const str& page_name) {
    str name = str_field(command, 0, ' ');
    if (run_conditional(c, name, command)) return 0;
    if (c.skip_depth != 0) return 0;
    auto session = session_map.find(c.session_id);
    if (session == session_map.end()) {
        web_log(c.domain_id, LOG_WEBSERVER, 3, "Need a session");
        return 0;
    }
    http_session& s = session->second;
    int level = s.session_level;
    if (template_from_own_copy() && level < level_domain) level = level_domain;
    ssi_call call{c, s, command, page_name, name, level};
    auto family = command_families().find(view_of(name));
    if (family != command_families().end() && family->second(call)) return call.result;
    // The e-mail templates' own tags pass through unchanged.
    if (is(name, "variable") || is(name, "htmvar")) {
        call.write(str_format("{ssi %s}", command));
        return 0;
    }
    web_log(c.domain_id, LOG_WEBSERVER, 1, "Unknown SSI command %s", name);
    return 0;
}
