// The server half's copy of the hosted domains: every alias to its domain
// id, and each domain's IP addresses among its aliases. ReplicateDomains
// replaces both in full. Everything here needs srv_run_mutex.
#pragma once

#include <map>
#include <set>

#include "base/str.h"

struct link_message;

extern std::map<str, int, str_less_fn> srv_domain_by_alias;
// Raw addresses, 4 or 16 bytes, in byte order; never all zero.
extern std::map<int, std::set<str, str_less_fn>> srv_domain_addresses;

// The handler of ReplicateDomains: a list of Domain children, each with its
// ID and Alias children.
void soap_replicate_domains(const link_message& message);

// The domain id of a host name or address text; 0 when no hosted domain
// has it as an alias.
int srv_domain_of_alias(const str& host);
// The local address a domain's requests leave from: the first of the
// domain's addresses of the IP version (4 or 16 bytes) that local holds;
// empty when none is.
str srv_domain_sending_address(int domain, int address_length,
                               const std::set<str, str_less_fn>& local);
