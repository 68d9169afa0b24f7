// The SOAP administration interface: the dispatcher that runs the Body
// elements of a posted envelope, and what every operation shares (reading
// its content, its answer element, refusals, domain names and rights).
// Everything runs on the control main loop; caller holds ctrl_run_mutex.
#pragma once

#include <map>
#include <vector>

#include "base/str.h"

typedef std::map<str, str, str_less_fn> str_map;

// The rights an operation runs with: those of the web session named by the
// request's cookie, or of a temporary administrator (level 0, no variables).
struct soap_session {
    int level = 0;      // 0 administrator, 1 admin, 2 domain, 3 user, 4 login
    int admin_row = 0;  // the admins row of a level-1 session
    str_map variables;  // the web session's variables ("domain", "user", "lang", ...)
};

// Runs the Body elements of the envelope in document order (when `allowed` is
// not empty only those of that local name, in any case) and fills the reply.
// The reply starts as 200, an empty reason and an empty text.
void soap_admin_request(soap_session& s, const str& request, int& status, str& reason, str& reply,
                        const str& allowed);

// Whether the session may act in the domain: levels 0 and 1 in every domain,
// level 2 in its own ("domain" variable); never in domain 0.
bool soap_may_access_domain(const soap_session& s, int domain);
// The account of a user session ("user" variable), 0 for any other.
int soap_session_account(const soap_session& s);

// The next top-level element of rest, which it leaves behind: its local name
// lower-cased and its raw content; false when none is left. Text between
// elements and comments are skipped.
bool soap_next_element(str& rest, str& name, str& content);

// An operation's content taken apart into its top-level child elements:
// local name lower-cased -> value. soap_read_fields resolves the XML escapes,
// soap_read_raw_fields keeps the raw content (for nested elements). A later
// element of the same name wins; text between elements is skipped.
str_map soap_read_fields(const str& content);
str_map soap_read_raw_fields(const str& content);
// The value of a field read above; empty when absent.
str soap_field(const str_map& fields, const char* name);
// The children of every element of that local name, in document order (for
// operations that repeat an element, e.g. several "Alias").
std::vector<str> soap_read_all(const str& content, const char* name);

// The reply envelope around "<sns:NAME>" children "</sns:NAME>".
str soap_answer(const char* name, const str& children);
// "<Ok>true</Ok>" or "<Ok>false</Ok>".
str soap_ok(bool ok);
// The reply envelope of `name` with only the Ok element.
str soap_answer_ok(const char* name, bool ok);

// Logs a refusal in the SOAP category, system log, at level 5 (only when
// that level is enabled): "Invalid SOAP message" and the per-operation texts.
void soap_refuse(const str& text);
void soap_refuse_invalid();
// The domain of that name (an alias, lower-cased, no fall-back to
// "localhost"); 0 after logging "Wrong domain %s" when it is none.
int soap_find_domain(const str& name);
