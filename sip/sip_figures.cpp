// SIP transport figures: the transactions and trunks they count are not
// kept by the transport yet, so each is 0; the registrar counts its own.
#include "sip/sip_figures.h"

#include "sip/transport/sip_counters.h"
#include "sip/trunk/srvtrunk.h"

uint64_t sip_packets_sent_count() {
    return sip_packets_sent.load(std::memory_order_relaxed);
}
int pending_packets_size() {
    return 0;
}
int srvtrunks_size() {
    return int(srvtrunks.size());
}
int dialog_cseqs_size() {
    return 0;
}
