// The call-management menu of an extension reached from its cell phone:
// the keys of the words "cm", "cmd", "cmt", "cblist" and "ob", and the move
// of a parked call into a conference room. Caller holds ctrl_run_mutex.
#pragma once

#include <cstdint>

#include "base/str.h"

class starcode_handler;

// A key of a menu word; false when the word or the key belongs to the
// general rules of the star-code keys instead.
bool call_management_key(starcode_handler& h, const str& key);
// The other call object moves into the room on behalf of the handler's
// account: "trans", or "unavail" without a room or a primary leg.
str move_call_into_conference(starcode_handler& h, int32_t other, int room);
