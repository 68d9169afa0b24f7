// The extension change log: one extlog row per change of an extension's
// settings, with time, client address, login name and text; a week kept
// per account. Caller holds ctrl_run_mutex.
#pragma once

#include "base/str.h"
#include "base/time_values.h"

struct form_session;

// The address and login name come from the session variables "ipadr" and
// "login_name".
void log_extension_change(int account_id, const form_session& session, const str& text);
void log_extension_change(int account_id, const str& ipadr, const str& login_name, const str& text);
// Deletes the account's oldest entries while they are more than seven days
// older than now.
void prune_extension_log(int account_id, time_ms now);
