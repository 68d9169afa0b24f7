// Dial-in access to an account over the trunk call handler: which
// extension the typed digits select, whether a cell-phone caller skips the
// PIN, and the bound on wrong PINs, which count against the caller's source
// address as failed logins do. Caller holds ctrl_run_mutex.
#pragma once

#include <cstdint>

#include "base/str.h"

// The extension of the domain whose name the digits are (0 when none);
// longer tells whether a longer extension name starts with them, so that
// the caller may still be typing.
int dialin_find_extension(int domain, const str& digits, bool& longer);
// Whether a caller found by his cell-phone number may skip the PIN: the
// domain trusts caller ids and a trusted trunk asserts the caller.
bool dialin_trusts_caller(int32_t call, int32_t leg, int domain);
// One wrong PIN for the account named (possibly empty) on the leg.
void dialin_wrong_pin(int32_t call, int32_t leg, int domain, const str& account_name);
// The last allowed wrong PIN: the log line and the administrators' notice;
// the caller then hangs up the call.
void dialin_pin_limit(int32_t call, int32_t leg, int domain, const str& account_name, int count);
// Equal texts, compared over the whole of the longer one so that the time
// taken tells nothing of where they differ. Every PIN check uses it.
bool same_pin(const str& typed, const str& pin);
// Whether the leg's source address is blocked for its failed PINs.
bool dialin_source_blocked(int32_t leg);
// A PIN accepted: the source's failures are forgiven as after a login.
void dialin_pin_accepted(int32_t leg);
