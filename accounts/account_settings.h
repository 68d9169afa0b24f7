// The one road by which extension settings change: a column of the
// extension's row is written with the side effects that a change of that
// column has on other tables, the phones, presence, CTI and agent groups.
// Caller holds ctrl_run_mutex.
#pragma once

#include "base/str.h"

// Applies the column's preparation, stores the value when it differs, then
// the column's effects. Returns false when the change was refused (a
// password found in its history, a MAC of another domain, or an account that
// is no extension); the refusal is logged.
bool set_account_setting(int account_id, const str& column, const str& value);
// The MACs of a "mac" value, upper-cased hex, each once; empty for "*",
// "?", "$".
str clean_mac_list(const str& value);
// "7:30" from "730", "0730" or "7:30"; the empty text stays empty.
str normalize_wakeup_time(const str& value);
// Sends "check-sync" to each REGISTER binding of the account.
void send_check_sync(int account_id, bool reboot);
