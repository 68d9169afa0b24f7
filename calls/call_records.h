// The bounds of the call record table `cdr`. Caller holds ctrl_run_mutex.
#pragma once

#include <cstdint>

#include "base/time_values.h"

// Deletes at most 10 of the oldest `cdr` rows while the table holds more
// than `max_cdr_num` rows or the oldest ended more than `cdr_keep` ago.
void purge_old_cdrs(time_ms now);
