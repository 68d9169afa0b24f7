// Service flags, domain settings and account settings of one domain.
#include "web/rest/rest_domain_settings.h"

#include <list>

#include "accounts/account_hooks.h"
#include "accounts/account_lookup.h"
#include "accounts/account_names.h"
#include "base/format.h"
#include "base/log.h"
#include "store/row_files.h"
#include "store/row_query.h"
#include "store/table.h"
#include "store/table_catalogue.h"
#include "store/table_loading.h"
#include "web/actions/account_parameters.h"
#include "web/rest/rest_auth.h"
#include "web/rest/rest_reply.h"
#include "web/server/http_connection.h"
#include "web/server/web_log.h"
#include "web/server/web_sessions.h"

namespace {

const char* const for_settings = "REST: Unsupported call for domain settings";

bool is(const str& method, const char* word) {
    return str_equals_cstr(method, word);
}

bool one_of(const str& column, std::initializer_list<const char*> names) {
    for (const char* name : names)
        if (str_equals_cstr(column, name)) return true;
    return false;
}

// Given to rest_row_members when the domains row is sent. A new password column of that table has
// to be added here to be covered. The list plays no part in a PUT, which can still set these
// columns.
bool domain_secret(const str& column) {
    return one_of(column, {"email_pass", "prov_pass", "prov_pin", "cdr_pass", "acturl_password"});
}

// The counterpart for the typed row of an account, used by the GET of rest_domain_user_settings.
bool account_secret(const str& column) {
    return one_of(column, {"password", "web_pass", "mb_pin", "lync_password", "actsync_password",
                           "web_recover"});
}

// The columns that system administrators manage for a domain.
bool system_only(const str& column) {
    // The prefixes cover whole families, so a new column that starts with "max_" or "billing_" is
    // closed to domain administrators without being listed here.
    return str_equals_cstr(str_left(column, 4), "max_") ||
           str_equals_cstr(str_left(column, 8), "billing_") ||
           one_of(column, {"parm1", "parm2", "parm3", "visible"});
}

// Columns whose value is an address the exchange connects to.
bool is_target_column(const str& column) {
    return one_of(column, {"uhll_adr", "notification_url"}) ||
           str_equals_cstr(str_left(column, 7), "acturl_");
}

// Brings the hotel link in line with the stored cells, so it has to run after uhll_adr and
// uhll_dmm are set: an empty address closes the link, another one opens it. Either hook may be
// unset; control then falls through to the log line.
void open_or_close_hotel_link(int domain_id) {
    str address = get(domains, domain_id, "uhll_adr");
    if (str_is_empty(address)) {
        if (rest_hooks.close_pms_link) return rest_hooks.close_pms_link(domain_id);
    } else if (rest_hooks.open_pms_link) {
        return rest_hooks.open_pms_link(domain_id, address, get(domains, domain_id, "uhll_dmm"));
    }
    web_log(domain_id, LOG_WEBSERVER, 4, "REST: Hotel link of domain %d is not available",
            domain_id);
}

// A column of the domain's row as its settings pages set it; false when
// the caller may not.
bool store_domain_column(int domain_id, bool system, const str& column, const str& value) {
    // The name changes with the aliases of the domain, through its own resource.
    if (column_index(domains, column) == -1 || str_equals_cstr(column, "name")) return false;
    // A refused column is dropped without a word in the reply, and the other members of the same
    // request are still stored.
    if (!system && system_only(column)) return false;
    // A domain administrator does not point the exchange at itself.
    if (!system && is_target_column(column) && rest_names_inside_address(value)) {
        web_log(domain_id, LOG_WEBSERVER, 4,
                "REST: Setting %s of domain %d refused: the address is inside the exchange", column,
                domain_id);
        return false;
    }
    // Callers finish with one write_row for the whole row, after their last column.
    set_cell(domains, domain_id, column, value, true, true);
    return true;
}

// The columns that the GET of the action-URL settings lists, in this order and with empty cells
// included. That reply has no filter for secrets, and acturl_password is not named here; a secret
// column added to the list would be sent out. The list does not limit the PUT.
const char* const actionurl_settings_list[] = {
    "acturl_username",     "acturl_call",     "acturl_wakeupcall", "acturl_clearwakeup",
    "acturl_missedwakeup", "acturl_dnd",      "acturl_cleardnd",   "acturl_roomcleaned",
    "acturl_emergency",    "notification_url"};

// A personal list is a row without a name. Row 0 is what a search without a match returns, so it
// is no list.
bool is_personal_list(int32_t row) {
    return row != 0 && str_is_empty(get(button_lists, row, "name"));
}

// Offers one member to up to three rows, and each row that has a column of that name takes it, so
// one member can change several tables. For the users and typed rows change_account_parameter goes
// first, and the plain set_cell follows only when it returns false. A typed_row or alias_row of 0
// means that there is no such row, and its step is skipped.
void put_account_setting(http_session& s, int account_id, table& typed, int32_t typed_row,
                         int32_t alias_row, const str& column, const str& value) {
    // Type and id lead from the users row to the typed row, and user leads from an alias to its
    // account. Overwriting such a cell would part the account from its rows.
    if (one_of(column, {"alias", "domain", "type", "id", "disabled", "user"})) return;
    if (column_index(users, column) != -1 &&
        !change_account_parameter(s, str("users"), account_id, account_id, column, value))
        set_cell(users, account_id, column, value, true, true);
    if (typed_row != 0 && column_index(typed, column) != -1) {
        if (str_equals_cstr(column, "profile")) {
            // Moving away from a personal list deletes it, before the new profile is stored. If
            // the personal list is row 12, the value "12" keeps it, while "30" or an empty value
            // deletes it.
            int32_t list =
                first_where(button_lists, str("domain"), get(users, account_id, "domain"),
                            str("user"), str_from_int(account_id));
            if (is_personal_list(list) && str_to_int(value) != list && hooks.delete_button_list)
                hooks.delete_button_list(list);
        }
        // Extensions change through the account model, with its side effects.
        if (!change_account_parameter(s, typed.name, account_id, typed_row, column, value))
            set_cell(typed, typed_row, column, value, true, true);
    }
    // The alias's name and its typed form rename the account: that goes
    // through the alias resource with its checks of the name.
    if (one_of(column, {"name", "display"})) return;
    // The return above ends just this step: a name or display member has already been offered to
    // the users and typed rows.
    if (alias_row != 0 && column_index(user_alias, column) != -1)
        set_cell(user_alias, alias_row, column, value, true, true);
}

}  // namespace

