// The DNS answer cache with negative entries, the static host table and the
// cache's status views.
#pragma once

#include "base/str.h"

struct dns_resolver;

// Record kinds, with these numbers everywhere in the system.
enum { DNS_A = 0, DNS_SRV = 1, DNS_CNAME = 2, DNS_NAPTR = 3, DNS_AAAA = 4 };
typedef int dns_record_kind;

str dns_kind_name(int kind);
// The name as looked up and queried: lower case; a single label gets the
// default domain; a trailing dot marks a complete name and is dropped.
str dns_qualified_name(const str& name);

// Entries held at most; a new entry beyond them replaces the first in key
// order.
extern const int dns_cache_limit;

// Entries live at most this many seconds (a day), negative ones too.
extern const int dns_max_ttl;

// Stores the entry; without replace an entry the cache holds already stays
// as it is. True when the entry was stored.
bool add_cache(dns_resolver& r, const str& name, const str& value, int ttl, int kind,
               bool replace = true);
// True when the host table or the cache knows the name for the kind; an
// empty value is a negative entry.
bool cache_lookup(dns_resolver& r, const str& name, int kind, str& value);
void unregister_entry(const str& key);  // expiry callback
str resolve_cname(dns_resolver& r, const str& name);
// The address of the hosts file for the name and kind (A or AAAA); empty
// when it lists none. Without a kind: the IPv4 address, else the IPv6 one.
str hosts_lookup(const str& name, int kind);
str hosts_lookup(const str& name);
str json_stringify(dns_resolver& r);
str dns_cache_table();
int dns_cache_size(dns_resolver& r);
