// The template processor of the pages: the page as it is, for now.
#include "web/pages/templates.h"

#include "web/server/http_connection.h"

void expand_template(http_connection& c, const str& content, const str&) {
    c.response_parts.push_back(content);
}
