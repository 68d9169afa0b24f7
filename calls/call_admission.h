// Admission of incoming calls: where a new INVITE comes from (a call the
// system sent to itself, a trunk or an extension of a domain), whether the
// server half must challenge the caller and with which credentials, and the
// system's and domains' call limits. Caller holds ctrl_run_mutex.
#pragma once

#include "base/str.h"
#include "link/control/dialog_request.h"
#include "names/sip_address.h"
#include "names/uri.h"

// Answers one GetDialogPolicy with exactly one SetDialogPolicy.
void authorize_incoming_call(dialog_request& r);

// Where a call comes from, as identify_call_origin finds it.
struct call_origin {
    int domain = 0;
    int account = 0;
    int trunk = 0;
    bool loopback = false;
    sip_address caller;
};

// The origin for the port's GetDialogState: the one its GetDialogPolicy
// found, when the state request names the caller as the policy request did
// and no table the rules read has changed since; else the rules run again.
// Either way the port's kept origin is released.
call_origin take_call_origin(dialog_request& r);
// The port's dialog ended: its kept origin, if any, goes.
void forget_call_origin(const str& call_id);

// The origin of the call: domain, calling account, trunk, whether it is a
// loopback call and the address the caller is known by. The outputs start
// at 0, false and empty.
void identify_call_origin(dialog_request& r, int& domain, int& account, int& trunk, bool& loopback,
                          sip_address& caller);
// The origin of a call that came over the trunk.
void identify_trunk_caller(int trunk, dialog_request& r, int& domain, int& account,
                           sip_address& caller);
// P-Preferred-Identity when the request has one, else From.
sip_address caller_identity_address(dialog_request& r);
// The caller as the trunk's `from_source` chooses (P-Asserted-Identity,
// P-Preferred-Identity, Remote-Party-ID without its parameters, else From).
sip_address trunk_caller_address(int trunk, dialog_request& r);
// Whether the trunk is trusted and asserts the caller: it takes the caller
// from P-Asserted-Identity and the request carries a readable one.
bool trunk_asserts_caller(int trunk, dialog_request& r);
// The account of the domain whose cell-phone number placed the call, when
// the domain trusts caller ids; else 0.
int find_account_by_cell_number(int domain, const str& number);

// Whether `additional` more calls of the domain (over a trunk when
// trunk_call) stay within the system's and the domain's limits; the reason
// of a refusal goes to the log only.
bool check_call_limits(int domain, int additional, bool trunk_call);
