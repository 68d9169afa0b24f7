// Call records, trunks, software update, page templates and domains.
#include "web/rest/rest_system_lists.h"

#include <list>
#include <map>
#include <set>

#include "accounts/account_lookup.h"
#include "accounts/domain_create.h"
#include "accounts/domain_removal.h"
#include "base/format.h"
#include "base/json.h"
#include "base/text_utils.h"
#include "store/row_query.h"
#include "store/table.h"
#include "store/table_catalogue.h"
#include "web/pages/web_files.h"
#include "web/rest/rest_auth.h"
#include "web/rest/rest_reply.h"
#include "web/server/http_connection.h"
#include "web/server/responses.h"
#include "web/server/web_hooks.h"

namespace {

const char* const for_domain_admins = "REST: Unsupported call for domain admins";

bool is(const str& method, const char* word) {
    return str_equals_cstr(method, word);
}

// A value written bare when it is a decimal number (an optional blank or
// minus, then digits), else as a JSON string.
str list_value(const str& value) {
    int i = 0, n = str_length(value);
    if (i < n && (str_char_at(value, i) == ' ' || str_char_at(value, i) == '-')) i++;
    bool digits = i < n;
    for (; i < n; i++)
        if (str_char_at(value, i) < '0' || str_char_at(value, i) > '9') digits = false;
    return digits ? value : str_format("%j", value);
}

// The distinct values of a column over the rows whose cid is the call.
str distinct_list(const table& t, const str& call, const char* column) {
    std::list<str> items;
    std::set<str, str_less_fn> seen;
    for (int32_t row : select_rows(t, str("cid"), call)) {
        str value = get(t, row, column);
        if (!seen.insert(value).second) continue;
        items.push_back(list_value(value));
    }
    return str_format("[%s]", rest_join(items));
}

bool hidden(int domain_id) {
    return str_equals_cstr(get(domains, domain_id, "visible"), "false");
}

str alias_list(int domain_id) {
    std::list<str> names;
    for (int32_t row : select_rows(domain_alias, str("domain"), str_from_int(domain_id)))
        names.push_back(str_format("%j", get(domain_alias, row, "name")));
    return rest_join(names);
}

// The domain that the name is an alias of; 0 when it is none.
int domain_of_alias(const str& name) {
    int d = find_domain_exact(str_lower(name));
    return d > 0 && row_exists(domains, d) ? d : 0;
}

int32_t template_row(const str& name) {
    return first_where(webpages, str("user"), str_empty, str("domain"), str_empty, str("name"), name);
}

}  // namespace

str cdr_page(const str& segment) {
    if (str_equals_cstr(segment, "count")) return str_from_int(count_rows(cdr));
    int dash = str_find(segment, str("-"));
    if (dash < 0) return str("[]");
    int from = str_to_int(str_left(segment, dash));
    int to = str_to_int(str_from(segment, dash + 1));
    std::list<str> items;
    int position = 0;
    for (int32_t row = last_row(cdr); row != 0 && position < to; row = prev_row(cdr, row)) {
        if (position++ < from) continue;
        str call = get(cdr, row, "i");
        if (str_is_empty(call)) continue;
        items.push_back(str_format(
            "{\"id\":%d,\"call_id\":%j,\"domain\":%d,\"from\":%j,\"to\":%j,\"start\":%j,"
            "\"connect\":%j,\"end\":%j,\"extensions\":%s,\"trunks\":%s}",
            row, call, str_to_int(get(cdr, row, "d")), get(cdr, row, "f"), get(cdr, row, "t"),
            get(cdr, row, "t0"), get(cdr, row, "t1"), get(cdr, row, "t2"),
            distinct_list(cdre, call, "u"), distinct_list(cdrt, call, "i")));
    }
    return str_format("[%s]", rest_join(items));
}

