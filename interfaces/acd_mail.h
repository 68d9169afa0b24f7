// Agent-group mails: the queue report of the day just ended and the notice
// to an agent connected to a queued call. Callers hold ctrl_run_mutex.
#pragma once

#include <cstdint>

#include "base/str.h"

// The report to an address, its call list attached as text when attach is
// "true", else inline.
void send_queue_email(int group, const str& to, const str& attach);
// Sent when the agent has an address and the group a template in `ecc`.
void email_acd_connect(int32_t call, int group, int agent);
