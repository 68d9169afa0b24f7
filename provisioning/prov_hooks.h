// What provisioning needs of the process layer (the DHCP listener, tar
// archives) and of the server half (the SIP address replacement); process/
// fills the table at start-up. Unset: no device is seen, no archive is
// made, addresses stay as they are.
#pragma once

#include <cstdint>

#include "base/str.h"

struct prov_hook_table {
    // Whether the DHCP listener saw the MAC (12 upper-case hexadecimal
    // digits) asking for the address (raw bytes).
    bool (*dhcp_saw_device)(const str& mac, const str& address);
    // A tar archive of one file dated at the time (seconds since the epoch).
    str (*make_tar)(const str& name, const str& content, int32_t time);
    // The address text as SIP presents it (ip_replacement_list).
    str (*sip_ip_replacement)(const str& address);
};
extern prov_hook_table prov_hooks;
