// A domain's accounts.
#include "web/rest/rest_domain_users.h"

#include <map>
#include <vector>

#include "accounts/account_lookup.h"
#include "accounts/account_list_json.h"
#include "accounts/account_names.h"
#include "accounts/pages/admin_lists.h"
#include "base/format.h"
#include "base/random.h"
#include "store/row_query.h"
#include "store/settings_registry.h"
#include "store/table.h"
#include "store/table_catalogue.h"
#include "store/table_loading.h"
#include "web/actions/account_import.h"
#include "web/actions/selected_rows.h"
#include "web/rest/rest_auth.h"
#include "web/rest/rest_reply.h"
#include "web/server/http_connection.h"
#include "web/server/web_log.h"
#include "web/server/web_sessions.h"

namespace {

const char* const for_userlist = "REST: Unsupported call for domain userlist";

bool is(const str& method, const char* word) {
    return str_equals_cstr(method, word);
}

// The right a domain administrator needs to act on rows of the kind.
const char* right_of(const str& type) {
    if (str_equals_cstr(type, "trunks")) return "trunk_dom_admin";
    if (str_equals_cstr(type, "dialplans")) return "dp_dom_admin";
    if (str_equals_cstr(type, "accounts")) return "ac_dom_admin";
    return nullptr;
}

str_map selected_arguments(const str& type, const str& selected) {
    str_map args;
    if (str_equals_cstr(type, "accounts")) args[str("accounts")] = selected;
    if (str_equals_cstr(type, "trunks")) args[str("trunk")] = selected;
    if (str_equals_cstr(type, "adrbooks")) args[str("adrbook")] = selected;
    if (str_equals_cstr(type, "dialplans")) {
        int n = str_length(selected);
        for (int i = 0; i < n;) {
            while (i < n && str_char_at(selected, i) == ' ')
                i++;
            int start = i;
            while (i < n && str_char_at(selected, i) != ' ')
                i++;
            if (i == start) continue;
            str name = str_format("dialplan_%s", str_substr(selected, start, i - start));
            args[name] = name;
        }
    }
    return args;
}

// The account list of a domain, kept while none of the tables it is read
// from changed: pages and outside systems poll it, and a large domain's list
// takes far longer to build than to send.
struct users_answer {
    std::vector<uint64_t> marks;
    str body;
};
std::map<int, users_answer> users_answers;
int users_answer_bytes = 0;
// Beyond these, every kept answer is dropped.
const size_t users_answer_domains = 64;
const int users_answer_limit = 16 << 20;

// The change counts of the tables the list reads; empty while one of them
// is still being read from its files.
std::vector<uint64_t> users_marks() {
    std::vector<uint64_t> marks;
    std::vector<const table*> tables = {&users, &user_alias, &domains, &trunks};
    for (const char* type : account_types)
        tables.push_back(&find_table(str(type)));
    for (const table* t : tables) {
        if (unread_row_count(*t) > 0) return {};
        marks.push_back(t->changes);
    }
    return marks;
}

str users_body(int domain_id) {
    str out("{\"users\":[");
    str domain = str_from_int(domain_id);
    bool first = true;
    for (int32_t a = first_where(users, str("domain"), domain); a != 0;
         a = next_where_same(users, a, str("domain"))) {
        if (!first) str_append_char(out, ',');
        first = false;
        str_append(out, str_format("{\"id\":\"%d\",\"name\":%j,\"displayname\":%j,\"usertype\":%j}",
                                   a, get_account_user(a), get_account_display_name(a),
                                   get(users, a, "type")));
    }
    str_append(out, str("]}"));
    return out;
}

}  // namespace

void rest_domain_status(http_connection& c, int domain_id, const str& method, const str& body,
                        const str& what) {
    (void)body;
    if (!rest_domain_auth(c, domain_id)) return rest_forbidden(c);
    if (is(method, "PUT")) return rest_reply(c, str("{}"));
    if (!is(method, "GET")) return rest_unsupported(c, for_userlist);
    str domain = str_from_int(domain_id);
    size_t n = str_equals_cstr(what, "total")
                   ? select_active_accounts(str("domain"), domain).size()
               : str_equals_cstr(what, "registrations")
                   ? size_t(count_registered_extensions(domain_id))
                   : select_active_accounts2(str("domain"), domain, str("type"), what).size();
    // The name comes from the path: written as a JSON string like any text.
    rest_reply(c, str_format("{ %j:%j }", what, str_from_int(int(n))));
}

void rest_domain_userlist(http_connection& c, int domain_id, const str& method, const str& body,
                          const str& type) {
    (void)body;
    if (!rest_domain_auth(c, domain_id)) return rest_forbidden(c);
    if (is(method, "PUT")) return rest_reply(c, str("{}"));
    if (!is(method, "GET")) return rest_unsupported(c, for_userlist);
    rest_reply(c, get_domain_accounts_json(domain_id, type));
}

