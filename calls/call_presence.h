// The serving account of a call object and what follows a change of calls
// for presence: the account's presence and the domain's call list. Caller
// holds ctrl_run_mutex.
#pragma once

#include <cstdint>

#include "base/str.h"

// Writes the call object's `iu` and `il` (empty for 0) and `type`; when the
// serving account changes, the presence of the old and the new one follows.
void set_call_handler(int32_t call, int account, const str& type, int alias);
// Recomputes the account's presence from its calls for its watchers
// (registration 0: all of them; calls/presence_state.cpp).
void update_presence(int account, int32_t registration);
// Sends the domain's call list to those who watch it (calls/state_pushes.cpp).
void push_call_state(int domain);
