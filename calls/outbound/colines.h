// CO-lines: the lines of a trunk with a fixed number of lines, each a
// `colines` row with an account of type "colines" whose user name is the
// line's name. The trunk's line list is a text of blank-separated items,
// each a name with an optional ":" and the line's type ("L1 L2:i"); it is
// rebuilt from the rows, never stored. Caller holds ctrl_run_mutex.
#pragma once

#include <cstdint>

#include "base/str.h"

struct form_session;

// Whether the line belongs to the trunk and no leg occupies it.
bool coline_is_free_on_trunk(int trunk, int32_t coline);

// The trunk's line list and the dialog permission of its first line.
void coline_list_text(int trunk, str& list, str& dialog_permission);

// Brings the trunk's lines in line with the list: kept lines take their
// new type, missing ones are deleted with their accounts, new ones are
// created under the session's rights; every line account gets the
// permission. An empty list removes every line.
void update_colines(int trunk, const str& list, const str& dialog_permission,
                    form_session& session);
