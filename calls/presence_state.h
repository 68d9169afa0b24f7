// The presence state of an account, derived from the live call tables and
// a few account columns, and its delivery to the account's watchers:
// dialog and presence subscriptions, the domain's account-state
// subscribers, Lync and the JSON pushes. Caller holds ctrl_run_mutex.
#pragma once

#include <cstdint>
#include <vector>

#include "base/str.h"

// One entry of an account's presence state; built fresh on every update.
struct dialog_item {
    int32_t call = 0;  // cobjs row, 0 for none
    int32_t leg = 0;   // legs row, 0 for none
    str state;         // "on", "off", "hold", "pickup", "park" or empty
    str direction;     // "initiator", "recipient" or empty
    str call_id;       // the leg's SIP Call-ID, "dummy" or empty
    str number;        // always empty
    str from_uri, to_uri, from_display, to_display;
};

typedef std::vector<dialog_item> presence_state;

// What presence asks of the call services, filled by the control half's
// wiring; unset does nothing (no call-backs, no agent directory).
struct presence_hook_table {
    // Starts the call-backs waiting for the account, now that it is free.
    void (*check_autocallback)(int account);
    // The agent group's directory for the partner phones.
    str (*acd_agents_phone_directory)(int group);
    // The call object left the agent group for another serving account.
    void (*acd_call_left)(int group, int32_t call);
};

extern presence_hook_table presence_hooks;

presence_state collect_dialog_items(int account);
dialog_item make_call_dialog_item(int32_t call, int account);
// The external call the user reported through the web interface, while it
// has not expired; an expired one is cleared.
str get_external_call(int account);
// Legs of the account that are connected.
int count_connected_legs(int account);

// A new presence subscription without event list.
void notify_presence_subscription(int account, int32_t registration);
// The account's do-not-disturb ("dnd"), agent login ("login"), forwarding
// ("redirect") or message waiting ("mwi") changed.
void notify_account_state(int account, const str& word);
