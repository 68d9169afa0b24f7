// The attendant's place in call control: its methods, which the control
// half's wiring registers under the type word "attendant", and its answer
// to a blind transfer routed to it. Caller holds ctrl_run_mutex.
#pragma once

#include <cstdint>

#include "calls/call_events.h"
#include "calls/call_handler.h"

extern const call_handler_methods attendant_call_methods;
extern const call_event_methods attendant_event_methods;
void attendant_on_refer(int32_t call, int referring_account);
