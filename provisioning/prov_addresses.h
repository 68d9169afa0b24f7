// Where a phone reaches the system: the provisioning host, the SIP, web and
// LDAP listeners that serve the device's address, the domain's outbound
// proxy for the device's network, and the domain's multicast paging groups.
// Control half, caller holds ctrl_run_mutex.
#pragma once

#include "base/str.h"
#include "net/ip_address.h"

// The domain's name when provision_domain_name is "true" and the domain
// exists, else the host of provredirect; otherwise the system's own address
// towards the device (IPv6 in brackets) as SIP presents it.
str get_provisioning_host(int domain_id, const ip_adr& device);
// The SIP listener of "tls", "tcp" or (any other word) UDP that serves the
// device; empty (port 0) when none does.
adr_port get_sip_listener(const str& transport, const ip_adr& device);
// From a listening-port setting's text (bare ports and address:port items),
// the listener facing the device; empty when none does.
adr_port select_listen_address(const str& setting_text, const ip_adr& device);
// The first prov_proxy entry (network/bits/proxy[/transport]) of the domain
// whose network holds the device: its host, port (may be empty) and
// transport (lower case, may be empty). False, outputs untouched, when none.
bool find_provisioning_proxy(int domain_id, const ip_adr& device, str& host, str& port,
                             str& transport);
// Kind 0 address, 1 port, 2 address:port, 3 packet_size, 4 display name of
// the index-th multicast paging group of the account's domain; empty when
// there is none or its listener list does not admit the account.
str get_multicast_parameter(int account_id, int index, int kind);
// The port of the web (or LDAP) listener, plain or TLS, of the device's
// address family; empty without one.
str get_listener_port(bool ldap, bool tls, const ip_adr& device);
// The address text as SIP presents it to peers (the ip_replacement_list).
str replace_sip_address(const str& address);
