// Account lists and the permissions between accounts built on them. A list
// is a blank-separated text of entries: "*" (every account), a number range
// "from-to" (for an account whose user name is a number), or a telephone
// number pattern matched against the account's user name. Pure functions of
// the tables: they change nothing and log nothing. Caller holds
// ctrl_run_mutex.
#pragma once

#include "base/str.h"

// Whether the list names the account; an empty list gives the default. The
// entries are tried from the left until one admits the account: a range
// that does not hold goes on with the next entry.
bool match_account_list(int account, const str& list, bool empty_answer);

// Whether the actor may act on the target by the permission column of the
// actor's extension settings ("picom", "pcall", "pcc", "disturb", "barge",
// "listen", "teach", "cleanup", "playrec", "predir"); an empty column gives
// the default the caller passes.
bool has_permission(int actor, int target, const str& column, bool empty_answer);
