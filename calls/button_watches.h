// The watched phone buttons: button type, then account id, then buttons row
// id, then the registrations rows that watch that button.
#pragma once

#include <map>
#include <set>

#include "base/str.h"

typedef std::map<str, std::map<int, std::map<int, std::set<int>>>, str_less_fn> button_watch_map;

extern button_watch_map button_watches;

void clear_button_watches();
