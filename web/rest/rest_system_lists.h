// System-wide lists and actions of the system administrator: call records,
// all trunks, the software update, the system's page templates, the domains
// (list, export, import, creation, removal) and a summary per domain.
// Caller holds ctrl_run_mutex.
#pragma once

#include "base/str.h"

struct http_connection;

void rest_system_cdr(http_connection& c, const str& method, const str& body, const str& segment);
void rest_system_trunks(http_connection& c, const str& method, const str& body);
void rest_system_swupdate(http_connection& c, const str& method, const str& body);
void rest_system_webtempl(http_connection& c, const str& method, const str& body,
                          const str& name);
void rest_system_domains(http_connection& c, const str& method, const str& body,
                         const str& names);
void rest_system_domaininfo(http_connection& c, const str& method, const str& body);

// The page of call records from position first up to (not including) end,
// newest first, as a JSON array; "count" gives the number of rows.
str cdr_page(const str& segment);
