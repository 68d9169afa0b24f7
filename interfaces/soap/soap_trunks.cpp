// Trunk operations over SOAP: CreateTrunk makes or changes a trunk of a
// domain from elements named after its columns, DeleteTrunk removes a
// domain's trunks of one name. Storing or removing the row is what hands
// the trunk to the server half (the trunks table's change callback).
#include "accounts/account_lookup.h"
#include "accounts/form_session.h"
#include "accounts/trunk_soap.h"
#include "base/format.h"
#include "base/log.h"
#include "interfaces/soap/soap_operations.h"
#include "store/row_query.h"
#include "store/table.h"
#include "store/table_catalogue.h"

namespace {

// A trunk name as SOAP clients may give it: letters, digits, "-", "." and
// "/" (the web forms also take blanks, "+" and "_").
bool is_soap_trunk_name(const str& name) {
    if (str_is_empty(name)) return false;
    for (int i = 0; i < str_length(name); i++) {
        unsigned char c = str_char_at(name, i);
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  c == '-' || c == '.' || c == '/';
        if (!ok) return false;
    }
    return true;
}

// The domain of a trunk request: an alias of that name the session may act
// in, else 0 after "Wrong domain name (%s)".
int trunk_domain(const soap_session& s, const str& name) {
    int domain = find_domain_exact(str_lower(name));
    if (domain == 0 || !soap_may_access_domain(s, domain)) {
        soap_refuse(str_format("Wrong domain name (%s)", name));
        return 0;
    }
    return domain;
}

}  // namespace

str soap_create_trunk(soap_session& s, const str& content) {
    str_map fields = soap_read_fields(content);
    if (log_enabled(LOG_SOAP, 9))
        for (const auto& [name, value] : fields)
            log_format(LOG_SOAP, 9, "trunk parameter %s, %s", name,
                       str_equals_cstr(name, "reg_pass") ? str_empty : value);
    str name = soap_field(fields, "name");
    str domain_name = soap_field(fields, "domain");
    const char* refused = "<Ok>false</Ok><Index>0</Index>";
    if (str_is_empty(name) || str_is_empty(domain_name)) {
        soap_refuse_invalid();
        return soap_answer("CreateTrunkResponse", str(refused));
    }
    int domain = trunk_domain(s, domain_name);
    if (domain == 0) return soap_answer("CreateTrunkResponse", str(refused));

    form_session scoped;
    scoped.level = 0;
    set_session_variable(scoped, "domain", str_from_int(domain));
    // save_trunk_from_fields changes only a trunk of the session's domain.
    int trunk = is_soap_trunk_name(str_trim(name, str_whitespace))
                    ? save_trunk_from_fields(scoped, fields)
                    : 0;
    if (trunk == 0) soap_refuse(str("There was a problem in creating the trunk"));
    return soap_answer("CreateTrunkResponse", str_format("<Index>%d</Index>", trunk));
}

str soap_delete_trunk(soap_session& s, const str& content) {
    str_map fields = soap_read_fields(content);
    str name = soap_field(fields, "name");
    str domain_name = soap_field(fields, "domain");
    if (str_is_empty(name) || str_is_empty(domain_name)) {
        soap_refuse_invalid();
        return soap_answer_ok("DeleteTrunkResponse", false);
    }
    int domain = trunk_domain(s, domain_name);
    if (domain == 0) return soap_answer_ok("DeleteTrunkResponse", false);

    form_session scoped;
    scoped.level = s.level;
    scoped.variables = s.variables;
    set_session_variable(scoped, "domain", str_from_int(domain));
    bool deleted = false;
    for (int32_t t : select_rows(trunks, str("domain"), str_from_int(domain)))
        if (str_equals(get(trunks, t, "name"), name)) deleted |= delete_trunk(scoped, t);
    if (!deleted)
        soap_refuse(str_format("trunk(%s) does not exists in domain (%s)", name, domain_name));
    return soap_answer_ok("DeleteTrunkResponse", deleted);
}
