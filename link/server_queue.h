// The server-bound queue of internal messages: the control half appends
// message texts, the SIP thread drains them one at a time in arrival order
// under srv_run_mutex, so the answers a message makes leave from the thread
// that owns the SIP sockets.
#pragma once

#include "base/str.h"
#include "link/control_queue.h"

extern soap_queue server_bound_queue;

// Appends the text and, unless a wake-up is still pending, makes the
// queue's descriptor readable: at once, or when the posting thread's pass
// ends (post_batch); takes only the queue's lock and never waits for the
// server half.
void dravel_post(const str& text);
// Readable while posted texts wait for a drain: the SIP thread polls it
// with its sockets, and texts posted before the threads start find it
// readable at the thread's first poll. dravel_soap makes it unreadable.
int server_queue_descriptor();
// The drain. Caller holds srv_run_mutex, which it releases after every
// message, yielding the processor after a dialog start.
void dravel_soap();
// Texts waiting, the one being dispatched no longer counted.
int srv_queue_size();
