// What the account operations read of a web session and write back to it:
// the login level, the domain of a domain administrator and the session
// variables through which forms report their results.
#pragma once

#include <map>

#include "base/str.h"

typedef std::map<str, str, str_less_fn> str_map;

struct form_session {
    int level = 4;         // 0 and 1 system administrators, 2 domain administrator, 3 user, 4 none
    int login_domain = 0;  // the domain a domain administrator or user belongs to
    str_map variables;
};

// A system administrator reaches every domain; anyone else only the domain of
// the login.
bool may_access_domain(const form_session& s, int domain_id);
str session_variable(const form_session& s, const char* name);
void set_session_variable(form_session& s, const char* name, const str& value);
void remove_session_variable(form_session& s, const char* name);
