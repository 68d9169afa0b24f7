// Paging group and dial-plan operations over SOAP: CreatePaging and
// DeletePaging make and remove paging-group accounts, CreateDialplan makes
// a dial plan or adds one entry to it, DeleteDialplan removes a domain's
// plans of one name with their entries.
#include "accounts/account_create.h"
#include "accounts/account_lookup.h"
#include "accounts/account_upkeep.h"
#include "accounts/domain_removal.h"
#include "accounts/form_session.h"
#include "base/format.h"
#include "base/log.h"
#include "base/text_utils.h"
#include "base/xml.h"
#include "interfaces/soap/soap_operations.h"
#include "store/row_query.h"
#include "store/table.h"
#include "store/table_catalogue.h"

namespace {

bool has_column(const table& t, const str& name) {
    return column_index_bytes(t, str_data(name), str_length(name)) >= 0;
}

// Columns that tie an account to its type, row and domain: a paging
// group's settings never set them.
bool is_account_link(const str& name) {
    for (const char* column : {"alias", "domain", "type", "id"})
        if (str_equals_cstr(name, column)) return true;
    return false;
}

// What a parameter's log line may show: nothing of a password or a PIN.
str loggable(const table& t, const str& name, const str& value) {
    bool secret = is_encrypted(t, name) || str_find(name, str("pass")) >= 0 ||
                  str_find(name, str("pin")) >= 0;
    return secret ? str_empty : value;
}

// The lowest dial plan of the domain with exactly that name; 0 when none.
int find_dial_plan(int domain, const str& name) {
    for (int32_t plan : select_rows(dial_plan, str("domain"), str_from_int(domain)))
        if (str_equals(get(dial_plan, plan, "name"), name)) return plan;
    return 0;
}

bool dial_plan_has_pattern(int plan, const str& pattern) {
    if (plan == 0) return false;
    for (int32_t entry : select_rows(dial_plan_entry, str("id"), str_from_int(plan)))
        if (str_equals(get(dial_plan_entry, entry, "pattern"), pattern)) return true;
    return false;
}

// One entry of the plan from the merged children of the request's "Entry"
// elements. The "id" child is not taken: it would move the entry to
// another plan.
void add_dial_plan_entry(int plan, int domain, const str_map& entry) {
    int32_t row = new_row(dial_plan_entry, true);
    set_cell(dial_plan_entry, row, "id", str_from_int(plan), true, true);
    for (const auto& [name, value] : entry) {
        if (!has_column(dial_plan_entry, name) || str_equals_cstr(name, "id")) {
            soap_refuse(str_format("Unknown parameter %s", name));
            continue;
        }
        str stored = value;
        if (str_equals_cstr(name, "trunk")) {
            int32_t trunk =
                find_row(trunks, str("domain"), str_from_int(domain), str("name"), value);
            if (trunk != 0) {
                stored = str_from_int(trunk);
            } else if (!str_equals_cstr(value, "-") && !str_equals_cstr(value, "+") &&
                       !str_equals_cstr(value, "*")) {
                soap_refuse(str_format(
                    "Could not find the trunk %s. Dialplan will not be setup right", value));
                continue;
            }
        }
        set_cell(dial_plan_entry, row, name, stored, true, true);
    }
}

// The domain of an administration request that the session may act in;
// 0 after "Wrong domain %s".
int admin_domain(const soap_session& s, const str& name) {
    int domain = soap_find_domain(name);
    if (domain != 0 && !soap_may_access_domain(s, domain)) {
        soap_refuse(str_format("Wrong domain %s", name));
        return 0;
    }
    return domain;
}

}  // namespace

str soap_create_paging(soap_session& s, const str& content) {
    str_map parameters = soap_read_fields(content);
    str names = soap_field(parameters, "name");
    str domain_name = soap_field(parameters, "domain");
    parameters.erase(str("name"));
    parameters.erase(str("domain"));
    if (log_enabled(LOG_SOAP, 9))
        for (const auto& [name, value] : parameters)
            log_format(LOG_SOAP, 9, "Other parameter %s, %s", name, loggable(users, name, value));
    if (str_is_empty(names) || str_is_empty(domain_name)) {
        soap_refuse_invalid();
        return soap_answer("CreatePagingResponse", str("<Index>0</Index>"));
    }
    int domain = admin_domain(s, domain_name);
    if (domain == 0) return soap_answer("CreatePagingResponse", str("<Index>0</Index>"));

    form_session creation;
    creation.level = 0;
    set_session_variable(creation, "domain", str_from_int(domain));
    set_session_variable(creation, "ip", str("soap"));
    int account = create_user(creation, split_to_list(names, ' '), str("hoots"));
    if (account == 0) {
        soap_refuse(str_format("Paging already exists %s", names));
        return soap_answer("CreatePagingResponse", str("<Index>0</Index>"));
    }
    int32_t settings = new_row(hoots, false);
    set_cell(users, account, "id", str_from_int(settings), true, true);
    for (const auto& [name, value] : parameters) {
        if (has_column(users, name) && !is_account_link(name))
            set_cell(users, account, name, value, true, true);
        else if (has_column(hoots, name))
            set_cell(hoots, settings, name, value, true, true);
        else
            soap_refuse(str_format("Unknown parameter %s", name));
    }
    return soap_answer("CreatePagingResponse", str_format("<Index>%d</Index>", account));
}

