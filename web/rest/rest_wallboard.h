// The wallboards of agent groups: the groups an extension may watch, and the
// statistics of the groups it names or of one group for its domain's
// administrators. Caller holds ctrl_run_mutex.
#pragma once

#include "base/str.h"

struct http_connection;

void rest_user_wallboard(http_connection& c, int account_id, const str& method, const str& names,
                         const str& body);
void rest_acd_wallboard(http_connection& c, int acd_id, const str& method);

