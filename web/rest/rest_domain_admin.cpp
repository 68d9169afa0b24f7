// DIDs, billing configuration, domain configuration and administrators.
#include "web/rest/rest_domain_admin.h"

#include <list>
#include <set>

#include "accounts/account_lookup.h"
#include "accounts/account_names.h"
#include "accounts/domain_create.h"
#include "accounts/password_rules.h"
#include "accounts/renormalize.h"
#include "base/format.h"
#include "base/json.h"
#include "base/text_utils.h"
#include "calls/call_routing.h"
#include "store/row_query.h"
#include "store/table.h"
#include "store/table_catalogue.h"
#include "web/rest/rest_auth.h"
#include "web/rest/rest_reply.h"
#include "web/server/dispatcher.h"
#include "web/server/http_connection.h"
#include "web/server/web_sessions.h"

namespace {

const char* const for_domain_admins = "REST: Unsupported call for domain admins";
const char* const did_failure = "REST: Unsupported cmd or DID not found.";

bool is(const str& method, const char* word) {
    return str_equals_cstr(method, word);
}

bool hidden(int domain_id) {
    return str_equals_cstr(get(domains, domain_id, "visible"), "false");
}

bool counts_as_did(const str& name) {
    return str_length(name) > 5 || (str_length(name) > 0 && str_char_at(name, 0) == '+');
}

str did_lists(http_connection& c) {
    std::list<str> settings, domain_items, user_items;
    for (int32_t row = first(user_alias); row != 0; row = next_row(user_alias, row)) {
        str name = get(user_alias, row, "name");
        if (!counts_as_did(name)) continue;
        str user = get(user_alias, row, "user");
        settings.push_back(str_format("{\"did\":%j,\"dom\":%j,\"user\":%j,\"ani\":%j}", name,
                                      get(user_alias, row, "domain"), user,
                                      get(users, str_to_int(user), "ani")));
    }
    bool superadmin = rest_superadmin_auth(c);
    for (int32_t d = first(domains); d != 0; d = next_row(domains, d))
        if (!hidden(d) || superadmin)
            domain_items.push_back(
                str_format("{\"id\":%j,\"name\":%j}", str_from_int(d), get(domains, d, "name")));
    for (int32_t a = first(users); a != 0; a = next_row(users, a))
        user_items.push_back(str_format(
            "{\"id\":%j,\"name\":%j,\"displayname\":%j,\"usertype\":%j,\"dom\":%j}",
            str_from_int(a), get_account_user(a), get_account_display_name(a),
            get(users, a, "type"), get(users, a, "domain")));
    return str_format("{\"settings\":[%s],\"domains\":[%s],\"users\":[%s]}", rest_join(settings),
                      rest_join(domain_items), rest_join(user_items));
}

void add_did(http_connection& c, const json& request) {
    str typed = rest_string(request, "did");
    str dom = rest_string(request, "dom");
    str user = rest_string(request, "user");
    int domain_id = str_to_int(dom);
    int account_id = str_to_int(user);
    // A number of an account that does not exist, or of another domain,
    // would route calls nowhere.
    if (str_is_empty(typed) || domain_id <= 0 || !row_exists(domains, domain_id) ||
        account_id <= 0 || !row_exists(users, account_id) ||
        get_account_domain(account_id) != domain_id)
        return rest_unsupported(c, did_failure);
    for (int32_t row = first(user_alias); row != 0; row = next_row(user_alias, row)) {
        str normalized = normalize_phone_number(str_to_int(get(user_alias, row, "domain")), typed);
        if (str_equals(normalized, get(user_alias, row, "name"))) return rest_reply(c, str("{}"));
    }
    str number = normalize_phone_number(domain_id, typed);
    int32_t row = new_row(user_alias, true);
    set_cell(user_alias, row, "domain", str_from_int(domain_id), true, true);
    set_cell(user_alias, row, "user", str_from_int(account_id), true, true);
    set_cell(user_alias, row, "name", number, true, true);
    set_cell(user_alias, row, "display", typed, true, true);
    if (str_equals_cstr(rest_string(request, "outbound"), "true"))
        set_cell(users, account_id, "ani", number, true, true);
    rest_reply(c, str("{}"));
}

void delete_did(http_connection& c, const json& request) {
    str number = rest_string(request, "did");
    int32_t row = str_is_empty(number) ? 0 : last_where(user_alias, str("name"), number);
    if (row == 0) return rest_unsupported(c, did_failure);
    int account_id = str_to_int(get(user_alias, row, "user"));
    if (account_id > 0 && str_equals(get(users, account_id, "ani"), number))
        set_cell(users, account_id, "ani", str_empty, true, true);
    delete_row(user_alias, row);
    rest_reply(c, str_true);
}

// The billing quantities and their columns: price p, item i, description d.
const char* const billed[] = {"fixed", "ext", "extm", "extr", "extc", "acd", "conf",
                              "parm1", "parm2", "parm3"};

str billing_group(int32_t row, char prefix, bool minutes) {
    std::list<str> members;
    for (const char* q : billed) {
        str name(q);
        if (str_left(name, 4) == str("parm")) name = str("parmeter") + str_from(name, 4);
        members.push_back(str_format("%j:%j", name, get(billcfg, row, str_format("%c%S", prefix, q))));
    }
    if (minutes) members.push_back(str_format("\"minutes\":%j", get(billcfg, row, "iminutes")));
    return str_format("{%s}", rest_join(members));
}

void store_billing(int domain_id, int32_t row, const json& request) {
    if (row == 0) {
        row = new_row(billcfg, true);
        set_cell(billcfg, row, "domain", domain_id == 0 ? str() : str_from_int(domain_id), false,
                 false);
    }
    set_cell(billcfg, row, "email", rest_string(request, "email"), false, false);
    set_cell(billcfg, row, "autocharge", rest_string(request, "autocharge"), false, false);
    set_cell(billcfg, row, "cur", rest_string(request, "currency"), false, false);
    const struct {
        const char* group;
        char prefix;
    } groups[] = {{"price", 'p'}, {"item", 'i'}, {"descr", 'd'}};
    for (auto& g : groups) {
        const json& values = json_get_object(request, str(g.group));
        for (const char* q : billed)
            set_cell(billcfg, row, str_format("%c%S", g.prefix, q), rest_string(values, q), false,
                     false);
    }
    set_cell(billcfg, row, "iminutes", rest_string(json_get_object(request, str("item")), "minutes"),
             true, true);
}

const str config_columns[] = {
    "country_code",     "max_extensions",  "max_attendants",    "max_callingcards",
    "max_hunts",        "max_hoots",       "max_srvflags",      "max_ivrnodes",
    "max_acds",         "max_conferences", "max_colines",       "max_calls",
    "max_trunk_calls",  "max_call_duration", "max_regs",        "parm1",
    "parm2",            "parm3",           "billing_email",     "billing_number",
    "billing_discount", "billing_firstname", "billing_lastname", "billing_organization",
    "visible",
};

str admin_object(int32_t row) {
    return str_format("{\"name\":%j,\"email\":%j,\"phone\":%j}", get(admins, row, "name"),
                      get(admins, row, "email"), get(admins, row, "phone"));
}

str domain_config(int domain_id) {
    std::list<str> admin_items, aliases, columns;
    for (int32_t row : select_rows(admins, str("domain"), str_from_int(domain_id)))
        admin_items.push_back(admin_object(row));
    for (int32_t row : select_rows(domain_alias, str("domain"), str_from_int(domain_id)))
        aliases.push_back(str_format("%j", get(domain_alias, row, "name")));
    for (const str& column : config_columns)
        columns.push_back(str_format("%j:%j", column, get(domains, domain_id, column)));
    return str_format("{\"primary\":%j,\"alias\":[%s],\"admins\":[%s],%s}",
                      get(domains, domain_id, "name"), rest_join(aliases), rest_join(admin_items),
                      rest_join(columns));
}

void put_domain_admins(int domain_id, const json& list) {
    str domain_text = str_from_int(domain_id);
    std::set<str, str_less_fn> current;
    for (int32_t row : select_rows(admins, str("domain"), domain_text))
        current.insert(get(admins, row, "name"));
    for (const json& element : list.array) {
        str name = rest_string(element, "name");
        if (str_is_empty(name)) continue;
        bool has_password = json_has_string(element, str("password"));
        str password = rest_string(element, "password");
        auto known = current.find(name);
        if (known != current.end()) {
            int32_t row = find_row(admins, str("domain"), domain_text, str("name"), name);
            if (has_password) set_cell(admins, row, "password", password, false, false);
            set_cell(admins, row, "phone", rest_string(element, "phone"), false, false);
            set_cell(admins, row, "email", rest_string(element, "email"), true, true);
            current.erase(known);
            continue;
        }
        if (!has_password || !is_password_strong(password)) continue;
        int32_t row = new_row(admins, true);
        set_cell(admins, row, "domain", domain_text, false, false);
        set_cell(admins, row, "name", name, false, false);
        set_cell(admins, row, "password", password, false, false);
        set_cell(admins, row, "phone", rest_string(element, "phone"), false, false);
        set_cell(admins, row, "email", rest_string(element, "email"), true, true);
    }
    for (const str& name : current)
        delete_rows(admins, str("domain"), domain_text, str("name"), name);
}

str put_domain_config(int domain_id, const json& request) {
    str result("ok");
    if (json_has_array(request, str("alias"))) {
        str_list names;
        for (const json& element : json_get_array(request, str("alias")).array)
            if (element.type == json_string) names.push_back(element.text);
        result = set_domain_aliases(domain_id, names);
    }
    if (!str_equals_cstr(result, "ok")) return result;
    for (const str& column : config_columns) {
        if (!json_has_string(request, column)) continue;
        set_cell(domains, domain_id, column, json_get_string(request, column), false, false);
        if (str_equals_cstr(column, "country_code")) renormalize_domain_numbers(domain_id, true);
    }
    if (json_has_array(request, str("admins")))
        put_domain_admins(domain_id, json_get_array(request, str("admins")));
    set_cell(domains, domain_id, "name", get(domains, domain_id, "name"), true, true);
    return result;
}

// The name of a domain administrator's login: "[name@domain]".
str session_admin_name(const http_connection& c) {
    if (str_is_empty(c.session_id) || !session_exists(c.session_id)) return str();
    str login = get_session(c.session_id).session_variables[str("login_name")];
    return str_from(str_field(login, 0, '@'), 1);
}

}  // namespace

