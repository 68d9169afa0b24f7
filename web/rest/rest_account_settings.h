// One account's own resources: the personal settings page, its names
// (aliases) with their recorded names, and its change log. Caller holds
// ctrl_run_mutex.
#pragma once

#include "base/str.h"

struct http_connection;

void rest_account_user_settings(http_connection& c, int domain_id, int account_id,
                                const str& method, const str& body);
void rest_account_alias(http_connection& c, int account_id, const str& method, const str& body,
                        const str& content_type, const str& id);
void rest_user_log(http_connection& c, int account_id, const str& method);
