// The control half's handlers of the registrar and messaging messages:
// registrations and subscriptions, their refreshes, policies and ends,
// received instant messages and button presses, and message receipts.
// Each gets the raw content of its element. Caller holds ctrl_run_mutex.
#pragma once

#include "base/str.h"

void ctrl_on_register_request(const str& content);
void ctrl_on_rru(const str& content);
void ctrl_on_get_register_policy(const str& content);
void ctrl_on_register_expires(const str& content);
void ctrl_on_message(const str& content);
void ctrl_on_message_receipt(const str& content);
