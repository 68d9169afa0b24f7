// rest/system/prov_phones: the devices the DHCP listener detected with the
// domains and accounts they can be given to (GET), and one push step into a
// device's web interface (PUT). Caller holds ctrl_run_mutex.
#pragma once

#include "base/str.h"

struct http_connection;

void rest_system_prov_phones(http_connection& c, const str& method, const str& body);
