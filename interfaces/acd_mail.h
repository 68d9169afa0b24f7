// Agent-group mails: the queue report of the day just ended and the notice
// to an agent connected to a queued call. Callers hold ctrl_run_mutex.
#pragma once

#include <cstdint>

#include "base/str.h"

// The queue report to the addresses: attach "true" or "txt" attaches the
// call list as text, "html" as an HTML page, any other value sends it
// inline.
void send_queue_email(int group, const str& to, const str& attach);
// Sent when the agent has an address and the group a template in `ecc`.
void email_acd_connect(int32_t call, int group, int agent);
