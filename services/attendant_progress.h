// What happens to an attendant call after it has entered: answers, failures
// and provisional responses on the legs it placed, the called party's
// screening menu, the call's named timers, hold and hang-up. The event
// methods are members of attendant_handler (services/attendant_handler.h);
// this header holds the free operations of the same work. Caller holds
// ctrl_run_mutex.
#pragma once

#include <cstdint>

// Moves the leg out of its call into a call object of its own (a copy of
// the old one) and, when the domain has a cell-phone menu code, runs that
// code on it as a star-code call of the leg's account. Call control uses it
// when "##" is keyed on a cell-phone leg.
void start_cell_phone_menu(int domain, int32_t call, int32_t leg);
