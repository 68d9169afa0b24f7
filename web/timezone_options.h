// The time-zone choice lists of the web pages and the REST interface, each
// zone with its local time now.
#pragma once

#include "base/str.h"

struct http_session;

// A select element of all zones, in the order of the zone file. The field
// name is a system setting or a session cell "table:column[:variable]".
str get_timezone_options(const http_session& session, const str& field_name, const str& empty_label,
                         const str& language);
// The same choices as comma-separated JSON objects, without brackets.
str get_json_timezone_options(const http_session& session, const str& field_name,
                              const str& empty_label, const str& language);