// Answers with one object that has a member for each service-flag account, its user as the key and
// its display name as the value, for example {"800":"Night"}.
void rest_domain_srvflags(http_connection& c, int domain_id, const str& method, const str& body) {
    (void)body;
    if (!rest_domain_auth(c, domain_id)) return rest_forbidden(c);
    if (!is(method, "GET")) return rest_unsupported(c, "REST: Unsupported call for service flags");
    std::list<str> members;
    str domain = str_from_int(domain_id);
    // next_where_same gets column names without values: it looks for the next row that agrees with
    // row a in both, and 0 ends the walk.
    for (int32_t a = first_where(users, str("domain"), domain, str("type"), str("srvflags"));
         a != 0; a = next_where_same(users, a, str("domain"), str("type")))
        members.push_back(str_format("%j:%j", get_account_user(a), get_account_display_name(a)));
    rest_reply(c, str_format("{%s}", rest_join(members)));
}

void rest_domain_settings(http_connection& c, int domain_id, const str& method, const str& body) {
    if (!rest_domain_auth(c, domain_id)) return rest_forbidden(c);
    if (is(method, "GET")) {
        cell_map row;
        get_row(domains, domain_id, row);
        return rest_reply(c, str_format("{%s}", rest_row_members(row, domain_secret)));
    }
    if (!is(method, "PUT")) return rest_unsupported(c, for_settings);
    // Asked once for the whole body. The check at the top let the caller into the domain; this one
    // decides whether the system-only columns and inside addresses are open as well.
    bool system = rest_system_auth(c);
    bool link_changed = false;
    // store_domain_column has to stay first in the condition, since it does the storing; with the
    // name test in front, no other column would be set. The link is only marked here and reopened
    // after the loop, when a uhll_dmm from the same body is stored too, whatever the order of the
    // members.
    for (const auto& m : rest_body_members(body))
        if (store_domain_column(domain_id, system, m.first, m.second) &&
            str_equals_cstr(m.first, "uhll_adr"))
            link_changed = true;
    if (link_changed) open_or_close_hotel_link(domain_id);
    write_row(domains, domain_id, true);
    rest_reply(c, str("{}"));
}

