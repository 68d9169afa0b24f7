// Sizes and counters of the SIP transport that the status report and the
// SNMP agent read. They give 0 while the transport does not keep them yet.
#pragma once

#include <cstdint>

uint64_t sip_packets_sent_count();
int sip_connections_size();
int reg_ins_size();
int ipadr2regs_size();
int sip_connection_object_count();
int pending_packets_size();
int srvtrunks_size();
int dialog_cseqs_size();
