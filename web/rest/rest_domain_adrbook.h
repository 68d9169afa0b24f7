// A domain's shared address book: the search of its page, one entry saved
// as the form saves it, and one entry column by column. Caller holds
// ctrl_run_mutex.
#pragma once

#include "base/str.h"

struct http_connection;

void rest_domain_adrbook(http_connection& c, int domain_id, const str& method, const str& body);
void rest_domain_edit_adrbook(http_connection& c, int domain_id, const str& method,
                              const str& body, const str& id);
