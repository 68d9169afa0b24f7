// The link's events whose hook call control answers in other terms: a key
// as call control's DTMF event, an instant message relayed at once. Caller
// holds ctrl_run_mutex.
#pragma once

#include <cstdint>

#include "base/str.h"

void on_dialog_dtmf(const str& call_id, char key);
// An instant message between two accounts, relayed at once.
void relay_instant_message(int32_t from, int32_t to, const str& body, const str& type,
                           const str& subject);
