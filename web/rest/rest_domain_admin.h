// What system administrators manage per domain: the DIDs across domains,
// the billing configuration of a domain or of the system, a domain's names,
// limits and administrators, and a domain administrator's own contact data.
// Caller holds ctrl_run_mutex.
#pragma once

#include "base/str.h"

struct http_connection;

void rest_system_did(http_connection& c, const str& method, const str& body);
void rest_billing(http_connection& c, int domain_id, const str& method, const str& body);
void rest_domain_config(http_connection& c, int domain_id, const str& method, const str& body);
void rest_domain_admin(http_connection& c, int domain_id, const str& method, const str& body);
