// Logins carried by a request (Basic, URL), the login form with its four
// kinds of login, logout, the files served before login, and the back half
// of the dispatcher that ends in the method routes. Caller holds
// ctrl_run_mutex.
#pragma once

#include "base/str.h"

struct http_connection;
struct request_facts;

// Columns of an extension that a Basic login's "name" and "value" may set:
// call features only.
bool is_basic_settable_column(const str& column);

// Each returns true when it answered the request.
bool basic_login(http_connection& c, const request_facts& r);
bool url_login(http_connection& c, const request_facts& r);
// The routes of a connection without a session: a posted login form, the
// login-free files, else the redirect to the start page.
void serve_without_session(http_connection& c, const request_facts& r);
// The login form tried against the four kinds of login; a success gets a new
// session and the redirect to its start page.
void login_attempt(http_connection& c, const request_facts& r);
// Ends the connection's session (the path "welcome.htm" with a session).
void logout(http_connection& c);
bool is_login_free(const str& path);

// Rows after the front half's routes (Basic and URL logins, login, resources,
// downloads, charts, posts and pages).
void dispatch_back_half(http_connection& c, request_facts& r, const str& request);
