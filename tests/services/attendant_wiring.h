// The attendant given to call control as the control half's wiring gives
// it: its methods under the type word "attendant" and the hooks of call
// control and of the account model that it answers.
#pragma once

#include "accounts/account_hooks.h"
#include "calls/call_events.h"
#include "calls/call_handler.h"
#include "calls/call_routing.h"
#include "calls/transfer.h"
#include "services/attendant_handler.h"
#include "services/attendant_progress.h"
#include "services/attendant_redirect.h"
#include "services/attendant_routing.h"
#include "services/attendant_setup.h"
#include "services/attendant_shared.h"

inline void register_attendant() {
    register_call_handler("attendant", attendant_call_methods);
    register_call_event_methods("attendant", attendant_event_methods);
    transfer_hooks.make_attendant_call = make_attendant_call;
    transfer_hooks.attendant_on_refer = attendant_on_refer;
    call_event_hooks.start_cell_phone_menu = start_cell_phone_menu;
    call_routing_hooks.find_mailbox_by_prefix = find_mailbox_by_prefix;
    hooks.find_account_by_cell = find_account_by_cell;
    hooks.is_dnd_blocked = is_dnd_blocked;
}
