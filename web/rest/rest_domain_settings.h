// A domain's settings column by column: its service-flag accounts, its
// domains row, and one account joined from its users, typed and alias rows.
// The action-URL settings are a part of the domains row, listed as the
// settings page shows them. Caller holds ctrl_run_mutex.
#pragma once

#include "base/str.h"

struct http_connection;

void rest_domain_srvflags(http_connection& c, int domain_id, const str& method, const str& body);
void rest_domain_settings(http_connection& c, int domain_id, const str& method, const str& body);
void rest_domain_user_settings(http_connection& c, int domain_id, const str& method,
                               const str& body, const str& user);
void rest_domain_actionurl_settings(http_connection& c, int domain_id, const str& method,
                                    const str& body);
