// Sizes of the SIP transport's registrations, transactions and trunks that
// the status report reads, and the count of sent packets for the SNMP agent.
// pending_packets_size and dialog_cseqs_size are the transaction layer's.
#pragma once

#include <cstdint>

#include "sip/transaction/cseq_store.h"
#include "sip/transaction/pending_packet.h"

uint64_t sip_packets_sent_count();
int reg_ins_size();
int ipadr2regs_size();
int srvtrunks_size();
