// Start-up of call control: the link's events and upcalls reach it, and the
// load history gets its call samples.
#pragma once

#include "base/str.h"
#include "base/time_values.h"

void connect_calls(void (*record_call_stats)(const str& key, time_ms t, int calls, int legs));
