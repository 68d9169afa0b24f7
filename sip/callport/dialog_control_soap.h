// The control half's messages that steer existing dialogs: their state
// (SetDialogState), named time-outs, re-INVITE, the talk and hold NOTIFY,
// REFER sent and answered,
// packet capture, prompts moved between ports, advice of charge, a port
// deleted, and the reset of the whole server half. Each handler reads its
// element from the record, every value unescaped, parses numbers strictly
// and runs under srv_run_mutex. A message with a malformed number
// is logged and dropped whole; one naming a port that is not in use changes
// nothing and is logged.
#pragma once

#include "base/str.h"

struct link_message;

void soap_dialog_state_set(const link_message& message);
void soap_dialog_timeout_set(const link_message& message);
void soap_dialog_timeout_clear(const link_message& message);
void soap_send_reinvite(const link_message& message);
void soap_send_notify_talk(const link_message& message);
void soap_send_refer(const link_message& message);
void soap_refer_response(const link_message& message);
void soap_delete_callport(const link_message& message);
void soap_reset(const link_message& message);
void soap_set_pcap(const link_message& message);
void soap_move_ivr(const link_message& message);
void soap_send_aoc(const link_message& message);
