// Which table rows a page may read for its session: a system administrator
// any; a domain administrator the rows of the domain; a user the own
// account's rows. Caller holds ctrl_run_mutex.
#pragma once

#include "base/str.h"

struct ssi_call;

// Levels 0 and 1 reach every domain, level 2 only the connection's domain.
bool may_access_domain_of(const ssi_call& call, int domain_id);
// A refusal is logged at level 4 with the page.
bool may_read_row(const ssi_call& call, const str& table_name, int32_t row);
// The row that a cell reference "table:column[:variable]" names.
bool may_read_session_cell(const ssi_call& call, const str& cell_spec);
