// The control half's handlers of the system messages from the server half:
// trunk status, administrator mails, blocked addresses, DNS answers,
// rejected certificates and the CSeq states. Each gets the raw content of
// its element. Caller holds ctrl_run_mutex.
#pragma once

#include "base/str.h"

void ctrl_on_trunk_status(const str& content);
void ctrl_on_admin_email(const str& content);
void ctrl_on_black_list_adr(const str& content);
void ctrl_on_dns_response(const str& content);
void ctrl_on_rejected_certificate(const str& content);
void ctrl_on_cseq_set(const str& content);
void ctrl_on_cseq_delete(const str& content);

// How long a CSeq state is kept without a new CSeqSet: a day.
extern const int cseq_keep_seconds;
