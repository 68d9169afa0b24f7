// SIP transport figures: the registrations, transactions and trunks they
// count are not kept by the transport yet, so each is 0.
#include "sip/sip_figures.h"

#include "sip/transport/sip_counters.h"
#include "sip/trunk/srvtrunk.h"

uint64_t sip_packets_sent_count() {
    return sip_packets_sent.load(std::memory_order_relaxed);
}
int reg_ins_size() {
    return 0;
}
int ipadr2regs_size() {
    return 0;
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
