// The last step of a page or file request: the file through the loader, pages
// through the template processor, other files raw with Last-Modified and
// conditional GET; and the decoder of query and form texts. Caller holds
// ctrl_run_mutex.
#pragma once

#include "base/str.h"
#include "web/pages/web_files.h"
#include "web/server/http_connection.h"

void serve_file(http_connection& c, const str& path, const str& if_modified_since, int domain_id,
                int account_id);
// A 304 answer when the request's If-None-Match names the file's entity tag,
// or, without that header, when the file's modification text equals the
// request's If-Modified-Since in its first five blank-separated fields;
// false (nothing sent) otherwise (RFC 9110 section 13.2.2).
bool answer_not_modified(http_connection& c, const str& modified, const str& etag,
                         const str& if_modified_since);
// The entity tag of a file as the loader gave it: a digest of the content
// for a built-in file (their modification text is one for all), else of
// its modification text and length. Empty without a modification text.
str entity_tag(const str& name, const str& content, const str& modified, int64_t size);
// Files from this size on are sent from the open file, not read whole.
const int64_t web_stream_threshold = 65536;
// What find_web_file is asked to leave open for a raw file of the request:
// every disk file when the request is conditional (a 304 then reads
// nothing), else the large ones.
int64_t web_file_opening(const http_connection& c);
// A file found by the loader, sent raw: 304 when the request has it already,
// else with its type, modification text and entity tag (from the open file
// when the loader left it open).
void send_web_file(http_connection& c, const str& name, const web_file& f,
                   const str& if_modified_since);
// The content type of a web file: text files and scripts in UTF-8.
str web_file_type(const str& content_type);
// The login page with its message that the login was refused shown.
void serve_refused_login_page(http_connection& c);
bool is_mobile_user_agent(const str& user_agent);
void parse_form_arguments(const str& text, str_map& arguments);
void add_form_argument(str_map& arguments, const str& name, const str& value);
str account_id_in_domain(const str& domain_id, const str& account_id);
