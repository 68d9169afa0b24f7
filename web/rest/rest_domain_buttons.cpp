// The phone button lists of one domain.
#include "web/rest/rest_domain_buttons.h"

#include <list>

#include "accounts/account_lookup.h"
#include "base/escape.h"
#include "base/format.h"
#include "calls/account_notices.h"
#include "calls/buttons/button_lists.h"
#include "store/row_query.h"
#include "store/table.h"
#include "store/table_catalogue.h"
#include "web/actions/button_profiles.h"
#include "web/pages/translations.h"
#include "web/rest/rest_auth.h"
#include "web/rest/rest_reply.h"
#include "web/server/http_connection.h"
#include "web/server/web_sessions.h"

namespace {

bool is(const str& method, const char* word) {
    return str_equals_cstr(method, word);
}

bool list_of(int32_t list, int domain_id) {
    return list > 0 && row_exists(button_lists, list) &&
           str_to_int(get(button_lists, list, "domain")) == domain_id;
}

// The keys of a list, ascending by row id.
str keys_of(int32_t list) {
    std::list<str> keys;
    if (list > 0)
        for (int32_t key : select_rows(buttons, str("profile"), str_from_int(list))) {
            cell_map cells;
            get_row(buttons, key, cells);
            keys.push_back(str_format("{\"index\":\"%d\", \"settings\":{%s}}", key,
                                      rest_row_members(cells)));
        }
    return str_format("[%s]", rest_join(keys));
}

}  // namespace

void rest_domain_buttonlists(http_connection& c, int domain_id, const str& method,
                             const str& body, const str& user) {
    if (!rest_domain_auth(c, domain_id)) return rest_forbidden(c);
    if (is(method, "GET")) {
        int account = find_account(domain_id, user);
        std::list<str> lists;
        for (int32_t list : select_rows(button_lists, str("domain"), str_from_int(domain_id))) {
            str name = get(button_lists, list, "name");
            if (str_is_empty(name)) {
                // Of the personal lists only the user's own.
                if (account == 0 || str_to_int(get(button_lists, list, "user")) != account)
                    continue;
                name = translate_for_session(c, str("dom_extb.htm"), str("custprofile"));
            }
            lists.push_back(str_format("{ \"name\":%j, \"value\":%j }", text_to_html(name),
                                       str_from_int(list)));
        }
        return rest_reply(c, str_format("[%s]", rest_join(lists)));
    }
    if (!is(method, "PUT")) return rest_unsupported(c, "REST: Unsupported call for domain settings");
    json request = json_from_text(body);
    str action = rest_string(request, "action"), name = rest_string(request, "name");
    if (is(action, "create") && !str_is_empty(name)) add_button_list(domain_id, name);
    if (is(action, "delete")) {
        row_id_set named =
            select_rows(button_lists, str("domain"), str_from_int(domain_id), str("name"), name);
        if (!named.empty()) delete_button_list(*named.begin());
    }
    rest_reply(c, str("{}"));
}

void rest_domain_edit_buttonlist(http_connection& c, int domain_id, const str& method,
                                 const str& body, const str& profile, const str& user) {
    int account = str_is_empty(user) ? 0 : find_account(domain_id, user);
    bool admin = rest_domain_auth(c, domain_id);
    if (!admin && !rest_account_auth(c, account)) return rest_forbidden(c);
    if (is(method, "GET")) {
        // A user's list as the phone shows it, but never one of another domain.
        int32_t list = account != 0 ? find_button_list(account, str_empty) : str_to_int(profile);
        return rest_reply(c, keys_of(list_of(list, domain_id) ? list : 0));
    }
    if (!is(method, "PUT")) return rest_unsupported(c, "REST: Unsupported call for domain userlist");
    str_map fields;
    if (str_is_empty(user))
        fields[str("button")] = profile;
    else
        fields[str("mode")] = str("user");
    for (const auto& m : rest_body_members(body)) {
        // The account itself always saves its own personal list.
        if (!admin && (is(m.first, "mode") || is(m.first, "button"))) continue;
        fields[m.first] = m.second;
    }
    http_session s = rest_caller_session(c, domain_id);
    if (!admin) s.session_level = level_user;
    // Without a user no personal list is saved: not even the one of an
    // account that the caller's web session has open elsewhere.
    if (account != 0)
        s.session_variables[str("id")] = str_from_int(account);
    else
        s.session_variables.erase(str("id"));
    save_button_profile(s, fields);
    rest_reply(c, str("{}"));
}
