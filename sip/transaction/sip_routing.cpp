#include "sip/transaction/sip_routing.h"

#include "sip/sip_message.h"

void resolve_next_hop(const sip_message&, uint64_t token, sip_targets_ready done) {
    std::vector<sip_target> none;
    done(token, none);
}
