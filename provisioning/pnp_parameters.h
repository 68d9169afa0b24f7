// The values a provisioning template asks for: what the device sent, the
// current account and its domain, and the settings phones may read.
#pragma once

#include <vector>

#include "base/str.h"

struct pnp_context;

// Appends the value of the parameter to the output (escaped or raw as the
// parameter is). False when the name is none of the catalogue's, or needs
// an account while there is none.
bool append_pnp_parameter(pnp_context& context, const str& name, const std::vector<str>& arguments,
                          const str& rest, str& output);
