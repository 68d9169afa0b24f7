// Strength of passwords and PINs under the system's password policy, and the
// per-extension history of former passwords. History entries are HMAC-SHA256
// digests under a per-system key, so a stolen row file does not let former
// passwords be looked up. Caller holds ctrl_run_mutex.
#pragma once

#include "base/str.h"

// What the characters of one set add to the score; neighbours (a byte within
// one code of the byte before) add nothing.
int password_score(const str& text, const str& set);
bool is_password_strong(const str& password);
bool is_pin_strong(const str& pin);

// Puts the password's entry first in the history column of the extensions
// row and drops the oldest beyond the setting password_history.
void record_password_history(int extension_row, const str& column, const str& password);
bool is_password_in_history(int extension_row, const str& column, const str& password);
// The history digest of a password (64 lower-case hex digits).
str password_history_digest(const str& password);

// Whether a password gives a stored "$6$" hash. A hash that asks for more
// rounds than the system writes is refused without hashing, so a stored text
// cannot stall the control thread.
bool stored_hash_matches(const str& password, const str& stored);
