// The accounts of a domain as one JSON document, with the live state of
// extensions and of service flags, for the account list pages and REST.
// Caller holds ctrl_run_mutex.
#pragma once

#include "base/str.h"

// An empty type lists every account of the domain.
str get_domain_accounts_json(int domain_id, const str& type);
