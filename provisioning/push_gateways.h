// The gateway makers' push procedures (Patton, AudioCodes): a gateway trunk
// in the chosen domain, the configuration rendered from a template and kept
// under "generated/", then uploaded and the device restarted.
#pragma once

#include <map>

#include "provisioning/device_push.h"

typedef std::map<str, str, str_less_fn> gateway_variables;

// Appends the steps for "Patton" or "AudioCodes" (and makes the trunk and
// the configuration); false and nothing for another vendor.
bool add_gateway_push_steps(push_chain& chain);
// "Patton-" or "AudioCodes-" and the MAC without its colons.
str gateway_trunk_name(const char* maker, const str& mac);
// The configuration of the template file with the variables filled in;
// written to generated/<domain name>/gen<template> when the name is safe.
str render_gateway_config(const str& template_name, const gateway_variables& variables,
                          int domain_id);
// Each "{name}" whose name is a variable replaced by its value; other
// braces stay.
str fill_gateway_variables(const str& text, const gateway_variables& variables);
// The Patton variables of the body's line counts and the ip member.
gateway_variables patton_variables(const push_request& r);
