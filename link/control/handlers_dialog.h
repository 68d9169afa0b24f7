// The control half's handlers of the dialog messages: admission and routing
// of incoming calls, responses, hang-ups, transfers, recording requests,
// client matter codes, hold, dialog timers, DTMF, port ends, ended play
// lists, send codecs, port numbers of new legs and written files. Each
// reads its element from the record. Caller holds ctrl_run_mutex.
#pragma once

#include "base/str.h"

struct link_message;

void ctrl_on_get_dialog_policy(const link_message& message);
void ctrl_on_get_dialog_state(const link_message& message);
void ctrl_on_dialog_response(const link_message& message);
void ctrl_on_dialog_hangup(const link_message& message);
void ctrl_on_dialog_refer(const link_message& message);
void ctrl_on_dialog_rec(const link_message& message);
void ctrl_on_cmc(const link_message& message);
void ctrl_on_dialog_hold(const link_message& message);
void ctrl_on_dialog_timeout(const link_message& message);
void ctrl_on_dialog_dtmf(const link_message& message);
void ctrl_on_dialog_end(const link_message& message);
void ctrl_on_dialog_eof(const link_message& message);
void ctrl_on_rtp_send_codec(const link_message& message);
void ctrl_on_update_cid(const link_message& message);
void ctrl_on_file_written(const link_message& message);
