// The events the server half reports on legs that decide the main road of a
// call: a response on a leg the system placed, and the end of a leg's
// dialog; each reaches at most one method of the call's handler class.
// Caller holds ctrl_run_mutex.
#pragma once

#include <cstdint>

#include "base/str.h"
#include "calls/call_handler.h"

void handle_dialog_response(const dialog_response& r);
// Report: the server half's end-of-call report of the dialog.
void handle_dialog_hangup(const str& call_id, const str& reason, const str& report);
// Ends one leg at a request from outside the call (a CTI client): its
// dialog is ended with the code and reason, and the call goes on as when
// the leg's phone hangs up: the call's handler decides what becomes of
// the other legs. A leg that is gone or "terminated" is left alone.
void clear_leg(int32_t leg, int code, const str& reason);
// 180 when ringback goes to the caller as 180 (a trunk leg: the trunk's
// `ring180`; a leg of an account: the setting `ring180`; "true" in any
// letter case), else 183.
int get_ringing_code(int32_t leg);
