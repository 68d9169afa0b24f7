// What the attendant's connection to an account asks of the layers above
// the services: the ring tones of the provisioning's ring-tone definitions,
// filled at start-up. Unset: no tone. The connection itself is
// attendant_handler::connect_to_account (services/attendant_handler.h).
#pragma once

#include "base/str.h"

struct attendant_connect_hook_table {
    // The names of the tones of the types "internal" and "external"; empty
    // when none is defined.
    str (*internal_ringtone)();
    str (*external_ringtone)();
};

extern attendant_connect_hook_table attendant_connect_hooks;
