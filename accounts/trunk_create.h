// The small steps of creating a trunk: its URN UUID, the default dial plan
// of a domain's first trunk, and copying a form field into a trunk cell.
// Caller holds ctrl_run_mutex.
#pragma once

#include "accounts/form_session.h"
#include "base/str.h"

// "urn:uuid:" and a random version-4 UUID.
str make_urn_uuid();
// A domain without any dial plan gets "Default", sending every number to the
// trunk, as its default dial plan.
void ensure_default_dial_plan(int domain_id, int trunk_id);
// Sets the cell from the field when the form has it (an empty field empties
// the cell), else from a non-empty default; never writes the row.
void set_trunk_cell_from_form(int trunk_id, const str& column, const str_map& fields,
                              const str& field, const str& fallback);
