// The server half's handler of DNSRequest: names resolved for the control
// half by the server half's DNS client, answered with DNSResponse.
#pragma once

#include "base/str.h"

struct link_message;

// Children Adr, Type ("srv", "aaaa", "naptr"; anything else asks for A
// records; absent: "a") and Arg. Answers at once from the cache, else when
// the query ends; a name that never reaches the cache is answered with an
// empty result after a few rounds, so no requester waits for ever.
void soap_dns_request(const link_message& message);
// The query's completion: the type text and the name as asked, and the
// rounds so far in decimal, a blank and the reference text.
void soap_dns_request_done(const str& type, const str& address, const str& rounds_and_argument);

// Queries started for one DNSRequest at most.
extern const int dns_request_rounds;
