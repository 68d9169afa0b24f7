// "ajax.htm": the small questions the pages ask while the user types or
// watches a queue. Parameters come from the raw query with their names as
// sent; each action runs its handler through web_route_hooks. Caller holds
// ctrl_run_mutex.
#pragma once

#include "base/str.h"
#include "web/server/http_connection.h"

// The query parameters of a request path: names case kept and not decoded,
// values decoded as form values; a later item replaces an earlier one.
str_map ajax_parameters(const str& url);
// The operation of a CSTA body: the local name of its root element, or of
// the first element inside a SOAP Body.
str csta_operation(const str& body);
// Answers the request of a connection that has a session: 200 with the
// handler's text, or 404 when the action is unknown or cannot run.
void handle_ajax_request(http_connection& c, const str& path, const str& body);
