// Shared by the DNS client tests: the one resolver of the process emptied
// between tests.
#pragma once

#include "net/dns_client.h"

// No request, cache entry or name server is left from an earlier test: the
// next request chooses the name server again, and nothing is answered from
// the cache.
inline void forget_resolver() {
    dns_resolver& r = global_dns_resolver;
    r.requests.clear();
    r.pending.clear();
    r.cache.clear();
    r.servers.clear();
    str_clear(r.current_server);
}