void rest_system_cdr(http_connection& c, const str& method, const str&, const str& segment) {
    if (!rest_system_auth(c)) return rest_forbidden(c);
    if (!is(method, "GET")) return rest_unsupported(c, for_domain_admins);
    rest_reply(c, cdr_page(segment));
}

void rest_system_trunks(http_connection& c, const str& method, const str&) {
    if (!rest_system_auth(c)) return rest_forbidden(c);
    if (!is(method, "GET")) return rest_unsupported(c, for_domain_admins);
    std::list<str> members;
    for (int32_t row = first(trunks); row != 0; row = next_row(trunks, row))
        members.push_back(str_format(
            "\"%d\":{\"name\":%j,\"type\":%j,\"domain\":%d,\"disabled\":%S,\"global\":%S}", row,
            get(trunks, row, "name"), get(trunks, row, "type"),
            str_to_int(get(trunks, row, "domain")),
            str_equals_cstr(str_lower(get(trunks, row, "dis")), "true") ? "true" : "false",
            str_equals_cstr(str_lower(get(trunks, row, "global")), "true") ? "true" : "false"));
    rest_reply(c, str_format("{%s}", rest_join(members)));
}

void rest_system_swupdate(http_connection& c, const str& method, const str& body) {
    // Installing software is the built-in administrator's alone.
    if (!rest_superadmin_auth(c)) return rest_forbidden(c);
    if (is(method, "GET")) {
        rest_update_state s;
        if (rest_hooks.update_state) rest_hooks.update_state(s);
        return rest_reply_typed(
            c, str("text/html"),
            str_format("{\"total\":%d,\"done\":%d,\"initiated\":%S,\"finished\":%S,\"success\":%S}",
                       s.total, s.done, s.initiated ? "true" : "false",
                       s.finished ? "true" : "false", s.success ? "true" : "false"));
    }
    if (!is(method, "PUT") && !is(method, "POST"))
        return rest_unsupported(c, "REST: Unsupported call for software update");
    str url = rest_string(json(body), "url");
    // The update list comes only over HTTPS, whose certificate the web client checks.
    if (!str_is_empty(url) && !str_equals_nocase(str_left(url, 8), str("https://")))
        return rest_unsupported(c, "REST: Unsupported call for software update");
    report_syslog_event(str("Request software update"));
    if (rest_hooks.start_software_update) rest_hooks.start_software_update(url);
    rest_reply(c, str_true);
}

void rest_system_webtempl(http_connection& c, const str& method, const str& body,
                          const str& name) {
    if (!rest_system_auth(c)) return rest_forbidden(c);
    if (is(method, "GET") && str_is_empty(name)) {
        std::list<str> names;
        for (int32_t row : select_rows(webpages, str("user"), str_empty, str("domain"), str_empty))
            names.push_back(str_format("%j", get(webpages, row, "name")));
        return rest_reply(c, str_format("[%s]", rest_join(names)));
    }
    if (is(method, "GET")) {
        int32_t row = template_row(name);
        str content = row != 0 ? get(webpages, row, "content") : get_default_file(name, 0);
        return rest_reply_typed(c, str("text/html"), content);
    }
    if (str_is_empty(name)) return rest_unsupported(c, "REST: Unsupported call for web templates");
    if (is(method, "PUT") || is(method, "POST")) {
        json text(body);
        int32_t row = template_row(name);
        if (row == 0) {
            row = new_row(webpages, true);
            set_cell(webpages, row, "name", name, false, false);
        }
        set_cell(webpages, row, "content", text.type == json_string ? text.text : str(), true,
                 true);
        return rest_reply(c, str_true);
    }
    if (is(method, "DELETE")) {
        int32_t row = template_row(name);
        if (row != 0) delete_row(webpages, row);
        return rest_reply(c, row != 0 ? str_true : str_false);
    }
    rest_unsupported(c, "REST: Unsupported call for web templates");
}

