// Call classes whose service is not built yet. Until it is, the handler
// dispatch reaches these stand-ins, which refuse the call: the caller gets
// 503 "Service Unavailable" rather than a call that nobody serves. The
// control half's wiring registers them under every type word below that
// has no class of its own. Caller holds ctrl_run_mutex.
#pragma once

#include "calls/call_handler.h"

extern const char* const standin_call_classes[];
extern const int standin_call_class_count;
extern const call_handler_methods refusing_call_methods;
