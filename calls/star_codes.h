// Star codes that an extension dials: those that join the caller's leg to a
// call that already exists (park retrieve, taking a caller out of one's own
// mailbox, pick-up, taking over one's own trunk call, connecting to a leg
// by number) are carried out here; every other code of the domain goes to
// the star-code class. Caller holds ctrl_run_mutex.
#pragma once

#include <cstdint>

#include "base/str.h"

// What the dispatch asks of the call features above call control, filled
// by the control half's wiring. Unset: nothing is parked or ringing (0).
struct star_code_hook_table {
    // The call object parked on the orbit (or waiting in the IVR node it
    // names) that the account may take.
    int32_t (*pickup_from_orbit)(int account, int32_t leg, const str& orbit);
    // The primary leg of a call ringing at the named account (directed) or
    // at any account (undirected) that the account may pick up.
    int32_t (*directed_pickup)(int account, int32_t leg, const str& target, int flag);
    int32_t (*undirected_pickup)(int account, int32_t leg);
};

extern star_code_hook_table star_code_hooks;

// True when the dialled text was a star code and the call object has been
// dealt with; false leaves it untouched.
bool dispatch_star_code(int32_t call, int32_t leg, int account, int domain, const str& dialled);
// True when the text begins with one of the domain's codes that the
// star-code class carries out.
bool is_star_code(int domain, const str& dialled);
// True when the call objects of both legs are of the same domain.
bool legs_in_same_domain(int32_t leg1, int32_t leg2);
// True when the code is not empty and the text begins with it (an empty
// code is switched off).
bool begins_with_code(const str& text, const str& code);
