// What call control asks of the layers above it (process services, CTI,
// call features) when calls and legs change, filled by the control half's
// wiring. An entry left unset does nothing.
#pragma once

#include <cstdint>

#include "base/str.h"
#include "base/time_values.h"

struct call_neighbour_table {
    // The load history: the maxima of calls and legs in the current slot
    // of the key (empty: the whole system; else a trunk id as text).
    void (*record_call_stats)(const str& key, time_ms t, int calls, int legs);
    // The CTI events of a leg's state change (an empty state: the leg's
    // current one; reason "normal" or "redirected"); the leg row exists.
    void (*csta_notify_leg_state)(int32_t leg, const str& state, const str& reason);
    // A paging group that became idle plays its next stored page.
    void (*play_pending_page)(int account);
};

extern call_neighbour_table call_neighbours;