void rest_domain_system_setting(http_connection& c, int domain_id, const str& method,
                                const str& body, const str& name) {
    (void)body;
    if (!rest_domain_auth(c, domain_id)) return rest_forbidden(c);
    if (is(method, "PUT")) return rest_reply(c, str("{}"));
    if (!is(method, "GET")) return rest_unsupported(c, for_userlist);
    for (const char* setting : {"password_policy", "allow_empty_passwords"})
        if (str_equals_cstr(name, setting))
            return rest_reply(c, str_format("{%j:%j}", name, read_setting(setting)));
    rest_reply(c, str("{}"));
}

void rest_domain_action(http_connection& c, int domain_id, const str& method, const str& body) {
    if (!rest_domain_auth(c, domain_id)) return rest_forbidden(c);
    if (is(method, "GET")) return rest_reply(c, str("{}"));
    if (!is(method, "PUT")) return rest_unsupported(c, "REST: Unsupported call for domain action");
    json request = json_from_text(body);
    str type = rest_string(request, "type");
    str action = rest_string(request, "action");
    str selected = rest_string(request, "selected");
    if (str_is_empty(action)) {
        web_log(c.domain_id, LOG_WEBSERVER, 4, "REST: domain action. No action found.");
        return rest_reply(c, str("{}"));
    }
    const char* right = right_of(type);
    if (right && !rest_domain_right(c, right)) return rest_forbidden(c);
    if (str_equals_cstr(action, "delete_selected") || str_equals_cstr(action, "enable_selected") ||
        str_equals_cstr(action, "disable_selected")) {
        selected_rows_action(domain_id, type, action, selected_arguments(type, selected));
    } else if (str_equals_cstr(type, "accounts")) {
        c.request_arguments[str("accounts")] = selected;
        account_action(c, domain_id, action);
    }
    rest_reply(c, str("{}"));
}

void rest_domain_addacc(http_connection& c, int domain_id, const str& method, const str& body) {
    if (!rest_domain_auth(c, domain_id)) return rest_forbidden(c);
    if (is(method, "GET")) return rest_reply(c, str("{}"));
    if (!is(method, "PUT")) return rest_not_found(c);
    if (!rest_domain_right(c, "ac_dom_admin")) return rest_forbidden(c);
    json request = json_from_text(body);
    auto member = [&](const char* name) { return rest_string(request, name); };
    account_inputs in;
    in.extension_names = member("account_ext");
    in.account_names = member("account");
    in.type = member("type");
    in.first_name = member("first_name");
    in.last_name = member("last_name");
    in.password = member("password");
    in.web_pass = member("web_pass");
    if (str_is_empty(in.password)) in.password = make_random_password();
    if (str_is_empty(in.web_pass)) in.web_pass = make_random_password();
    in.mb_pin = member("mb_pin");
    in.cell = member("cell");
    in.email = member("email");
    in.mac = member("mac");
    in.pnp = member("pnp");
    in.dial_plan = member("dialplan");
    in.location = member("location");
    in.import_text = member("csv");
    in.change_text = member("csv1");
    http_session actor = rest_caller_session(c, domain_id);
    // The creation works in the connection's domain; the connection's own
    // binding comes back afterwards, so that a later request on it is not
    // taken for one of this domain.
    int bound = c.domain_id;
    c.domain_id = domain_id;
    add_accounts(c, actor, in);
    c.domain_id = bound;
    rest_reply(c, str("{}"));
}

void rest_domain_users(http_connection& c, int domain_id, const str& method, const str& body) {
    (void)body;
    if (!rest_domain_auth(c, domain_id)) return rest_forbidden(c);
    if (is(method, "PUT")) return rest_reply(c, str("{}"));
    if (!is(method, "GET")) return rest_unsupported(c, "REST: Unsupported call for domain settings");
    std::vector<uint64_t> marks = users_marks();
    auto kept = users_answers.find(domain_id);
    if (!marks.empty() && kept != users_answers.end() && kept->second.marks == marks)
        return rest_reply(c, kept->second.body);
    str list = users_body(domain_id);
    if (!marks.empty()) {
        if (kept != users_answers.end()) {
            users_answer_bytes -= str_length(kept->second.body);
            users_answers.erase(kept);
        }
        if (users_answers.size() >= users_answer_domains ||
            users_answer_bytes + str_length(list) > users_answer_limit) {
            users_answers.clear();
            users_answer_bytes = 0;
        }
        users_answers[domain_id] = users_answer{marks, list};
        users_answer_bytes += str_length(list);
    }
    rest_reply(c, list);
}