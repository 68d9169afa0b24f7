// SIP transport figures: the count of sent packets and of the server half's
// trunks; the registrar and the transactions count their own.
#include "sip/sip_figures.h"

#include "sip/transport/sip_counters.h"
#include "sip/trunk/srvtrunk.h"

uint64_t sip_packets_sent_count() {
    return sip_packets_sent.load(std::memory_order_relaxed);
}
int srvtrunks_size() {
    return int(srvtrunks.size());
}
