// The registrations of an account as the notices list them, and the push of
// an account's state to those who watch it.
#pragma once

#include "base/str.h"
#include "store/table.h"

// The ids of the account's unexpired registrations rows with that event;
// the empty event selects the REGISTER bindings.
row_id_set get_valid_registrations(int account, const str& event);
// Sends the account's state to the domain's watchers (calls/state_pushes.cpp).
void push_user_state(int account, int domain);
