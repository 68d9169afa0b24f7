// The phone button profile pages: a domain's profiles as table rows and the
// key editor of one profile, one row per key plus the row of a new key.
// Showing the editor also brings each key's derived columns (`user`, the
// account the key refers to, and `line`) up to date. Caller holds
// ctrl_run_mutex.
#pragma once

#include <vector>

#include "base/str.h"

// The domain's shared profiles with an edit link to the link page and copy
// and delete links to the current page, in name order; profiles without a
// name are left out.
str format_button_profile_rows(int domain_id, const str& current_page, const str& link_page);

// One key type of the editor's select: "value label", the label being the
// rest after the first blank (an optional extra text after the label is
// part of it).
typedef std::vector<str> button_options;

// The keys of the profile in key-number order (numbers as numbers, other
// numbers after them), the new-key row first, then the hidden rows
// "linecount" and "hidenumber". A profile of domain 0 or without a row
// shows only the new-key row.
str format_button_editor_rows(int profile_id, const button_options& options);
// The six input cells of one key (0 for the new one).
str format_button_cells(bool hide, int key, const str& number, const str& type,
                        const str& parameter, const str& label, const str& prefix,
                        const button_options& options);
// Whether the profile is named after a phone whose key numbers are fixed:
// its editor hides the number column and offers no new key.
bool is_fixed_key_model(const str& name);
