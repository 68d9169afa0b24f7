// The set-up of an incoming call: the answer to the server half's
// GetDialogState. The origin is identified again, hot desking, the trunk's
// caller rules, CO-lines and the call limits applied, the call object and
// its inbound leg created, charging and codecs set up, and the call handed
// on: to routing, to the dialog a Replaces header names, or to the menu of
// an extension's cell phone. Caller holds ctrl_run_mutex.
#pragma once

#include <cstdint>

#include "base/str.h"

struct dialog_request;
struct sip_address;
struct uri;

// What the set-up asks of the dial-plan services above call control,
// filled by the control half's wiring. An entry left unset answers as its
// comment says.
struct incoming_call_hook_table {
    // A CO-line of the trunk for the call, of any type but the excluded
    // one; true with CO-line 0 when the trunk has none, false when all are
    // busy (unset: true with 0).
    bool (*allocate_coline)(int trunk, const str& excluded_type, int32_t& coline, int account,
                            uri& destination, sip_address& to);
    // Releases a CO-line whose seizure has timed out; true when it did
    // (unset: false).
    bool (*expire_coline)(int32_t coline);
    // The trunk's rate for the number: the up-front charge, the period in
    // seconds, the price with the currency and the rate's name, all empty
    // when no rate applies; the result code says why (unset: 1, the trunk
    // is not rated).
    int (*rate_trunk_call)(int domain, int account, int trunk, bool outbound, const str& number,
                           const str& global_number, str& upfront, str& period, str& price,
                           str& rate_name);
};

extern incoming_call_hook_table incoming_call_hooks;

// The whole set-up of one GetDialogState: a refused request gets its final
// answer in SetDialogState and leaves no row behind.
void handle_incoming_call(dialog_request& r);

// Whether the number is exactly one of the domain's emergency numbers (its
// `e911` column, separated by blanks).
bool is_emergency_number(int domain, const str& number);

// SetDialogCredentials with the trunk's registration user (else its
// account) and password, for when the trunk challenges requests inside the
// dialog; nothing for an empty trunk text or one that reads as 0.
void set_trunk_dialog_credentials(const dialog_request& r, const str& trunk);

// Binds a CO-line the trunk gave the call to the new leg and tells the
// presence of the CO-line's account.
void attach_coline_to_leg(int32_t coline, int32_t leg);

// Joins the new leg of a call that replaced a dialog to the party of that
// dialog: the partner leg's call object keeps its other legs and takes the
// new leg in place of the replaced one.
void join_replaced_leg(int32_t partner, int32_t leg, bool answer);

