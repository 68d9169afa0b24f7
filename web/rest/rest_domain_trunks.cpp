// Trunks and dial plans of one domain.
#include "web/rest/rest_domain_trunks.h"

#include <list>
#include <set>

#include "accounts/account_lookup.h"
#include "accounts/domain_create.h"
#include "accounts/trunk_record.h"
#include "base/format.h"
#include "store/row_files.h"
#include "store/row_query.h"
#include "store/table.h"
#include "store/table_catalogue.h"
#include "web/actions/form_post.h"
#include "web/rest/rest_auth.h"
#include "web/rest/rest_reply.h"
#include "web/server/http_connection.h"
#include "web/server/web_sessions.h"

namespace {

const char* const for_userlist = "REST: Unsupported call for domain userlist";

bool is(const str& method, const char* word) {
    return str_equals_cstr(method, word);
}

// Used for the GET of a single trunk. trunk_object needs no such filter, because it names its
// columns one by one and reg_pass is not among them.
bool is_reg_pass(const str& column) {
    return str_equals_cstr(column, "reg_pass");
}

// The row id of a path segment: its leading decimal digits, 0 without.
int32_t row_id_of(const str& id) {
    return str_to_int(id);
}

// Runs a trunk or dial-plan form in the domain, with the caller's session
// variables, which the domain's pages read afterwards.
template <typename F>
void in_form_session(http_connection& c, int domain_id, F form) {
    // The order is fixed: f is made from s, form works on f, take_form_variables brings its
    // variables back into s, and rest_keep_session_variables keeps those of s for the caller.
    // Without either of the last two steps, what the form has set would be lost to the pages.
    http_session s = rest_caller_session(c, domain_id);
    form_session f = account_form_session(s);
    form(f);
    take_form_variables(s, f);
    rest_keep_session_variables(c, s);
}

// Several member names differ from their columns: "direction" is dir, "ani" is remote_party,
// "status1" is status and "status2" is minor. rest_domain_edit_trunk goes by column names, so a
// PUT there needs "dir", not "direction".
str trunk_object(int32_t row) {
    return str_format(
        "{\"id\":%d,\"name\":%j,\"type\":%j,\"disabled\":%j,\"account\":%j,"
        "\"proxy\":%j,\"registrar\":%j,\"direction\":%j,\"ani\":%j,\"global\":%j,"
        "\"status1\":%j,\"status2\":%j}",
        row, get(trunks, row, "name"), get(trunks, row, "type"), get(trunks, row, "dis"),
        get(trunks, row, "reg_account"), get(trunks, row, "outbound_proxy"),
        get(trunks, row, "reg_registrar"), get(trunks, row, "dir"),
        get(trunks, row, "remote_party"), get(trunks, row, "global"), get(trunks, row, "status"),
        get(trunks, row, "minor"));
}

// Whether a dial plan of the domain may send calls to the trunk: its own
// trunks, and the trunks other domains offer to all.
bool may_use_trunk(int domain_id, const str& value) {
    // Text that names no existing trunk gives true, since no other domain's trunk is at stake. An
    // existing trunk of another domain gives false unless its global cell is "true".
    int32_t trunk = str_to_int(value);
    if (trunk <= 0 || !row_exists(trunks, trunk)) return true;
    return row_in_domain(trunks, trunk, domain_id) ||
           str_equals_cstr(get(trunks, trunk, "global"), "true");
}

// Entry N of a member name such as "pattern_12": the second field after a
// run of "_", read as a decimal number.
int entry_number(const str& name) {
    // "trunk_12" and "trunk__12_x" give 12; "trunk", "trunk_new" and "trunk_0" give 0, which
    // edit_entries takes as the request for a new entry.
    int n = str_length(name);
    int i = str_find(name, str("_"));
    if (i < 0) return 0;
    while (i < n && str_char_at(name, i) == '_')
        i++;
    int number = 0;
    for (; i < n; i++) {
        unsigned char b = str_char_at(name, i);
        if (b < '0' || b > '9') break;
        number = number * 10 + (b - '0');
        // Tested after each digit, so the largest value ever formed is 1000000009, which still
        // fits an int. A longer number counts as 0.
        if (number > 100000000) return 0;
    }
    return number;
}

// "trunk_12" gives "trunk"; a name without "_" comes back whole.
str prefix_of(const str& name) {
    int i = str_find(name, str("_"));
    return i < 0 ? name : str_left(name, i);
}

const char* const entry_columns[] = {"preference",  "trunk", "cmc", "pattern",
                                     "replacement", "sf",    "dis"};

// The entry's seven columns from the members of suffix, such as "_7" or "_0".
void set_entry(int32_t row, const rest_members& members, const str& suffix) {
    for (const char* column : entry_columns) {
        auto it = members.find(str(column) + str("_") + suffix);
        // A column without a member is emptied, not kept. A client has to send all seven members
        // of an entry: "trunk_7" alone would clear its pattern, replacement and the rest.
        set_cell(dial_plan_entry, row, column, it == members.end() ? str_empty : it->second, true,
                 true);
    }
}

// The text after the first run of "_" of the name, as written.
str suffix_of(const str& name) {
    int n = str_length(name);
    int i = str_find(name, str("_"));
    if (i < 0) return str_empty;
    while (i < n && str_char_at(name, i) == '_')
        i++;
    // Keeps the digits as they were sent: "trunk_07" is entry 7 for entry_number, but its other
    // members are found under "07", as in "pattern_07".
    int j = i;
    while (j < n && str_char_at(name, j) != '_')
        j++;
    return str_substr(name, i, j - i);
}

// Only the trunk members start work on an entry; set_entry fetches the other columns by the same
// suffix, so "pattern_7" without "trunk_7" changes nothing. An empty "trunk_7" deletes entry 7,
// and one with a value rewrites it. "trunk_0" or "trunk_new" with a value adds an entry.
void edit_entries(http_connection& c, int domain_id, int32_t plan, const rest_members& members) {
    str plan_text = str_from_int(plan);
    // "trunk_new" and "trunk_0" both ask for the one new entry of the "_0"
    // members: it is made once.
    bool added = false;
    for (const auto& m : members) {
        const str& name = m.first;
        const str& value = m.second;
        if (str_equals_cstr(name, "name")) {
            set_cell(dial_plan, plan, "name", value, true, true);
            continue;
        }
        if (str_equals_cstr(name, "global")) {
            // Offering a plan to every domain is the system administrators' choice.
            if (rest_system_auth(c)) set_cell(dial_plan, plan, "global", value, true, true);
            continue;
        }
        if (!str_equals_cstr(prefix_of(name), "trunk")) continue;
        int n = entry_number(name);
        if (n != 0 && str_is_empty(value)) {
            // The number is a row id in a table that holds the entries of all plans, and the
            // entry's "id" cell names its plan. The comparison keeps a request for this plan from
            // deleting an entry of another one.
            if (str_equals(get(dial_plan_entry, n, "id"), plan_text))
                delete_row(dial_plan_entry, n);
            continue;
        }
        // Just names without an entry number get here with an empty value, and they ask for
        // nothing.
        if (str_is_empty(value)) continue;
        if (!may_use_trunk(domain_id, value)) continue;
        if (n != 0) {
            if (!row_exists(dial_plan_entry, n) ||
                !str_equals(get(dial_plan_entry, n, "id"), plan_text))
                continue;
            set_entry(n, members, suffix_of(name));
            write_row(dial_plan_entry, n, true);
            continue;
        }
        // A new entry takes the members ending in "_0".
        if (added) continue;
        // Set before the tests below, so a refused trunk or a failed new_row is not tried again
        // for the second member.
        added = true;
        // The loop may be at "trunk_new", whose value was checked above, but set_entry stores the
        // value of "trunk_0", so that one needs its own check.
        auto trunk0 = members.find(str("trunk_0"));
        if (trunk0 != members.end() && !may_use_trunk(domain_id, trunk0->second)) continue;
        int32_t row = new_row(dial_plan_entry, true);
        if (row == 0) continue;
        // This cell ties the entry to its plan; rest_domain_edit_dialplan finds the entries of a
        // plan by it.
        set_cell(dial_plan_entry, row, "id", plan_text, false, false);
        set_entry(row, members, str("0"));
        write_row(dial_plan_entry, row, true);
    }
}

}  // namespace

