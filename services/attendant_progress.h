// What happens to an attendant call after it has entered: answers, failures
// and provisional responses on the legs it placed, the called party's
// screening menu, the call's named timers, hold and hang-up. The event
// methods are members of attendant_handler (services/attendant_handler.h);
// this header holds the free operations of the same work. Caller holds
// ctrl_run_mutex.
#pragma once

#include <cstdint>

#include "base/str.h"

// What call progress asks of the trunk-call service of the dial plans,
// filled by the control half's wiring.
struct attendant_progress_hook_table {
    // Whether the trunk's failover mode counts this failure of a call to the
    // number (the administrators are told of it). Unset: never, so a failed
    // trunk leg is not placed again.
    bool (*trunk_failover)(int trunk, int code, const str& number);
};

extern attendant_progress_hook_table attendant_progress_hooks;

// Moves the leg out of its call into a call object of its own (a copy of
// the old one) and, when the domain has a cell-phone menu code, runs that
// code on it as a star-code call of the leg's account. Call control uses it
// when "##" is keyed on a cell-phone leg.
void start_cell_phone_menu(int domain, int32_t call, int32_t leg);

// Whether a response on the leg may steer the call elsewhere (a 3xx): only
// a leg placed to a registration of the account it rings (or of the account
// that account is hot-desked to) may; a trunk leg, or a leg whose
// registration belongs to anybody else, may not.
bool leg_reaches_own_registration(int32_t leg);
