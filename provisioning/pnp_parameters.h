// The values a provisioning template asks for: what the device sent, the
// current account and its domain, and the settings phones may read.
#pragma once

#include <cstdint>
#include <vector>

#include "base/str.h"

struct pnp_context;

// Appends the value of the parameter to the output (escaped or raw as the
// parameter is). False when the name is none of the catalogue's, or needs
// an account while there is none.
bool append_pnp_parameter(pnp_context& context, const str& name, const std::vector<str>& arguments,
                          const str& rest, str& output);

// The families of the catalogue, each false for a name it does not hold:
// addresses, ports, the outbound proxy, time zone, paging groups, languages
// and presence; buttons; address-book entries, images, certificates, file
// hashes and the date stamp.
bool append_network_parameter(pnp_context& context, const str& name,
                              const std::vector<str>& arguments, const str& rest, str& output);
bool append_button_parameter(pnp_context& context, const str& name,
                             const std::vector<str>& arguments, str& output);
bool append_file_parameter(pnp_context& context, const str& name,
                           const std::vector<str>& arguments, str& output);

// The type of button number (as written) in the list the current account
// shows on the phone's model; empty when the button has no row.
str pnp_button_type(const pnp_context& context, const str& number);
// "ddmmyyhh00" of the moment in the system's time zone.
str pnp_date_stamp(uint32_t seconds);
