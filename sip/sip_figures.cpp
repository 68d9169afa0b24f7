// SIP transport figures: the connections, transactions and registrations
// they count are not kept by the transport yet, so each is 0.
#include "sip/sip_figures.h"

uint64_t sip_packets_sent_count() {
    return 0;
}
int sip_connections_size() {
    return 0;
}
int reg_ins_size() {
    return 0;
}
int ipadr2regs_size() {
    return 0;
}
int sip_connection_object_count() {
    return 0;
}
int pending_packets_size() {
    return 0;
}
int srvtrunks_size() {
    return 0;
}
int dialog_cseqs_size() {
    return 0;
}
