// Table cells and language tests that page templates name for a session.
// Caller holds ctrl_run_mutex.
#pragma once

#include "base/str.h"

struct http_connection;
struct http_session;

// The cell named "table:column[:variable]": with a variable, the row it
// names; without, the account's own row of its type table. Enciphered
// columns and missing rows give the empty text.
str get_session_cell(const http_session& s, const str& cell_spec);
// Whether the connection's session language is the code ("en" without one).
bool language_matches(http_connection& c, const str& code);
