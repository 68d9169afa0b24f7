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
