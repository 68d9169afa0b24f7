// The control half's handlers of the dialog messages: admission and routing
// of incoming calls, responses, hang-ups, transfers, recording requests,
// client matter codes, hold, dialog timers, DTMF, port ends, ended play
// lists, send codecs, port numbers of new legs and written files. Each gets
// the raw content of its element. Caller holds ctrl_run_mutex.
#pragma once

#include "base/str.h"

void ctrl_on_get_dialog_policy(const str& content);
void ctrl_on_get_dialog_state(const str& content);
void ctrl_on_dialog_response(const str& content);
void ctrl_on_dialog_hangup(const str& content);
void ctrl_on_dialog_refer(const str& content);
void ctrl_on_dialog_rec(const str& content);
void ctrl_on_cmc(const str& content);
void ctrl_on_dialog_hold(const str& content);
void ctrl_on_dialog_timeout(const str& content);
void ctrl_on_dialog_dtmf(const str& content);
void ctrl_on_dialog_end(const str& content);
void ctrl_on_dialog_eof(const str& content);
void ctrl_on_rtp_send_codec(const str& content);
void ctrl_on_update_cid(const str& content);
void ctrl_on_file_written(const str& content);
