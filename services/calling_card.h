// Requests of the trunk call handler to an outside calling-card service:
// a login that finds the caller's card with its credit and PIN, and a
// credit request that says how long a call to a destination may last.
// Both are SOAP bodies posted over HTTP; their answers move the handler on.
// No call flow of the exchange issues them: they are operations for a
// caller of the handler. Caller holds ctrl_run_mutex.
#pragma once

#include "base/str.h"

class extcall_handler;

// Sends the login request for the account name (which becomes the
// handler's account name) and waits in `wait_server`.
void calling_card_login_request(extcall_handler& h, const str& url, const str& account);
// Sends the credit request for the account name and destination and waits
// in `wait_server`.
void calling_card_credit_request(extcall_handler& h, const str& url, const str& account,
                                 const str& destination);

// Apply an answer: a card found with credit asks its PIN or the number, an
// empty one says so, an unknown one asks again; a credit answer dials the
// destination (then its alternatives) with the duration as limit.
void calling_card_login_result(extcall_handler& h, bool found, const str& credit, const str& pin,
                               const str& identity);
void calling_card_credit_result(extcall_handler& h, const str& destination, const str& duration,
                                const str& identity);

// The answer text with the content of every PIN element hidden, as it is
// logged.
str calling_card_hide_pin(const str& body);
