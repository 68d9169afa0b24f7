// The watched phone buttons: button type, then account id, then buttons row
// id, then the registrations rows that watch that button.
#pragma once

#include <map>
#include <set>

#include "base/str.h"

typedef std::map<str, std::map<int, std::map<int, std::set<int>>>, str_less_fn> button_watch_map;

extern button_watch_map button_watches;

void clear_button_watches();
// Adds (true) or removes (false) the watches of the buttons shown on a
// registration of the account. Removing drops the registration from every
// button and prunes the buttons, accounts and types left without watches;
// adding waits for the phone buttons of the registrar.
void update_button_watches(int account_id, int registration_id, bool add);
