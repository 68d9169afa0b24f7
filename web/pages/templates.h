// The template processor of the pages. Until the page commands exist a page
// is copied unchanged into the response.
#pragma once

#include "base/str.h"

struct http_connection;

// Appends the expanded page to the connection's response_parts; may set its
// response_status.
void expand_template(http_connection& c, const str& content, const str& page_name);
