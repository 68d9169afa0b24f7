// The address book of one domain.
#include "web/rest/rest_domain_adrbook.h"

#include "accounts/address_book.h"
#include "base/format.h"
#include "store/row_files.h"
#include "store/table.h"
#include "store/table_catalogue.h"
#include "web/actions/account_import.h"
#include "web/rest/rest_auth.h"
#include "web/rest/rest_reply.h"
#include "web/server/http_connection.h"
#include "web/server/web_sessions.h"

namespace {

bool is(const str& method, const char* word) {
    return str_equals_cstr(method, word);
}

str session_variable_of(const http_connection& c, const char* name) {
    const str_map& v = get_session(c.session_id).session_variables;
    auto it = v.find(str(name));
    return it == v.end() ? str() : it->second;
}

bool entry_of(int32_t row, int domain_id) {
    return row > 0 && row_exists(adrbook, row) &&
           str_to_int(get(adrbook, row, "domain")) == domain_id;
}

}  // namespace

void rest_domain_adrbook(http_connection& c, int domain_id, const str& method, const str& body) {
    if (!rest_domain_auth(c, domain_id)) return rest_forbidden(c);
    if (is(method, "GET")) {
        int max = str_to_int(session_variable_of(c, "maxlen"));
        return rest_reply(c, get_address_book_json(domain_id, 0, session_variable_of(c, "search"),
                                                   max < 1 ? 10 : max, true));
    }
    if (!is(method, "PUT")) return rest_unsupported(c, "REST: Unsupported call for domain userlist");
    json request = json_from_text(body);
    auto member = [&](const char* name) { return rest_string(request, name); };
    save_adrbook_entry(c, domain_id, true, member("adrbook"), member("number"), member("mobile"),
                       member("first"), member("last"), member("type"), member("cmc"),
                       member("comment"), member("speed"));
    rest_reply(c, str("{}"));
}

void rest_domain_edit_adrbook(http_connection& c, int domain_id, const str& method,
                              const str& body, const str& id) {
    if (!rest_domain_auth(c, domain_id)) return rest_forbidden(c);
    int32_t row = str_to_int(id);
    if (is(method, "GET")) {
        cell_map row_cells;
        if (entry_of(row, domain_id)) get_row(adrbook, row, row_cells);
        return rest_reply(c, str_format("{%s}", rest_row_members(row_cells)));
    }
    if (!is(method, "PUT")) return rest_unsupported(c, "REST: Unsupported call for domain edit adrbook");
    if (entry_of(row, domain_id)) {
        for (const auto& m : rest_body_members(body)) {
            // The entry stays in its book.
            if (str_equals_cstr(m.first, "domain") || str_equals_cstr(m.first, "user") ||
                column_index(adrbook, m.first) == -1)
                continue;
            set_cell(adrbook, row, m.first, m.second, true, true);
        }
        write_row(adrbook, row, true);
    }
    rest_reply(c, str("{}"));
}
