// A domain's trunks and dial plans: the trunk list and form, one trunk
// column by column, the dial plans the domain may choose, and one dial plan
// with its entries. Rows are served and changed only in their domain.
// Caller holds ctrl_run_mutex.
#pragma once

#include "base/str.h"

struct http_connection;

void rest_domain_trunks(http_connection& c, int domain_id, const str& method, const str& body);
void rest_domain_edit_trunk(http_connection& c, int domain_id, const str& method, const str& body,
                            const str& id);
void rest_domain_dialplans(http_connection& c, int domain_id, const str& method, const str& body);
void rest_domain_edit_dialplan(http_connection& c, int domain_id, const str& method,
                               const str& body, const str& id);
