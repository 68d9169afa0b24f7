// The bodies that watchers of an account receive: dialog-info (RFC 4235),
// PIDF (RFC 3863) and the account-state element of the domain's
// xml-message-summary subscribers; and the RLMI list (RFC 4662) sent to a
// new presence subscription that asked for an event list, with the index
// rows through which the listed accounts reach it. Caller holds
// ctrl_run_mutex.
#pragma once

#include <cstdint>
#include <map>

#include "base/str.h"
#include "calls/presence_state.h"

typedef std::map<str, int, str_less_fn> presence_list;

str wrap_dialog_info(int version, const str& entity, const str& elements);
// The dialog element of one item; empty for a state word that shows none.
str format_dialog_element(const dialog_item& item, int domain);
// The confirmed element with the dialog state "connected" or "onhold".
str build_dialog_element(const dialog_item& item, const str& state);
str format_dialog_identity(const str& uri_text, const str& display, bool on_hold);
str format_presence_document(int account, const presence_state& items, int domain);
str format_account_state(int account);

// Rebuilds the list of the subscription and sends it the RLMI NOTIFY.
void send_presence_list_notify(int account, int32_t registration);
// The accounts the account's list column names, by user name.
void get_presence_list(int domain, int account, presence_list& out, const str& column);
void add_presence_list_index(int listed, int32_t registration, const str& event);