void rest_domain_trunks(http_connection& c, int domain_id, const str& method, const str& body) {
    if (!rest_domain_auth(c, domain_id)) return rest_forbidden(c);
    str domain = str_from_int(domain_id);
    if (is(method, "GET")) {
        std::list<str> items;
        for (int32_t row = first_where(trunks, str("domain"), domain); row != 0;
             row = next_where_same(trunks, row, str("domain")))
            items.push_back(trunk_object(row));
        return rest_reply(c, str_format("[%s]", rest_join(items)));
    }
    if (!is(method, "PUT")) return rest_unsupported(c, for_userlist);
    // Access to the domain is enough to read the list; a change also needs this right, which is
    // why it is asked after GET has been answered.
    if (!rest_domain_right(c, "trunk_dom_admin")) return rest_forbidden(c);
    str_map fields;
    fields[str("domain")] = domain;
    for (const auto& m : rest_body_members(body))
        fields[m.first] = m.second;
    if (fields.find(str("name")) == fields.end()) return rest_reply(c, str("{}"));
    // Empty when the body names no existing trunk. A trunk that is named has to belong to the
    // domain, or nothing is done and the reply is {}.
    str trunk = fields[str("trunk")];
    if (!str_is_empty(trunk) && !row_in_domain(trunks, str_to_int(trunk), domain_id))
        return rest_reply(c, str("{}"));
    in_form_session(c, domain_id, [&](form_session& f) {
        add_trunk(f, fields);
        // Read again after add_trunk has run. If it names a trunk, the form is loaded from it, so
        // the variables that in_form_session keeps describe that trunk.
        str stored = fields[str("trunk")];
        if (!str_is_empty(stored)) load_trunk_form(f, stored);
    });
    rest_reply(c, str("{}"));
}

