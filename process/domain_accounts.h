// What the domain export and import need of the account model, in one place:
// creating an account with its names, finding one by name, its user name, and
// the paths of an extension's recorded name and greetings.
#pragma once

#include <cstdint>

#include "base/str.h"
#include "base/text_utils.h"

// A new account of the type with the names in the domain; 0 when the type is
// not an account type, no name is usable or a name is taken in the domain.
int32_t create_domain_account(int32_t domain, const str_list& names, const str& type);
// The account that has the name in the domain; 0 when none.
int32_t find_domain_account(int32_t domain, const str& name);
// The account's primary user name.
str account_user_name(int32_t account);
// The names of the account other than its primary one, with their display
// texts, in ascending alias order; and the display of its primary name.
void account_other_names(int32_t account, str_list& names, str_list& displays);
str account_primary_display(int32_t account);

