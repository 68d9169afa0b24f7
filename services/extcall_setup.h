// The trunk call handler's place in call control: its methods, which the
// control half's wiring registers under the type word "extcall", and the
// entries through which other services hand a caller to it. Caller holds
// ctrl_run_mutex.
#pragma once

#include <cstdint>

#include "calls/call_events.h"
#include "calls/call_handler.h"

extern const call_handler_methods extcall_call_methods;
extern const call_event_methods extcall_event_methods;
// Answer the call and ask for a number, or for the serving account's PIN.
void extcall_ask_number(int32_t call);
void extcall_ask_pin(int32_t call);
