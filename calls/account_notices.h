// What call control does when an account changes: account-state notices to
// the watchers of an account, a new password to its phones, and the removal
// of a phone button list.
#pragma once

#include "base/str.h"

// Made with presence (calls/presence_state.cpp).
void notify_account_state(int account_id, const str& setting);
void push_account_password(int account_id);
// Deletes the list's buttons and the list, and empties the profile of the
// domain's extensions that named it.
void delete_button_list(int button_list_id);