// Shows or changes the cells of one trunk by column name. An id without a row and a trunk of
// another domain are treated alike: GET sends no cells and PUT changes nothing.
void rest_domain_edit_trunk(http_connection& c, int domain_id, const str& method, const str& body,
                            const str& id) {
    if (!rest_domain_auth(c, domain_id)) return rest_forbidden(c);
    int32_t trunk = row_id_of(id);
    bool ours = trunk > 0 && row_exists(trunks, trunk) && row_in_domain(trunks, trunk, domain_id);
    if (is(method, "GET")) {
        cell_map row;
        if (ours) get_row(trunks, trunk, row);
        return rest_reply(c, str_format("{%s}", rest_row_members(row, is_reg_pass)));
    }
    if (!is(method, "PUT")) return rest_unsupported(c, for_userlist);
    if (!rest_domain_right(c, "trunk_dom_admin")) return rest_forbidden(c);
    if (ours) {
        // The domain cell is passed over, so a trunk cannot be moved to another domain from here.
        // Names that are no column of the table are ignored.
        for (const auto& m : rest_body_members(body))
            if (!str_equals_cstr(m.first, "domain") && column_index(trunks, m.first) != -1)
                set_cell(trunks, trunk, m.first, m.second, true, true);
        write_row(trunks, trunk, true);
    }
    rest_reply(c, str("{}"));
}

void rest_domain_dialplans(http_connection& c, int domain_id, const str& method, const str& body) {
    if (!rest_domain_auth(c, domain_id)) return rest_forbidden(c);
    if (is(method, "GET")) {
        str selected;
        // Without a live web session selected stays empty and no plan is marked.
        if (!str_is_empty(c.session_id) && session_exists(c.session_id))
            selected = get_session(c.session_id).session_variables[str("dialplan_select")];
        // A global plan of this domain turns up in both selections; the set lists it once and puts
        // the plans in ascending order of row id.
        std::set<int32_t> plans;
        for (int32_t row : select_rows(dial_plan, str("domain"), str_from_int(domain_id)))
            plans.insert(row);
        for (int32_t row : select_rows(dial_plan, str("global"), str("true")))
            plans.insert(row);
        std::list<str> items;
        for (int32_t row : plans) {
            str value = str_from_int(row);
            items.push_back(str_format("{ \"name\":%j, \"value\":%j, \"selected\":%j }",
                                       get(dial_plan, row, "name"), value,
                                       str_equals(value, selected) ? str_true : str_empty));
        }
        return rest_reply(c, str_format("[%s]", rest_join(items)));
    }
    if (!is(method, "PUT"))
        return rest_unsupported(c, "REST: Unsupported call for domain settings");
    if (!rest_domain_right(c, "dp_dom_admin")) return rest_forbidden(c);
    str name = rest_string(json_from_text(body), "name");
    // An empty or missing name adds no plan, and the reply is {} all the same.
    if (!str_is_empty(name))
        in_form_session(c, domain_id, [&](form_session& f) { add_dial_plan(f, name); });
    rest_reply(c, str("{}"));
}

// Reading reaches further than changing: a global plan of another domain is shown with its
// entries, but a PUT to it leaves it as it is and answers {}.
void rest_domain_edit_dialplan(http_connection& c, int domain_id, const str& method,
                               const str& body, const str& id) {
    if (!rest_domain_auth(c, domain_id)) return rest_forbidden(c);
    int32_t plan = row_id_of(id);
    bool exists = plan > 0 && row_exists(dial_plan, plan);
    bool ours = exists && row_in_domain(dial_plan, plan, domain_id);
    if (is(method, "GET")) {
        bool shown = ours || (exists && str_equals_cstr(get(dial_plan, plan, "global"), "true"));
        std::list<str> entries;
        if (shown)
            for (int32_t row : select_rows(dial_plan_entry, str("id"), str_from_int(plan))) {
                cell_map cells_of_entry;
                get_row(dial_plan_entry, row, cells_of_entry);
                // The index is the entry's row id, the number a client appends to the member names
                // in a PUT: index "31" is changed through "trunk_31", "pattern_31" and so on.
                entries.push_back(str_format("{\"index\":%j, \"settings\":{%s}}", str_from_int(row),
                                             rest_row_members(cells_of_entry)));
            }
        // A plan that is not shown gets a reply of the same shape, with empty texts and an empty
        // list.
        return rest_reply(
            c, str_format("{\"name\":%j, \"global\":%j, \"dps\":[%s]}",
                          shown ? get(dial_plan, plan, "name") : str_empty,
                          shown ? get(dial_plan, plan, "global") : str_empty, rest_join(entries)));
    }
    if (!is(method, "PUT")) return rest_unsupported(c, for_userlist);
    if (!rest_domain_right(c, "dp_dom_admin")) return rest_forbidden(c);
    if (ours) edit_entries(c, domain_id, plan, rest_body_members(body));
    rest_reply(c, str("{}"));
}