str soap_delete_paging(soap_session& s, const str& content) {
    // Reading stops once both elements have been seen.
    str name, domain_name, rest = content;
    bool has_name = false, has_domain = false;
    while (!(has_name && has_domain) && !str_is_empty(str_trim_left(rest, str_whitespace))) {
        rest = str_trim_left(rest, str_whitespace);
        xml_node node(xml_take_element(rest), 1);
        str element = xml_node_name(node);
        int colon = str_find(element, str(":"));
        str local = str_lower(colon < 0 ? element : str_from(element, colon + 1));
        if (str_equals_cstr(local, "name")) {
            name = xml_unescape(xml_content(node));
            has_name = true;
        } else if (str_equals_cstr(local, "domain")) {
            domain_name = xml_unescape(xml_content(node));
            has_domain = true;
        }
    }
    if (!has_name || !has_domain) {
        soap_refuse_invalid();
        return soap_answer_ok("DeletePagingResponse", false);
    }
    int domain = find_domain_exact(str_lower(domain_name));
    int account = soap_may_access_domain(s, domain) ? find_account(domain, name) : 0;
    if (account == 0 || !is_hoot(account)) {
        if (log_enabled(LOG_SOAP, 5))
            log_add_message(LOG_SOAP, 5, 0, str("User does not exist"), name);
        return soap_answer_ok("DeletePagingResponse", false);
    }
    delete_account(account);
    return soap_answer_ok("DeletePagingResponse", true);
}

str soap_create_dialplan(soap_session& s, const str& content) {
    str_map fields = soap_read_fields(content);
    str name = soap_field(fields, "name");
    str domain_name = soap_field(fields, "domain");
    // Several "Entry" elements merge into one entry, the later child winning.
    str_map entry;
    for (const str& raw : soap_read_all(content, "entry"))
        for (const auto& [child, value] : soap_read_fields(raw))
            entry[child] = value;
    if (log_enabled(LOG_SOAP, 9))
        for (const auto& [child, value] : entry)
            log_format(LOG_SOAP, 9, "Other parameter %s, %s", child, value);
    if (str_is_empty(name) || str_is_empty(domain_name)) {
        soap_refuse_invalid();
        return soap_answer("CreateDialplanResponse", str("<Index>0</Index>"));
    }
    int domain = admin_domain(s, domain_name);
    if (domain == 0) return soap_answer("CreateDialplanResponse", str("<Index>0</Index>"));

    int plan = find_dial_plan(domain, name);
    if (plan != 0) {
        if (!entry.empty()) {
            str pattern = soap_field(entry, "pattern");
            if (dial_plan_has_pattern(plan, pattern))
                soap_refuse(str_format("dialplan pattern already exists %s", pattern));
            else
                add_dial_plan_entry(plan, domain, entry);
        }
        return soap_answer("CreateDialplanResponse", str("<Index>0</Index>"));
    }
    plan = new_row(dial_plan, true);
    set_cell(dial_plan, plan, "name", name, true, true);
    set_cell(dial_plan, plan, "domain", str_from_int(domain), true, true);
    if (!entry.empty()) add_dial_plan_entry(plan, domain, entry);
    return soap_answer("CreateDialplanResponse", str_format("<Index>%d</Index>", plan));
}

str soap_delete_dialplan(soap_session& s, const str& content) {
    str_map fields = soap_read_fields(content);
    str name = soap_field(fields, "name");
    str domain_name = soap_field(fields, "domain");
    if (str_is_empty(name) || str_is_empty(domain_name)) {
        soap_refuse_invalid();
        return soap_answer_ok("DeleteDialplanResponse", false);
    }
    int domain = admin_domain(s, domain_name);
    if (domain == 0) return soap_answer_ok("DeleteDialplanResponse", false);
    str answer;
    for (int32_t plan : select_rows(dial_plan, str("domain"), str_from_int(domain))) {
        if (!str_equals(get(dial_plan, plan, "name"), name)) continue;
        delete_dial_plan(plan);
        str_append(answer, soap_ok(true));
    }
    if (str_is_empty(answer)) {
        soap_refuse(str_format("dialplan(%s) does not exists", name));
        answer = soap_ok(false);
    }
    return soap_answer("DeleteDialplanResponse", answer);
}
