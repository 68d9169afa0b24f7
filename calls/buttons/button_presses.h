// Key presses that phones send as "application/x-buttons" messages to a
// star code of their domain: seizing and releasing CO-lines, do not
// disturb, agent log-in and log-out, forwarding of all calls. Caller holds
// ctrl_run_mutex.
#pragma once

#include <cstdint>

#include "base/str.h"

// One press, for the account of the registration it came on (the server
// half found that registration by the message's source); the press text is
// the user part of the To address. An expired registration, a subscription
// or a text that starts with no code of the domain changes nothing.
void handle_button_message(int32_t registration, const str& from, const str& to, const str& body);
// Seizes the CO-line of that name for the registration's account.
void seize_line(int domain_id, int32_t registration, const str& name);
// Ends the seizure of the CO-line of that name; a name that is no CO-line
// of the domain does nothing.
void release_line(int domain_id, const str& name);
