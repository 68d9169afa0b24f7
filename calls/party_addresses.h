// The canonical form of a call's parties and the call's prompt language:
// the caller and the dialled party as the system knows them (number in
// global or trunk form, the domain's name as host, the display name from
// the system's own data), and the language chosen by the caller's number.
// Both keep no state; caller holds ctrl_run_mutex.
#pragma once

#include "base/str.h"

struct sip_address;

// The address with its user normalised (by the trunk's number style on a
// trunk call, else to the domain's global form), the display name of the
// alias or the domain's address book when one names the number, and the
// URI sip:<number>@<domain name>. An address without a user comes back
// unchanged.
sip_address make_party_address(int domain_id, int trunk_id, sip_address& address);

// The prompt language for a caller's number: the first of the domain's
// `lang_patterns` entries ("49:de") whose prefix follows the "+", else the
// domain's `lang_audio`.
str call_language_for_number(int domain_id, const str& number);
