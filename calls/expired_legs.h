// Two diagnostic views of the live call tables: the sweep that removes legs
// outliving their call (with a listing in the log and in a file), and the
// HTML rows of every call object and its legs for the administrators'
// pages. Caller holds ctrl_run_mutex.
#pragma once

#include <cstdint>

#include "base/str.h"

// Removes every leg older than its domain's maximum call duration plus ten
// minutes (eight hours when there is no maximum): its listing is logged and
// written to "expired-<leg>.txt", the server half is told to end the dialog,
// and the leg is removed. Runs at the end of every call object; a sweep
// started while one runs returns at once.
void remove_expired_legs();
// The plain-text listing of all of a leg's columns, one "label: value" line
// each.
str format_leg_listing(int32_t leg);
// Every call object with its legs as HTML table rows (no table element);
// every value is escaped. The empty text when there are no call objects.
str list_call_objects_html();
