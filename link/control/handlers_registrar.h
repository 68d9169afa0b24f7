// The control half's handlers of the registrar and messaging messages:
// registrations and subscriptions, their refreshes, policies and ends,
// received instant messages and button presses, and message receipts.
// Each reads its element from the record. Caller holds ctrl_run_mutex.
#pragma once

#include "base/str.h"

struct link_message;

void ctrl_on_register_request(const link_message& message);
void ctrl_on_rru(const link_message& message);
void ctrl_on_get_register_policy(const link_message& message);
void ctrl_on_register_expires(const link_message& message);
void ctrl_on_message(const link_message& message);
void ctrl_on_message_receipt(const link_message& message);
