// Next-hop choice of the server half's requests: the Route set, an outbound
// proxy or the Request-URI, resolved into transports, addresses and ports
// (RFC 3263) in the order to try them.
#pragma once

#include <cstdint>
#include <vector>

#include "base/str.h"
#include "net/ip_address.h"
#include "sip/sip_message.h"

// One place to send a request: the transport, the address and port, and the
// host name it was found under (the TLS server name; empty for a literal
// address).
struct sip_target {
    transport_code transport;
    adr_port address;
    str host;
};

// Called with the targets of a request in the order to try them; empty when
// the name did not resolve. token is the caller's.
typedef void (*sip_targets_ready)(uint64_t token, std::vector<sip_target>& targets);

// Chooses the request's next hop and resolves it. Calls done with token,
// at once when no look-up is needed, else once the look-ups have answered
// (on the SIP thread, under srv_run_mutex). Caller holds srv_run_mutex.
void resolve_next_hop(const sip_message& request, uint64_t token, sip_targets_ready done);

// Targets one request is given at most; each has its share of the
// transaction's lifetime.
extern const int max_sip_targets;

// Resolutions waiting for the name servers (status and tests).
int sip_routing_pending();

// The weighted random order among SRV records of one priority (RFC 2782)
// draws from this generator: seeded from the kernel on first use, or by
// sip_routing_seed.
struct routing_random {
    uint64_t state = 0;
    bool seeded = false;
};
extern routing_random sip_routing_random;
void sip_routing_seed(routing_random& g, uint64_t seed);
// A number from 0 to bound, both included.
uint32_t routing_random_upto(routing_random& g, uint32_t bound);

// A cached SRV line: "priority weight target port".
struct srv_record {
    int priority = 0;
    int weight = 0;
    str target;
    int port = 0;
};
// A cached NAPTR line: "order preference flags services regexp replacement",
// "-" standing for an empty text.
struct naptr_record {
    int order = 0;
    int preference = 0;
    str flags;
    str services;
    str regexp;
    str replacement;
};

// The lines of a cached SRV or NAPTR value. The texts reach the cache as the
// name server sent them, so a line whose numbers are not plain numbers up to
// 65535 (a port from 1), whose host name is not one, or that has another
// number of fields (a text with a blank) is left out with a log line.
std::vector<srv_record> read_srv_lines(const str& name, const str& value);
std::vector<naptr_record> read_naptr_lines(const str& name, const str& value);

// Sorts by priority, and within a priority in the weighted random order of
// RFC 2782.
void order_srv_records(std::vector<srv_record>& records, routing_random& g);
// Keeps the records a SIP client can follow (flags "S", services SIP+D2U,
// SIP+D2T or SIPS+D2T, only the last for a sips URI), by order then
// preference.
void order_naptr_records(std::vector<naptr_record>& records, bool sips);

// A host name as DNS holds one: labels of letters, digits, "-" and "_", of
// 1 to 63 characters, 253 at most in all.
bool routing_host_name_is_valid(const str& name);
