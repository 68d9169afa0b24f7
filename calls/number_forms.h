// Phone-number forms. Numbers are kept in the global form ("+", the country
// calling code and the national number, digits only) and shown or dialled in
// the form of a domain's country and area (its `country_code` and
// `area_code` columns; country code "1" follows the North American plan).
// Every function gives its input back unchanged when it does not apply.
// They read only the `domains` table; caller holds ctrl_run_mutex.
#pragma once

#include "base/str.h"

// The length of the country calling code of a global number: 0 for a text
// of at most 2 characters, one without "+", or one whose two characters
// after the "+" are not digits.
int calling_code_length(const str& number);

// The global form of a number dialled or received in the domain.
str to_global_number(int domain_id, const str& number);
// The same for an explicit country code and area code ("-": no area codes).
str number_to_global(const str& country_code, const str& area_code, const str& number);

// How the domain shows a global number to people.
str format_number_display(int domain_id, const str& number);
// How a phone of the domain dials a global number.
str format_number_dialable(int domain_id, const str& number);
