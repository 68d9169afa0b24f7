// What the extension, account and domain operations share when they set
// columns named by a request's elements: which columns never take a value
// from outside, which values stay out of logs and the change log, and
// extension addresses resolved without a fall-back domain.
// Caller holds ctrl_run_mutex.
#pragma once

#include "base/str.h"

struct table;

// The columns that hold an account's identity (its type, typed row, primary
// name and domain): only account creation and deletion keep them in step
// with the names and the typed row, so a request never sets them.
bool is_account_identity_column(const str& column);
// A password, PIN or key: an enciphered column of the table, or one named
// as such. Its value never enters a log line or a change-log text.
bool is_secret_column(const table& t, const str& column);
// The value as a log or change-log text may show it: empty for a secret.
str loggable_value(const table& t, const str& column, const str& value);
// "Other parameter %s, %s" at level 9, the value left out for a secret of
// either table.
void log_other_parameter(const table& t, const table* typed, const str& name, const str& value);
// The account of "user@domain", the domain an alias (no fall-back); 0 when
// either is unknown or the account is disabled.
int find_address_account(const str& address);
