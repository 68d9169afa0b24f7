// SIP transport figures: the trunks are not kept by the transport yet, so
// their count is 0; the registrar and the transactions count their own.
#include "sip/sip_figures.h"

#include "sip/transport/sip_counters.h"
#include "sip/trunk/srvtrunk.h"

uint64_t sip_packets_sent_count() {
    return sip_packets_sent.load(std::memory_order_relaxed);
}
int srvtrunks_size() {
    return int(srvtrunks.size());
}
