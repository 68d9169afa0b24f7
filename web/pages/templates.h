// The template processor of the pages: literal text, ssi commands,
// translations with session values and the call-list and address-book
// loops. Caller holds ctrl_run_mutex.
#pragma once

#include "base/str.h"

struct http_connection;

// Appends the expanded page to the connection's response_parts; stops as
// soon as a command sets a response_status other than 200.
void expand_template(http_connection& c, const str& content, const str& page_name);
// The body once per row of the loop ("missed", "dialed", "received",
// "adrbook [limit]").
void expand_loop(http_connection& c, const str& loop_text, const str& body, const str& page_name);
// Loads the web file for the session's domain and account and expands it in
// place. Includes nest at most 8 deep; deeper ones write nothing.
void expand_included_file(http_connection& c, const str& name, int domain_id, int account_id);
// Whether the template being expanded (or one that includes it) is a
// domain's or an account's own copy: it then runs no administrator command.
bool template_from_own_copy();
