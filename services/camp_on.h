// Camp-on call-backs: a caller who found an extension busy or unanswered
// and accepted the attendant's offer left an `autocallback` row (caller
// `fuser`, target `tuser`). When either account becomes free, a due row
// turns into a system-placed call of kind "camp" that rings the caller,
// says that the extension is now available and connects the two on key 1.
// The domain's `camp_enabled` gives a row's lifetime: "false" none, a
// number of seconds, anything else for ever. Caller holds ctrl_run_mutex.
#pragma once

#include <cstdint>

#include "base/str.h"
#include "base/time_values.h"

// Whether a row written at the time text ("seconds.milliseconds") has
// expired at now under the domain's `camp_enabled` value.
bool autocallback_expired(const str& camp_enabled, const str& written, time_ms now);

// The lowest live row whose caller (as_caller) or target is the account;
// expired rows met on the way are deleted. 0 for none.
int32_t find_autocallback(int account, bool as_caller);

// The account has become free: starts at most one due call-back.
void check_autocallback(int account);

// Turns the row into a call-back call; the row stays while its caller is
// on do-not-disturb for the target or has no phone registered.
void start_autocallback(int32_t row);
