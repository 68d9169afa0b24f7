// The star codes that act on the dialling extension's other calls: bring
// them all into an open conference room, transfer the call on hold to a
// number or to the extension's cell phone; and the bridge of two parked
// calls. Caller holds ctrl_run_mutex.
#pragma once

#include <cstdint>

#include "base/str.h"

class starcode_handler;

// What these codes need of the conference rooms, filled by the control
// half's wiring. Unset, the conference code answers "unavail".
struct call_handling_hook_table {
    // The call, already a "conference" call of the room, joins it on
    // behalf of the account without being asked for the room's PIN.
    void (*join_without_pin)(int32_t call, int room, int account);
};

extern call_handling_hook_table call_handling_hooks;

// Each answers the result word, the empty word to let the catalogue go on.
// The conference code hands the star-code call to the room (the handler's
// call object becomes 0).
str conference_code(starcode_handler& h, const str& room_name);
str transfer_code(starcode_handler& h, const str& destination);
str cell_phone_transfer_code(starcode_handler& h);

// Joins the party of call object `a` with the party of `b`: `a` becomes a
// star-code call of the account and its primary leg moves into `b`. False
// when either has no primary leg.
bool bridge_parked_calls(int account, int32_t a, int32_t b);
