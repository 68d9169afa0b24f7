// Trust of a device that logged in to fetch its provisioning files: its
// address is white-listed for the provisioning services only (HTTP
// provisioning and TFTP) for the time of the setting blacklist_expires.
// Its SIP and web logins are counted and blocked as anyone's. Control half,
// caller holds ctrl_run_mutex.
#pragma once

#include "net/ip_address.h"

// Nothing when the address is already listed for every service; otherwise
// one timed access-list row (comment "prov") and one provisioning entry,
// both renewed by a later call.
void whitelist_device_address(const adr_port& address);
