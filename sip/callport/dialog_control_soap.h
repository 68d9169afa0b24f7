// The control half's messages that steer existing dialogs: their state
// (SetDialogState), named time-outs, re-INVITE, REFER sent and answered,
// packet capture, prompts moved between ports, advice of charge, a port
// deleted, and the reset of the whole server half. Each handler takes the
// raw content of its element, reads every value unescaped, parses numbers
// strictly and runs under srv_run_mutex. A message with a malformed number
// is logged and dropped whole; one naming a port that is not in use changes
// nothing and is logged.
#pragma once

#include "base/str.h"

void soap_dialog_state_set(const str& content);
void soap_dialog_timeout_set(const str& content);
void soap_dialog_timeout_clear(const str& content);
void soap_send_reinvite(const str& content);
void soap_send_refer(const str& content);
void soap_refer_response(const str& content);
void soap_delete_callport(const str& content);
void soap_reset(const str& content);
void soap_set_pcap(const str& content);
void soap_move_ivr(const str& content);
void soap_send_aoc(const str& content);
