// The control half's messages that create and prepare dialogs: an outgoing
// leg or a media-only paging port (StartDialog), the policy of an incoming
// leg (SetDialogPolicy), codecs, credentials, caller-ID, a stored CSeq
// counter, listeners, and the SIP text and DTLS records of browser legs.
// Each handler reads its element from the record, every value unescaped,
// and runs under srv_run_mutex.
#pragma once

#include "base/str.h"

struct link_message;

void soap_start_dialog_set(const link_message& message);
void soap_dialog_policy_set(const link_message& message);
void soap_set_codecs(const link_message& message);
void soap_set_dialog_credentials(const link_message& message);
void soap_dialog_cid_set(const link_message& message);
void soap_cseq_load(const link_message& message);
void soap_set_listener(const link_message& message);
void soap_wrtc_invite_received(const link_message& message);
void soap_wrtc_dtls_output(const link_message& message);
