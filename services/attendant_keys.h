// Dialling helpers of the attendant: keypad letters, dial by name, the
// action PIN and the door opener's result.
#pragma once

#include <map>

#include "base/str.h"

// Every byte to one keypad digit: letters of either case by the keypad,
// "0" and "2" to "9" as they are, everything else "1".
str letters_to_keypad_digits(const str& text);
// The visible extensions of the domain (within the attendant's excluded
// and limited lists) with a name word whose keypad digits begin with the
// keys: account id to that word's digits.
void find_extensions_by_name(int attendant_row, int domain, std::map<int, str>& map,
                             const str& keys);
// The map's account ids, ascending, joined by single blanks.
void join_account_ids(str& out, const std::map<int, str>& map);
// Whether the typed digits are the PIN (same_pin); an empty PIN never
// matches.
bool pin_equals(const str& typed, const str& pin);
// Logs how the door opener answered.
void door_open_result(const str& user, int code);
// The To of the legs that ring the target: the dialled alias in its
// dialable form when the call came in on one, else the target's name.
str ringing_to(int domain, int target, int alias);
