// What the system says for an account: its address and SIP URI, its
// name-address, display name and the display texts of its names, its caller
// number for internal calls and for a call over a given trunk, and its
// endpoint id. Caller holds ctrl_run_mutex.
#pragma once

#include "base/str.h"

str get_account_address(int account_id);
// Alias 0 means the primary name.
str get_account_uri(int account_id, int alias_id);
str make_domain_sip_uri(int domain_id, const str& user);
str get_account_name_addr(int account_id, const str& given);
str get_account_display_name(int account_id);
str get_account_alias_display(int account_id, bool first_only);
str get_account_ani(int account_id);
str get_account_epid(int account_id, int trunk_id, bool emergency);
// Ten random decimal digits that no account has as its epid.
str generate_epid();
void clear_account_registrations(int account_id);
