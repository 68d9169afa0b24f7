// The selection lists of the account pages (languages, time zones, music on
// hold, locations, ring melodies, service flags, conference rooms), the data
// lists beside them (address book, personal locations, synced contacts,
// scheduled conferences, the user name) and three list actions. Caller
// holds ctrl_run_mutex.
#pragma once

#include "base/str.h"

struct http_connection;

void rest_account_list(http_connection& c, int domain_id, int account_id, const str& method,
                       const str& body, const str& list_args);
