// Table cells and language tests of page templates.
#include "web/util/session_cell.h"

#include "store/table.h"
#include "store/table_catalogue.h"
#include "store/table_loading.h"
#include "web/server/web_sessions.h"

namespace {

str variable(const http_session& s, const str& name) {
    auto it = s.session_variables.find(name);
    return it == s.session_variables.end() ? str() : it->second;
}

str cell_of(const str& table_name, int32_t row, const str& column) {
    if (row <= 0 || !is_table_name(table_name)) return str_empty;
    table& t = find_table(table_name);
    if (is_encrypted(t, column)) return str_empty;
    return get(t, row, column);
}

}  // namespace

str get_session_cell(const http_session& s, const str& cell_spec) {
    str table_name = str_field(cell_spec, 0, ':');
    str column = str_field(cell_spec, 1, ':');
    str name = str_field(cell_spec, 2, ':');
    if (!str_is_empty(name)) return cell_of(table_name, str_to_int(variable(s, name)), column);
    int account = str_to_int(variable(s, str("id")));
    if (account == 0) return str_empty;
    return cell_of(get(users, account, "type"), str_to_int(get(users, account, "id")), column);
}

bool language_matches(http_connection& c, const str& code) {
    if (!session_exists(c.session_id)) return str_equals_cstr(code, "en");
    str lang = variable(get_session(c.session_id), str("lang"));
    return str_equals(lang, code) || (str_is_empty(lang) && str_equals_cstr(code, "en"));
}
