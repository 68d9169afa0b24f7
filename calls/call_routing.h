// Routing of a call object to wherever a dialled text leads: features of
// the calling extension (call return, redial, intercom, cell phone, speed
// dial, emergency numbers, star codes), accounts of the call's domain,
// mailbox numbers, or the dial plan. Also the redirect-loop check, an
// account's dial plan, the feature-number test, the typed-number form and
// the hang-up of a call through its handler. Caller holds ctrl_run_mutex.
#pragma once

#include <cstdint>

#include "base/str.h"

// What routing asks of the services above call control, filled by the
// control half's wiring. An entry left unset answers as its comment says.
struct call_routing_hook_table {
    // Voicemail: the mailbox account named after the domain's mailbox
    // prefix at the start of the text, with the mailbox number after it
    // (unset: 0, no mailbox prefix); the call object's diversion header
    // for the mailbox with the reason (unset: nothing).
    int (*find_mailbox_by_prefix)(int domain, const str& dialled, int& number);
    void (*set_diversion)(int32_t call, int mailbox, const str& reason);
    // Agent groups: the group the account is logged into (unset: 0) and the
    // dial plan of an agent in it (unset: the domain's default dial plan).
    int (*find_logged_in_acd)(int account);
    int (*get_acd_dial_plan)(int agent, int group, int domain);
    // E-mail: the domain's emergency addresses (its `e911_emails`) and the
    // administrators' notice by the indexed setting (unset: nothing).
    void (*send_emergency_email)(int domain, const str& subject, const str& text,
                                 const str& attachment);
    void (*notify_admins)(int domain, int setting, const str& subject, const str& text,
                          const str& attachment);
};

extern call_routing_hook_table call_routing_hooks;

// Sends the call object to the destination that the dialled text leads to
// for the calling account (0: a caller that is no account); outside
// numbers are dialled under the dial plan.
void route_call_to_destination(int account, int dial_plan, int32_t call, const str& dialled);
// True when the call object has been routed more often than `max_loop`
// allows (the call must be refused); otherwise counts one more routing.
bool check_redirect_loop(int32_t call);
// The dial plan of the account's outside calls.
int get_account_dial_plan(int account);
// True when the dialled text needs feature handling in the domain; an
// emergency number sets the index to its position in the domain's `e911`.
bool is_special_number(int domain, const str& dialled, int& emergency_index);
// A typed number without its separators ("-", "(", ")", blanks, "/", "."),
// in the domain's global form; a text with any other character than digits
// and a "+" as its very first character is given back unchanged. Cleaned
// numbers of 5 characters or fewer are never converted.
str normalize_phone_number(int domain, const str& typed);
// Ends a call object through its handler: agent-group and hunt-group calls
// by their hang-up of the primary leg, mailbox calls by the mailbox's
// hang-up and then 486, every other call by 486 "Busy Here".
void hangup_call_via_handler(int32_t call);
// Frees the CO-line that a user holds (the `colines` row), and tells the
// presence of the line's account.
void release_coline_user(int32_t coline);