// An empty user is answered as not found, but a user unknown to the domain gets {} for GET and PUT
// alike.
void rest_domain_user_settings(http_connection& c, int domain_id, const str& method,
                               const str& body, const str& user) {
    if (!rest_domain_auth(c, domain_id)) return rest_forbidden(c);
    if (str_is_empty(user)) return rest_not_found(c);
    if (!is(method, "GET") && !is(method, "PUT")) return rest_unsupported(c, for_settings);
    int account_id = find_account(domain_id, user);
    if (account_id == 0) return rest_reply(c, str("{}"));
    table& typed = find_table(get(users, account_id, "type"));
    int32_t typed_row = str_to_int(get(users, account_id, "id"));
    // An id whose row is gone becomes 0, which the steps below read as "no typed row".
    if (!row_exists(typed, typed_row)) typed_row = 0;
    // The row of the name in the request, not of the account's other aliases: if 40 and 41 belong
    // to one account, a call for 41 shows and changes the cells of 41.
    int32_t alias_row =
        find_row(user_alias, str("domain"), str_from_int(domain_id), str("name"), user);
    if (is(method, "GET")) {
        cell_map account, typed_cells, alias;
        get_row(users, account_id, account);
        // These four describe how the rows hang together; put_account_setting refuses them on the
        // way back in.
        for (const char* column : {"alias", "domain", "type", "id"})
            account.erase(str(column));
        if (typed_row != 0) get_row(typed, typed_row, typed_cells);
        // The users row has a dial_plan of its own, and the rows end up in one flat object, so the
        // typed row's cell is removed to keep the member from appearing twice.
        typed_cells.erase(str("dial_plan"));
        if (alias_row != 0) get_row(user_alias, alias_row, alias);
        alias.erase(str("user"));
        alias.erase(str("domain"));
        std::list<str> groups;
        // Empty groups are dropped, so that joining leaves no comma without a member beside it.
        for (const str& group :
             {rest_row_members(account), rest_row_members(typed_cells, account_secret),
              rest_row_members(alias)})
            if (!str_is_empty(group)) groups.push_back(group);
        return rest_reply(c, str_format("{%s}", rest_join(groups)));
    }
    http_session s = rest_caller_session(c, domain_id);
    for (const auto& m : rest_body_members(body))
        put_account_setting(s, account_id, typed, typed_row, alias_row, m.first, m.second);
    // Each row is written once, after the last member has been applied.
    write_row(users, account_id, true);
    if (typed_row != 0) write_row(typed, typed_row, true);
    if (alias_row != 0) write_row(user_alias, alias_row, true);
    rest_reply(c, str("{}"));
}

// PUT expects the shape that GET sends,
// {"table":"domains","settings":[{"name":"acturl_dnd","value":"..."}]}, so a client can edit the
// reply and send it back. Another table name or a missing array changes nothing and is still
// answered with {}.
void rest_domain_actionurl_settings(http_connection& c, int domain_id, const str& method,
                                    const str& body) {
    if (!rest_domain_auth(c, domain_id)) return rest_forbidden(c);
    if (is(method, "GET")) {
        std::list<str> items;
        if (row_exists(domains, domain_id))
            for (const char* name : actionurl_settings_list)
                items.push_back(str_format("{\"name\":%j,\"value\":%j}", str(name),
                                           get(domains, domain_id, name)));
        return rest_reply(
            c, str_format("{\"table\":\"domains\",\"settings\":[%s]}", rest_join(items)));
    }
    if (!is(method, "PUT")) return rest_unsupported(c, "REST: Unsupported call for domain admins");
    json request = json_from_text(body);
    if (str_equals_cstr(rest_string(request, "table"), "domains") &&
        json_has_array(request, str("settings")) && row_exists(domains, domain_id)) {
        bool system = rest_system_auth(c);
        for (const json& element : json_get_array(request, str("settings")).array) {
            str name = rest_string(element, "name");
            // An element without a name is skipped, while an empty value is passed on and clears
            // the column.
            if (!str_is_empty(name))
                store_domain_column(domain_id, system, name, rest_string(element, "value"));
        }
        write_row(domains, domain_id, true);
    }
    rest_reply(c, str("{}"));
}
