// Account and registration upkeep that the start-up data checks need: names
// and addresses of an account, deletion of accounts, aliases and
// registrations, the wipe list and the domain log thresholds.
#pragma once

#include <cstdint>

#include "base/str.h"

// The name of the account's primary alias; empty when there is none.
str get_account_user(int32_t account);
// user@domain of the account.
str get_account_address(int32_t account);
// Deletes the account's rows: its typed row, aliases, registrations and
// the account itself.
void delete_account(int32_t account);
// Deletes one alias; the next alias becomes primary, and an account left
// without aliases is deleted.
void delete_account_alias(int32_t alias);
void delete_registration(int32_t registration);
// Removes the files named in the wipe list, except recordings, and empties it.
void clean_wipers();
// "name=level" items naming log categories, for one domain.
void set_domain_log_levels(int32_t domain, const str& text);