void rest_system_domains(http_connection& c, const str& method, const str& body,
                         const str& names) {
    if (!rest_system_auth(c)) return rest_forbidden(c);
    bool superadmin = rest_superadmin_auth(c);
    if (is(method, "GET") && str_is_empty(names)) {
        std::list<str> members;
        for (int32_t d = first(domains); d != 0; d = next_row(domains, d)) {
            if (hidden(d) && !superadmin) continue;
            members.push_back(str_format("\"%d\":{\"name\":%j,\"alias\":[%s]}", d,
                                         get(domains, d, "name"), alias_list(d)));
        }
        return rest_reply(c, str_format("{%s}", rest_join(members)));
    }
    if (is(method, "GET")) {
        int d = domain_of_alias(names);
        c.response_parts.clear();
        if (d == 0 || (hidden(d) && !superadmin) || !export_domain_blocks(d, c.response_parts)) {
            c.response_parts.clear();
            return rest_unsupported(c, for_domain_admins);
        }
        return send_download(c, str("application/x-tar"), str_format("%s.tar", str_lower(names)));
    }
    if (is(method, "PUT")) {
        int d = domain_of_alias(names);
        if (d == 0 || (hidden(d) && !superadmin)) return rest_unsupported(c, for_domain_admins);
        // A failed import changes nothing and says so.
        bool imported = rest_hooks.import_domain && rest_hooks.import_domain(d, body);
        return rest_reply(c, imported ? str_true : str_false);
    }
    if (is(method, "POST")) {
        json request(body);
        if (request.type != json_array) return rest_unsupported(c, for_domain_admins);
        str_list list;
        for (const json& element : request.array)
            if (element.type == json_string) list.push_back(element.text);
        return rest_reply(c, str_format("%j", create_domain(list)));
    }
    if (is(method, "DELETE")) {
        for (const str& name : split_to_list(names, ',')) {
            int d = domain_of_alias(name);
            if (d == 0 || (hidden(d) && !superadmin)) continue;
            delete_domain_data(d);
        }
        return rest_reply(c, str_true);
    }
    rest_unsupported(c, for_domain_admins);
}

void rest_system_domaininfo(http_connection& c, const str& method, const str&) {
    if (!rest_system_auth(c)) return rest_forbidden(c);
    if (!is(method, "GET")) return rest_unsupported(c, for_domain_admins);
    bool superadmin = rest_superadmin_auth(c);
    std::map<int, int> bindings;
    for (int32_t row = first(registrations); row != 0; row = next_row(registrations, row))
        if (str_is_empty(get(registrations, row, "event")))
            bindings[str_to_int(get(registrations, row, "fuser"))]++;
    struct tally {
        int registered = 0, unregistered = 0, extensions = 0, accounts = 0;
    };
    std::map<int, tally> per_domain;
    for (int32_t row = first(users); row != 0; row = next_row(users, row)) {
        tally& t = per_domain[str_to_int(get(users, row, "domain"))];
        t.accounts++;
        if (!str_equals_cstr(get(users, row, "type"), "extensions")) continue;
        t.extensions++;
        if (bindings[row] > 0)
            t.registered++;
        else
            t.unregistered++;
    }
    std::list<str> items;
    for (int32_t d = first(domains); d != 0; d = next_row(domains, d)) {
        tally& t = per_domain[d];
        int all = t.registered + t.unregistered;
        int share = all == 0 ? -1 : (t.registered * 100 + all / 2) / all;
        items.push_back(str_format(
            "{\"id\":%d,\"name\":%j,\"alias\":[%s],\"country\":%j,\"extensions\":%d,"
            "\"accounts\":%d,\"visible\":%S,\"registrations\":%d}",
            d, get(domains, d, "name"), alias_list(d), get(domains, d, "country_code"),
            t.extensions, t.accounts, superadmin || !hidden(d) ? "true" : "false", share));
    }
    rest_reply(c, str_format("[%s]", rest_join(items)));
}
