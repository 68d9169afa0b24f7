// The pages' JSON requests: dictionary entries, recordings and call record
// summaries with paging, and the lists of trunks, domains and music on hold.
// Caller holds ctrl_run_mutex.
#pragma once

#include "base/str.h"
#include "web/server/http_connection.h"

// Status and reason arrive as 200 "Ok" and the answer empty; an unknown
// action answers 404 "Not Found".
void json_action_request(http_connection& c, const str& body, int& status, str& reason,
                         str& answer);
