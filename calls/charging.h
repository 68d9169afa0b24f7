// Charging of rated calls, period by period: the running cost on the charged
// leg, the debit of the account's (or its domain's) credit, the period and
// low-credit prompts, the advice of charge to the caller's phone, and the end
// of a call whose credit runs out. Caller holds ctrl_run_mutex.
#pragma once

#include <cstdint>

#include "base/str.h"

// One charging period of the call (see the charge columns of `legs`).
// leg: the leg whose columns apply (another leg of the call when it has no
// period); dialog: the caller's dialog id, which gets the next tick's
// timer, the prompts and the advice of charge; connect: the up-front amount
// still to take, or empty; first: the tick that starts charging (no period
// prompt); debit: whether the credit is debited. A period of 0 or less, or
// none that is a number, counts as 60 seconds. On a debited call the cost
// stored in the leg equals what was taken from the credit.
void charge_tick(int32_t call, int32_t leg, const str& dialog, const str& connect, bool first,
                 bool debit);
