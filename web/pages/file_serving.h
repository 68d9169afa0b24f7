// The last step of a page or file request: the file through the loader, pages
// through the template processor, other files raw with Last-Modified and
// conditional GET; and the decoder of query and form texts. Caller holds
// ctrl_run_mutex.
#pragma once

#include "base/str.h"
#include "web/server/http_connection.h"

void serve_file(http_connection& c, const str& path, const str& if_modified_since, int domain_id,
                int account_id);
// A 304 answer when the file's modification text equals the request's
// If-Modified-Since in its first five blank-separated fields; false (nothing
// sent) otherwise.
bool answer_not_modified(http_connection& c, const str& modified, const str& if_modified_since);
bool is_mobile_user_agent(const str& user_agent);
void parse_form_arguments(const str& text, str_map& arguments);
void add_form_argument(str_map& arguments, const str& name, const str& value);
str account_id_in_domain(const str& domain_id, const str& account_id);
