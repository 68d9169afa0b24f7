// The link between a phone's MAC and its accounts: bound MACs inside their
// provisioning window, and unknown MACs bound to extensions marked "$", "*"
// or "?". Control half, caller holds ctrl_run_mutex.
#pragma once

#include <vector>

#include "base/str.h"
#include "base/time_values.h"

struct adr_port;

// The accounts of the MAC, ordered by user name. A known MAC's account is
// taken with the session flag, or while its window is open and the request
// comes from the address of the window's first fetch (which pushes the
// window 300 s on). An unknown MAC is bound to a marked extension only when
// it is 12 hexadecimal digits and the request authenticated or the DHCP
// listener saw that MAC at the requesting address. With only_domain set,
// accounts of other domains are neither taken nor touched.
std::vector<int> bind_mac(int domain_id, const str& mac, const adr_port& peer, bool session,
                          bool authenticated, int only_domain = 0);
std::vector<int> bind_mac_at(int domain_id, const str& mac, const adr_port& peer, bool session,
                             bool authenticated, int only_domain, time_ns now);

bool is_mac_text(const str& mac);  // 12 hexadecimal digits
