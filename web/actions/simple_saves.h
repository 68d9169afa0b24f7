// A few form actions run for the REST interface with the domain and account
// of its path instead of the form post's session. Caller holds
// ctrl_run_mutex; the caller has checked the rights and answers itself.
#pragma once

#include "base/str.h"
#include "web/server/http_connection.h"

void save_form_data(http_connection& c, str_map& args, const str& domain_text,
                    const str& account_text);
