// What the SOAP administration operations share: reading an operation's
// content, writing its answer, refusals and domain names.
#include "accounts/account_lookup.h"
#include "base/format.h"
#include "base/log.h"
#include "base/xml.h"
#include "interfaces/cti/csta_messages.h"
#include "interfaces/soap/soap_admin.h"
#include "link/common/envelope.h"

// The SOAP operations read their content by the same rule as the CSTA
// requests: one top-level element at a time, local name lower-cased.
bool soap_next_element(str& rest, str& name, str& content) {
    return csta_next_child(rest, name, content);
}

bool soap_may_access_domain(const soap_session& s, int domain) {
    if (domain == 0) return false;
    if (s.level <= 1) return true;
    if (s.level != 2) return false;
    auto found = s.variables.find(str("domain"));
    return found != s.variables.end() && str_to_int(found->second) == domain;
}

int soap_session_account(const soap_session& s) {
    if (s.level != 3) return 0;
    auto found = s.variables.find(str("user"));
    return found == s.variables.end() ? 0 : str_to_int(found->second);
}

str_map soap_read_raw_fields(const str& content) {
    str_map fields;
    str rest = content, name, value;
    while (soap_next_element(rest, name, value)) fields[name] = value;
    return fields;
}

str_map soap_read_fields(const str& content) {
    str_map fields = soap_read_raw_fields(content);
    for (auto& field : fields) field.second = xml_unescape(field.second);
    return fields;
}

str soap_field(const str_map& fields, const char* name) {
    auto found = fields.find(str(name));
    return found == fields.end() ? str() : found->second;
}

std::vector<str> soap_read_all(const str& content, const char* name) {
    std::vector<str> all;
    str rest = content, child, value;
    while (soap_next_element(rest, child, value))
        if (str_equals_cstr(child, name)) all.push_back(value);
    return all;
}

str soap_answer(const char* name, const str& children) {
    return soap_envelope(str_format("<sns:%S>%s</sns:%S>", name, children, name));
}

str soap_ok(bool ok) {
    return str(ok ? "<Ok>true</Ok>" : "<Ok>false</Ok>");
}

str soap_answer_ok(const char* name, bool ok) {
    return soap_answer(name, soap_ok(ok));
}

void soap_refuse(const str& text) {
    if (log_enabled(LOG_SOAP, 5)) log_add_message(LOG_SOAP, 5, 0, text, str());
}

void soap_refuse_invalid() {
    soap_refuse(str("Invalid SOAP message"));
}

int soap_find_domain(const str& name) {
    int domain = str_is_empty(name) ? 0 : find_domain_exact(str_lower(name));
    if (domain == 0) soap_refuse(str_format("Wrong domain %s", name));
    return domain;
}
