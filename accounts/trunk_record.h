// The trunk record: the trunk form's create and update, the form's fields
// from a row, SetupTrunk and DeleteTrunk towards the server half, the
// start-up pass and the row list of the trunk pages. Caller holds
// ctrl_run_mutex, except for init_trunks, which takes it.
#pragma once

#include <set>

#include "accounts/form_session.h"
#include "base/str.h"

// Creates a trunk when the field "trunk" is empty, else updates that trunk,
// which must belong to the session's domain. Reports through the session
// variables "dom_name" with "tname", and "dom_exists" with "name"; a new
// trunk's id goes into the field "trunk", which a refused update empties.
void add_trunk(form_session& session, str_map& fields);
// Copies the trunk into the session variables of the form, when it belongs
// to the session's domain.
void load_trunk_form(form_session& session, const str& trunk_id);
void setup_trunk(int trunk_id);
// The change callback of the trunks table: SetupTrunk for a written row,
// DeleteTrunk for a row that is gone.
void trunk_changed(const str& table_name, int32_t trunk_id);
void init_trunks();
// One "<tr>...</tr>" per trunk of the domain, ordered by name; "$1" in the
// template is the id, "$2" the name, "$$" a dollar sign.
str trunk_rows(const str& domain_text, const str& row_template);
str domain_alias_names(int domain_id);
// The domain's own and the global trunks that are not disabled.
void select_domain_trunks(int domain_id, std::set<int>& out);
