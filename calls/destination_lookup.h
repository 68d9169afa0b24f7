// Calls that arrive over a trunk: the received numbers turned into the
// global form by the trunk's number style (its `glob` column), and the
// destination found by the trunk's destination rules (its `dial_extension`
// column). Caller holds ctrl_run_mutex.
#pragma once

#include "accounts/account_lookup.h"
#include "base/str.h"

struct uri;
struct sip_address;

// The number in global form where the trunk's style allows it, else the
// text as received (separators included).
str normalize_call_number(int trunk_id, const str& number);

// The destination of a call on the trunk: the account found (with the alias
// row of the name found), its domain and the destination text. When nothing
// is found the domain is 0, the match empty and the text empty; an
// inter-office trunk still gives the text with the trunk's domain.
void find_call_destination(int trunk_id, uri& dialled, sip_address& to, sip_address& from,
                           int& domain_id, account_match& match, str& destination);
