// Registration count and domain operations over SOAP. Domains are created
// and removed by the account model, which also hands the domain list to the
// server half.
#include "accounts/account_lookup.h"
#include "accounts/domain_create.h"
#include "accounts/domain_removal.h"
#include "base/format.h"
#include "base/log.h"
#include "base/text_utils.h"
#include "interfaces/soap/soap_account_fields.h"
#include "interfaces/soap/soap_operations.h"
#include "store/row_query.h"
#include "store/table.h"
#include "store/table_catalogue.h"

namespace {

str index_answer(const char* name, int id) {
    return soap_answer(name, str_format("<Index>%d</Index>", id));
}

// The REGISTER bindings of the request's account, domain or whole system;
// false when a named domain or account is not known.
bool count_bindings(const str& user, const str& domain_name, int& n) {
    if (str_is_empty(domain_name)) {
        n = count(registrations, str("event"), str());
        return true;
    }
    int domain_id = find_domain_exact(domain_name);
    if (domain_id == 0) return false;
    if (str_is_empty(user)) {
        n = count(registrations, str("domain"), str_from_int(domain_id), str("event"), str());
        return true;
    }
    int account = find_account(domain_id, user);
    if (account == 0) return false;
    n = count(registrations, str("fuser"), str_from_int(account), str("event"), str());
    return true;
}

}  // namespace

// The bare answer element, not wrapped in an envelope: the callers of this
// operation read it so.
str soap_count_registrations(soap_session&, const str& content) {
    str_map fields = soap_read_fields(content);
    int n = 0;
    str result;
    if (count_bindings(soap_field(fields, "user"), soap_field(fields, "domain"), n))
        result = str_format("<Result>%d</Result>", n);
    return str_format("<sns:CountRegistrationsResponse>%s</sns:CountRegistrationsResponse>",
                      result);
}

str soap_create_domain(soap_session&, const str& content) {
    str_map fields = soap_read_fields(content);
    str name = soap_field(fields, "name");
    for (const auto& [column, value] : fields)
        if (!str_equals_cstr(column, "name") && !str_equals_cstr(column, "alias"))
            log_other_parameter(domains, nullptr, column, value);
    if (str_is_empty(name)) {
        soap_refuse_invalid();
        return index_answer("CreateDomainResponse", 0);
    }
    str_list names = split_to_list(soap_field(fields, "alias"), ' ');
    names.push_front(name);
    str result = create_domain(names);
    if (!str_equals_cstr(result, "ok")) {
        soap_refuse(str_format("domain %s creation failed", name));
        return index_answer("CreateDomainResponse", 0);
    }
    int domain_id = find_domain_exact(name);
    for (const auto& [column, value] : fields) {
        if (str_equals_cstr(column, "name") || str_equals_cstr(column, "alias")) continue;
        if (column_index(domains, column) != -1)
            set_cell(domains, domain_id, column, value, true, true);
        else
            soap_refuse(str_format("Unknown parameter %s", column));
    }
    return index_answer("CreateDomainResponse", domain_id);
}

str soap_delete_domain(soap_session&, const str& content) {
    str_map fields = soap_read_fields(content);
    str name = soap_field(fields, "name");
    if (str_is_empty(name)) {
        soap_refuse_invalid();
        return index_answer("DeleteDomainResponse", 0);
    }
    // The name exactly as stored: no lower-casing, no fall-back domain.
    int32_t alias = find_row(domain_alias, str("name"), name);
    int domain_id = alias == 0 ? 0 : str_to_int(get(domain_alias, alias, "domain"));
    if (domain_id == 0) return index_answer("DeleteDomainResponse", 0);
    if (str_equals_cstr(soap_field(fields, "alias"), "true")) {
        delete_domain_alias(alias);
    } else {
        for (int32_t row : select_rows(domain_alias, str("domain"), str_from_int(domain_id)))
            delete_domain_alias(row);
    }
    return index_answer("DeleteDomainResponse", domain_id);
}
