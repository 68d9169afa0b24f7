// A domain's accounts: counts, the account list documents, the two system
// settings its pages read, the actions on ticked rows and account creation.
// Caller holds ctrl_run_mutex.
#pragma once

#include "base/str.h"

struct http_connection;

void rest_domain_status(http_connection& c, int domain_id, const str& method, const str& body,
                        const str& what);
void rest_domain_userlist(http_connection& c, int domain_id, const str& method, const str& body,
                          const str& type);
void rest_domain_system_setting(http_connection& c, int domain_id, const str& method,
                                const str& body, const str& name);
void rest_domain_action(http_connection& c, int domain_id, const str& method, const str& body);
void rest_domain_addacc(http_connection& c, int domain_id, const str& method, const str& body);
void rest_domain_users(http_connection& c, int domain_id, const str& method, const str& body);
