// The server-bound queue of internal messages: the control half appends
// message texts, the SIP timer thread drains them one at a time in arrival
// order under srv_run_mutex.
#pragma once

#include "base/str.h"
#include "link/control_queue.h"

extern soap_queue server_bound_queue;

// Appends the text and, unless a drain is already armed, arms the drain on
// the SIP timer scheduler at once; takes only the queue's lock and never
// waits for the server half.
void dravel_post(const str& text);
// The drain timer's callback. Caller holds srv_run_mutex, which it releases
// after every message (5 ms longer after a dialog start).
void dravel_soap();
// Texts waiting, the one being dispatched no longer counted.
int srv_queue_size();