void rest_system_did(http_connection& c, const str& method, const str& body) {
    if (!rest_system_auth(c)) return rest_forbidden(c);
    if (is(method, "GET")) return rest_reply(c, did_lists(c));
    if (!is(method, "PUT")) return rest_unsupported(c, did_failure);
    json request(body);
    str command = rest_string(request, "cmd");
    if (str_equals_cstr(command, "add")) return add_did(c, request);
    if (str_equals_cstr(command, "delete")) return delete_did(c, request);
    rest_unsupported(c, did_failure);
}

void rest_billing(http_connection& c, int domain_id, const str& method, const str& body) {
    if (!rest_system_auth(c)) return rest_forbidden(c);
    str domain_text = domain_id == 0 ? str() : str_from_int(domain_id);
    int32_t row = first_where(billcfg, str("domain"), domain_text);
    if (is(method, "GET")) {
        if (row == 0) return rest_reply(c, str_false);
        return rest_reply(
            c, str_format("{\"email\":%j,\"autocharge\":%j,\"currency\":%j,\"start\":%j,"
                          "\"price\":%s,\"item\":%s,\"descr\":%s}",
                          get(billcfg, row, "email"), get(billcfg, row, "autocharge"),
                          get(billcfg, row, "cur"),
                          domain_id == 0 ? str() : get(domains, domain_id, "billing_start"),
                          billing_group(row, 'p', false), billing_group(row, 'i', true),
                          billing_group(row, 'd', false)));
    }
    if (!is(method, "POST") && !is(method, "DELETE"))
        return rest_unsupported(c, "REST: Unsupported call for domain billing");
    json request(body);
    if (is(method, "POST") && json_has_string(request, str("currency"))) {
        store_billing(domain_id, row, request);
        return rest_reply(c, str_true);
    }
    if (is(method, "POST") && domain_id != 0 && json_get_bool(request, str("test"))) {
        if (rest_hooks.start_test_billing_job) rest_hooks.start_test_billing_job(domain_id);
        return rest_reply(c, str_true);
    }
    // The configuration goes only by an explicit DELETE; a POST without a
    // currency is refused.
    if (is(method, "POST")) return rest_unsupported(c, "REST: Unsupported call for domain billing");
    if (row != 0) delete_row(billcfg, row);
    rest_reply(c, str_true);
}

