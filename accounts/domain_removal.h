// Removal of account names and domain names: an account goes with its last
// name, a domain with its last name and everything it holds; and the
// removal of dial plans and their entries. Caller holds ctrl_run_mutex.
#pragma once

#include "base/str.h"

void delete_account_alias(int alias_id);
void delete_account_aliases(int account_id);
// Every account, dial plan, trunk, registration, address-book entry,
// administrator, music-on-hold source, uploaded audio file, button list,
// image and web page of the domain, and the domain with its names.
void delete_domain_data(int domain_id);
void delete_domain_alias(int alias_id);
void delete_dial_plan(int dial_plan_id);
void delete_dial_plan_entry(int entry_id);
