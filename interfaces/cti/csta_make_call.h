// The click-to-dial calls with which CSTA MakeCall and ConsultationCall
// have the exchange call the device's own phones and, once the device
// answers, the requested number from it. Caller holds ctrl_run_mutex.
#pragma once

#include "base/str.h"

// Filled by the control half's wiring. Each starts a call from the account
// (its user name given) to the destination and returns the new call
// object's `id`, empty when no call was started; an unset entry starts
// nothing. The first rings the phones with the internal melody and dials
// after the key 1; the second alerts them with the intercom melody and
// dials once the device has answered.
struct csta_call_starter_table {
    str (*start_click_to_dial)(int account, const str& user, const str& destination);
    str (*start_click_to_dial2)(int account, const str& user, const str& destination);
};

extern csta_call_starter_table csta_call_starters;
