// The comparison of a stored secret (a web or SIP password, a PIN) with
// what a client gave, in time that does not depend on where they differ.
#pragma once

#include "base/str.h"

// Whether a stored secret equals what was given. An empty stored secret
// matches nothing.
bool secret_matches(const str& stored, const str& given);
