// The control half's handlers of the system messages from the server half:
// trunk status, administrator mails, blocked addresses, DNS answers,
// rejected certificates and the CSeq states. Each reads its element from
// the record. Caller holds ctrl_run_mutex.
#pragma once

#include "base/str.h"
#include "base/time_values.h"

struct link_message;

void ctrl_on_trunk_status(const link_message& message);
void ctrl_on_admin_email(const link_message& message);
void ctrl_on_black_list_adr(const link_message& message);
void ctrl_on_dns_response(const link_message& message);
void ctrl_on_rejected_certificate(const link_message& message);
void ctrl_on_cseq_set(const link_message& message);
void ctrl_on_cseq_delete(const link_message& message);
// Lifts the blocks recorded in accesslist whose end lies at or before now,
// and deletes their rows.
void ctrl_expire_address_blocks(time_ms now);

// How long a CSeq state is kept without a new CSeqSet: a day.
extern const int cseq_keep_seconds;
