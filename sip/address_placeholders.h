// Address placeholders ("{x-pre-adr}" and the like) filled from the sending
// socket when a message is printed, and the IP replacement table.
#pragma once

#include "base/str.h"

struct transport_code;

// destination: the raw IP address (4 or 16 bytes) the message goes to.
str expand_address_placeholders(const str& text, const str& destination, transport_code transport,
                                const str& connection, int local_media_port);
str sip_ip_replacement(const str& address);
void load_ip_replacement_list();
// A changed ip_replacement_list reloads the table at the next look-up.
void clear_ip_replacement_loaded();
