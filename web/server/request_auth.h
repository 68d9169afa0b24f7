// Authentication of a request by TLS client certificate or Basic
// credentials, the HTTP date of the answers, and the hold of a connection's
// output (after refused logins and before redirects).
#pragma once

#include "base/str.h"

struct http_connection;

// The seconds a refused login holds the answer.
const int refused_login_hold = 5;

str http_date(const http_connection& c);
str http_date_of(uint32_t seconds);
// Holds the connection's output for n seconds (n < 1: nothing); a later call
// replaces the due time.
void slowdown(http_connection& c, int seconds);
void slowdown_expired(int connection_number);

// Whether the request belongs to an account: a client certificate naming a
// MAC of the macs table, Basic credentials of a MAC, or of an extension with
// its web password. With provisioning set the domain's provisioning password
// also opens an account (phones fetching their files); pages never pass it.
bool authenticate_request(http_connection& c, const str& head, const str& credentials,
                          int& account_id, int& domain_id, bool& authenticated_by_mac,
                          bool provisioning);
