// The multipart/form-data parser of form posts: every part's value stored
// under its field name, uploaded files byte for byte.
#pragma once

#include "base/str.h"
#include "web/server/http_connection.h"

// Adds the parts of the body to the arguments; false (nothing added) when
// the closing delimiter is missing. Text fields lose blanks and tabs at both
// ends; parts with a file name keep every byte. Names ending in "[]" collect
// their values, blank-separated.
bool parse_multipart_body(const str& body, const str& boundary, str_map& arguments);
// The boundary parameter of a Content-Type value, trimmed and unquoted.
str multipart_boundary(const str& content_type);
// Parses into the connection's request_arguments and hands the post to the
// form handler; a body without its end gets "400 Bad Request".
void parse_multipart(http_connection& c, const str& path, const str& body, const str& boundary);
