// The wallboards of agent groups: the groups an extension may watch, and the
// statistics of the groups it names or of one group for its domain's
// administrators. Caller holds ctrl_run_mutex.
#pragma once

#include "base/str.h"

struct http_connection;

void rest_user_wallboard(http_connection& c, int account_id, const str& method, const str& names,
                         const str& body);
void rest_acd_wallboard(http_connection& c, int acd_id, const str& method);

// Whether the account is one of those an account list names: an empty list
// gives the default; "*" everyone; otherwise blank-separated entries, each
// "*", a number range "from-to" (when the user name is a number too; a range
// that does not hold ends the search) or a pattern of the user name.
bool match_account_list(int account_id, const str& list, bool default_answer);
