// The conference lists of the web pages: a moderator's scheduled
// conferences (long-expired ones are deleted on the way) and the select
// list of a domain's scheduled rooms. Callers hold ctrl_run_mutex.
#pragma once

#include <cstdint>

#include "base/str.h"

// The rows of every schedule the account moderates, oldest start first,
// for the page named by the request's filename (up to its "?", without a
// leading "/"). now is seconds since the epoch.
str conference_list_html(const str& page_filename, const str& moderator, uint32_t now);
// A select element named and identified by select_name with the scheduled
// rooms of the account's domain; none_text labels the one option of a
// domain without them.
str conference_select_html(int account_id, const str& select_name, const str& none_text);
