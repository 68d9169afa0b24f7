// Data rows of the administration pages: a domain's administrators as JSON,
// the certificate table, the emergency locations and the conference-room
// select. Every stored text is escaped for where it lands. Caller holds
// ctrl_run_mutex.
#pragma once

#include "base/str.h"

// "[ " the administrators {"name", "email", "phone"} in row order " ]";
// domain 0 lists those of no domain. The password never leaves the table.
str format_admins_json(int domain_id);
// One row per certificate, with a delete link to the page and a link to
// the certificate itself.
str format_certificate_rows(const str& row_class, const str& page);
// The locations of the account (when not 0), else of the domain, ordered
// by name and then the row id as text.
str format_location_rows(int account_id, int domain_id);
// The conference rooms of the account's domain as a select whose first
// option, with an empty value, carries the label.
str conference_room_select(int account_id, const str& select_name, const str& label);
