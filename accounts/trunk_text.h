// A trunk's settings as text: a header line and one "Key: value" line per
// setting, for the administrator to copy, edit and paste back.
#pragma once

#include "accounts/form_session.h"
#include "base/str.h"

// Empty when the trunk does not exist. The registration password is always
// masked; a line break inside a value is written as a blank, so that no
// value can start a line of its own.
str export_trunk_text(int trunk_id);
// Applies the text to a trunk of the session's domain, all lines at once:
// a renaming line is checked as the trunk form checks names, and a refused
// text changes nothing. Returns whether the text was applied.
bool import_trunk_text(int trunk_id, const str& text, form_session& session);
