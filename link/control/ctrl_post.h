// The control half's sending end of the internal message link, and the link
// figures that the status report and SNMP read.
#pragma once

#include <cstdint>

#include "base/str.h"

// Wraps one message body in the envelope and appends it to the server-bound
// queue; never waits for the server half. Caller holds ctrl_run_mutex (or
// runs before the threads exist) and not srv_run_mutex.
void ctrl_post_soap(const str& body);

// When set, ctrl_post_soap hands each body to it instead of queueing the
// envelope: the seam through which tests see what the control half posts.
extern void (*ctrl_post_seam)(const str& body);

// Requests of the server half waiting for credentials: the server half
// never asks for one, so always 0.
int publishers_size();

// Administrator mails about RTP and call time-outs since the start; read by
// SNMP, never reset.
uint64_t rtp_timeout_notices();
uint64_t call_timeout_notices();
void count_timeout_notice(const str& type);  // "email_rtp_timeout", "email_call_timeout"
