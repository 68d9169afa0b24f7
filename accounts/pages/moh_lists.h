// The music-on-hold pages: one source of the mohs table loaded into the
// form's session variables, and the table of sources. Caller holds
// ctrl_run_mutex.
#pragma once

#include "accounts/form_session.h"
#include "base/str.h"

// Sets "moh_id", "moh_name", "moh_type", "moh_file" and "moh_domain": all
// empty for id 0, the id alone for an id without a row. The loader does not
// restrict by domain; the actions that call it do.
void load_moh_form(form_session& session, int moh_id);

// One row per source in name-and-id order, linked to the page with
// "?editmoh=". domain_id -1 lists every source; any other only that
// domain's and those of the whole system (empty domain), which show
// all_label as their domain.
str format_moh_rows(const str& page, int domain_id, const str& all_label);
