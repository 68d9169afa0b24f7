// Permission words of the page templates: session levels, system settings
// and fixed platform and feature words. Caller holds ctrl_run_mutex.
#pragma once

#include "base/str.h"

struct http_connection;

// The second word of the tag does not change the result.
bool check_allow(http_connection& c, const str& word, const str& second_word);
