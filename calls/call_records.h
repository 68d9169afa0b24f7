// The call records that ending legs and call objects leave: the extension's
// leg record (`cdre`) and the bounds of the `cdr` table. Caller holds
// ctrl_run_mutex.
#pragma once

#include <cstdint>

#include "base/time_values.h"

// The records of a leg being removed (its row and its call object still
// exist): for an extension's leg a `cdre` row with the account, the connect
// time (empty when it never connected) and the end time.
void write_leg_cdr(int32_t call, int32_t leg);
// Deletes at most 10 of the oldest `cdr` rows while the table holds more
// than `max_cdr_num` rows or the oldest ended more than `cdr_keep` ago.
void purge_old_cdrs(time_ms now);
