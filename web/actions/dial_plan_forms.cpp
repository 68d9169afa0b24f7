// Dial plan and trunk form saves.
#include "web/actions/dial_plan_forms.h"

#include "accounts/trunk_text.h"
#include "base/format.h"
#include "store/row_query.h"
#include "store/table.h"
#include "store/table_catalogue.h"
#include "web/actions/form_post.h"
#include "web/pages/file_serving.h"
#include "web/server/web_log.h"
#include "web/server/web_sessions.h"
#include "web/util/delimited.h"

namespace {

str variable(const http_session& s, const char* name) {
    auto it = s.session_variables.find(str(name));
    return it == s.session_variables.end() ? str_empty : it->second;
}

str field(const str_map& fields, const str& name) {
    auto it = fields.find(name);
    return it == fields.end() ? str_empty : it->second;
}

bool has_field(const str_map& fields, const str& name) {
    return fields.find(name) != fields.end();
}

// Another domain's trunk is used only when it is shared with every domain.
bool may_route_to_trunk(int trunk, const str& domain) {
    if (!row_exists(trunks, trunk)) return true;
    return get(trunks, trunk, "domain") == domain ||
           str_equals_cstr(get(trunks, trunk, "global"), "true");
}

// The trunk of a pasted line: "-", "+" and "*" as they are, else the row id
// of the lowest trunk of that name the domain may use; empty when none.
str trunk_of_line(const str& name, const str& domain) {
    if (str_equals_cstr(name, "-") || str_equals_cstr(name, "+") || str_equals_cstr(name, "*"))
        return name;
    for (int32_t t : select_rows(trunks, str("name"), name))
        if (may_route_to_trunk(t, domain)) return str_from_int(t);
    return str_empty;
}

void replace_entries_from_csv(const str& plan, const str& domain, const str& csv) {
    delete_rows(dial_plan_entry, str("id"), plan);
    str text = csv;
    while (!str_is_empty(text)) {
        str line = csv_next_line(text);
        str values[7];
        for (str& v : values)
            v = csv_next_field(line, ';');
        str trunk = str_is_empty(values[1]) ? str_empty : trunk_of_line(values[1], domain);
        if (str_is_empty(values[0]) || str_is_empty(trunk) || str_is_empty(values[3])) continue;
        int32_t row = new_row(dial_plan_entry, true);
        if (row <= 0) continue;
        set_cell(dial_plan_entry, row, "id", plan, false, false);
        set_cell(dial_plan_entry, row, "preference", values[0], false, false);
        set_cell(dial_plan_entry, row, "trunk", trunk, false, false);
        set_cell(dial_plan_entry, row, "cmc", values[2], false, false);
        set_cell(dial_plan_entry, row, "sf", account_id_in_domain(domain, values[5]), false, false);
        set_cell(dial_plan_entry, row, "pattern", values[3], false, false);
        set_cell(dial_plan_entry, row, "dis", values[6], false, false);
        set_cell(dial_plan_entry, row, "replacement", values[4], true, true);
    }
}

void update_entries(const str& plan, const str& domain, const str_map& fields, int domain_id) {
    for (int n = 0; has_field(fields, str_format("dpz%d", n)); n++) {
        auto f = [&](const char* prefix) { return field(fields, str_format("%S%d", prefix, n)); };
        int32_t row = str_to_int(f("dpz"));
        if (row != 0 &&
            (!row_exists(dial_plan_entry, row) || get(dial_plan_entry, row, "id") != plan)) {
            web_log(domain_id, LOG_WEBSERVER, 2,
                    "Received inconsistent input for dial plan, not writing it");
            continue;
        }
        str trunk = f("dpb");
        int trunk_id = str_to_int(trunk);
        if (trunk_id > 0 && str_equals(str_from_int(trunk_id), trunk) &&
            !may_route_to_trunk(trunk_id, domain))
            continue;
        if (str_is_empty(f("dpa")) || str_is_empty(trunk) || str_is_empty(f("dpc"))) {
            if (row != 0) delete_row(dial_plan_entry, row);
            continue;
        }
        if (row == 0) {
            row = new_row(dial_plan_entry, true);
            if (row <= 0) continue;
            set_cell(dial_plan_entry, row, "id", plan, false, false);
        }
        str cmc = has_field(fields, str_format("dpe%d", n))   ? str("c")
                  : has_field(fields, str_format("dpf%d", n)) ? str("p")
                                                              : str_empty;
        set_cell(dial_plan_entry, row, "preference", f("dpa"), false, false);
        set_cell(dial_plan_entry, row, "trunk", trunk, false, false);
        set_cell(dial_plan_entry, row, "pattern", f("dpc"), false, false);
        set_cell(dial_plan_entry, row, "replacement", f("dpd"), false, false);
        set_cell(dial_plan_entry, row, "cmc", cmc, false, false);
        set_cell(dial_plan_entry, row, "dis", f("dph"), false, false);
        set_cell(dial_plan_entry, row, "sf", account_id_in_domain(domain, f("dpg")), true, true);
    }
}

}  // namespace

void save_dial_plan_form(http_session& session, const str_map& fields, bool administrator) {
    str domain = variable(session, "domain");
    int domain_id = str_to_int(domain);
    int plan = str_to_int(field(fields, str("dialplan")));
    if (plan == 0) plan = str_to_int(variable(session, "dialplan"));
    if (plan <= 0 || !row_exists(dial_plan, plan)) {
        web_log(domain_id, LOG_WEBSERVER, 2,
                "Could not save dial plan because some issue in the session. Please try it "
                "later...");
        return;
    }
    if (get(dial_plan, plan, "domain") != domain) {
        web_log(domain_id, LOG_WEBSERVER, 2,
                "Could not save dial plan because it affects another domain");
        return;
    }
    str name = field(fields, str("name"));
    if (!str_is_empty(name)) set_cell(dial_plan, plan, "name", name, true, true);
    str global = field(fields, str("global"));
    if (!str_is_empty(global) && administrator)
        set_cell(dial_plan, plan, "global", global, true, true);
    str entries_plan = variable(session, "dialplan");
    int entries_id = str_to_int(entries_plan);
    if (entries_id <= 0 || !row_exists(dial_plan, entries_id) ||
        get(dial_plan, entries_id, "domain") != domain)
        return;
    entries_plan = str_from_int(entries_id);
    str csv = field(fields, str("csv"));
    if (!str_is_empty(csv))
        replace_entries_from_csv(entries_plan, domain, csv);
    else
        update_entries(entries_plan, domain, fields, domain_id);
}

void save_trunk_form(http_session& session, const str_map& fields) {
    str domain = variable(session, "domain");
    int trunk = str_to_int(field(fields, str("trunk")));
    if (trunk <= 0 || !row_exists(trunks, trunk) || get(trunks, trunk, "domain") != domain) {
        web_log(str_to_int(domain), LOG_WEBSERVER, 2,
                "Could not save trunk because it affects another domain");
        return;
    }
    form_session f = account_form_session(session);
    import_trunk_text(trunk, field(fields, str("text")), f);
    take_form_variables(session, f);
}
