// The four checks of the REST resources and the domain administrators'
// rights. Each takes the caller from the request's Basic credentials when
// the request carries an Authorization header (the header alone decides),
// else from the session bound to the connection. They report a boolean and
// send nothing. Caller holds ctrl_run_mutex.
#pragma once

#include "base/str.h"
#include "web/server/web_sessions.h"

struct http_connection;

// Any system administrator: the built-in one or an admins row without domain.
bool rest_system_auth(http_connection& c);
// The built-in administrator only.
bool rest_superadmin_auth(http_connection& c);
// Whoever may administer the domain.
bool rest_domain_auth(http_connection& c, int domain_id);
// Whoever may act for the account: its domain's administrators, or the
// extension itself.
bool rest_account_auth(http_connection& c, int account_id);
// After rest_domain_auth: a system administrator, or a setting
// (trunk_dom_admin, dp_dom_admin, ac_dom_admin) that is not "false".
bool rest_domain_right(http_connection& c, const char* setting);

// Basic credentials: the second word of the header value, Base64; the user
// up to the first colon (leading colons skipped), the password after the
// run of colons that follows it. False without a header.
bool rest_credentials(const http_connection& c, str& user, str& password);
// Whether the request's Basic credentials name anybody: the built-in
// administrator, an administrator row or an extension with its web password.
bool rest_credentials_known(const http_connection& c);

// The caller as the account and trunk forms see it, for a domain resource
// that passed rest_domain_auth: the bound session (without Basic
// credentials), the level of the caller's check, "domain" set to the
// domain, the client address and, over Basic, the login name.
http_session rest_caller_session(http_connection& c, int domain_id);
// Writes the form variables back into the session bound to the connection;
// nothing without one.
void rest_keep_session_variables(http_connection& c, const http_session& s);
