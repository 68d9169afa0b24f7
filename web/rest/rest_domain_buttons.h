// A domain's phone button lists: the lists a domain (and one of its users)
// may choose, creating and deleting a named list, and the keys of one list
// or of a user's personal list. Caller holds ctrl_run_mutex.
#pragma once

#include "base/str.h"

struct http_connection;

void rest_domain_buttonlists(http_connection& c, int domain_id, const str& method,
                             const str& body, const str& user);
void rest_domain_edit_buttonlist(http_connection& c, int domain_id, const str& method,
                                 const str& body, const str& profile, const str& user);
