// Sizes of the SIP transport's registrations, transactions and trunks that
// the status report reads, and the count of sent packets for the SNMP agent.
// The sizes give 0 while the transport does not keep those maps yet.
#pragma once

#include <cstdint>

uint64_t sip_packets_sent_count();
int reg_ins_size();
int ipadr2regs_size();
int pending_packets_size();
int srvtrunks_size();
int dialog_cseqs_size();
