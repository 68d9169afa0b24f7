// The address black and white list (accesslist) as JSON for page scripts
// and as table rows with delete links. Caller holds ctrl_run_mutex.
#pragma once

#include "base/str.h"

str access_list_json();
str access_list_html(const str& page, const str& language);
