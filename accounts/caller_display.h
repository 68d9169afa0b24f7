// The parties of calls as people read them and dial them back: display
// texts of name-addresses, dialable forms, the local user of a party, and
// callers identified by address books and cell phones. Caller holds
// ctrl_run_mutex.
#pragma once

#include "base/str.h"

str format_caller_display(const str& name_addr, int domain_id, const str& extra);
str get_dialable_address(const str& name_addr, int domain_id);
str get_local_user(const str& name_addr, int domain_id);
str get_address_book_name(int entry_id);
// The name-address with the caller's name from the account's address book,
// the domain's book or a cell phone of the domain; cmc gets the entry's
// client matter code.
str identify_caller(const str& name_addr, int domain_id, int account_id, str& cmc);