void rest_domain_config(http_connection& c, int domain_id, const str& method, const str& body) {
    bool allowed = rest_superadmin_auth(c) || (rest_system_auth(c) && !hidden(domain_id));
    if (!allowed) return rest_forbidden(c);
    if (is(method, "GET")) return rest_reply(c, domain_config(domain_id));
    if (!is(method, "PUT")) return rest_unsupported(c, for_domain_admins);
    rest_reply(c, str_format("%j", put_domain_config(domain_id, json(body))));
}

void rest_domain_admin(http_connection& c, int domain_id, const str& method, const str& body) {
    if (!rest_domain_auth(c, domain_id)) return rest_forbidden(c);
    str domain_text = str_from_int(domain_id);
    if (is(method, "GET")) {
        str name = str_is_empty(header_value(c, "Authorization")) ? session_admin_name(c) : str();
        int32_t row = str_is_empty(name)
                          ? 0
                          : find_row(admins, str("domain"), domain_text, str("name"), name);
        return rest_reply(c, str_format("{\"admin\":%s}", row == 0 ? str("{}") : admin_object(row)));
    }
    if (!is(method, "PUT")) return rest_unsupported(c, for_domain_admins);
    json request(body);
    const json& admin = json_get_object(request, str("admin"));
    str name = rest_string(admin, "name");
    int32_t row =
        str_is_empty(name) ? 0 : find_row(admins, str("domain"), domain_text, str("name"), name);
    if (row == 0) return rest_reply(c, str("\"\""));
    if (json_has_string(admin, str("password")))
        set_cell(admins, row, "password", rest_string(admin, "password"), false, false);
    set_cell(admins, row, "phone", rest_string(admin, "phone"), false, false);
    set_cell(admins, row, "email", rest_string(admin, "email"), true, true);
    rest_reply(c, str("\"ok\""));
}
