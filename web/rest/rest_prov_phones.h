// rest/system/prov_phones: the devices the DHCP listener detected with the
// domains and accounts they can be given to (GET), and one push step into a
// device's web interface (PUT); rest/system/getip. Caller holds ctrl_run_mutex.
#pragma once

#include "base/str.h"

struct http_connection;

void rest_system_prov_phones(http_connection& c, const str& method, const str& body);
// rest/system/getip[/address]: this system's address as a device at the
// address (IPv4; else the default route) sees it, with the web port.
void rest_system_getip(http_connection& c, const str& method, const str& body, const str& address);
