// Session variables and the domain test of the account operations.
#include "accounts/form_session.h"

bool may_access_domain(const form_session& s, int domain_id) {
    if (s.level <= 1) return true;
    return s.level <= 3 && domain_id != 0 && s.login_domain == domain_id;
}

str session_variable(const form_session& s, const char* name) {
    auto it = s.variables.find(str(name));
    return it == s.variables.end() ? str_empty : it->second;
}

void set_session_variable(form_session& s, const char* name, const str& value) {
    s.variables[str(name)] = value;
}

void remove_session_variable(form_session& s, const char* name) {
    s.variables.erase(str(name));
}
