// The control half's messages that create and prepare dialogs: an outgoing
// leg or a media-only paging port (StartDialog), the policy of an incoming
// leg (SetDialogPolicy), codecs, credentials, caller-ID, a stored CSeq
// counter, listeners, and the SIP text and DTLS records of browser legs.
// Each handler takes the raw content of its element, reads every value
// unescaped and runs under srv_run_mutex.
#pragma once

#include "base/str.h"

void soap_start_dialog_set(const str& content);
void soap_dialog_policy_set(const str& content);
void soap_set_codecs(const str& content);
void soap_set_dialog_credentials(const str& content);
void soap_dialog_cid_set(const str& content);
void soap_cseq_load(const str& content);
void soap_set_listener(const str& content);
void soap_wrtc_invite_received(const str& content);
void soap_wrtc_dtls_output(const str& content);
