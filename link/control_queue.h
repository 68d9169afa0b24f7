// The control-bound queue of internal messages: the server half appends
// message texts, the control timer thread drains them in arrival order.
#pragma once

#include <deque>

#include "base/limit_report.h"
#include "base/mutex.h"
#include "base/str.h"

struct scheduler;
struct timeout;

struct soap_queue {
    mutex lock{lock_rank_message_queue};  // taken only to append or remove a text
    std::deque<str> texts;
    long bytes = 0;  // of the texts waiting
};

extern soap_queue control_bound_queue;

// Appends the text and arms the drain on the control scheduler (never with
// the queue's lock held): at once, or when the posting thread's pass ends
// (post_batch); never waits for the control half. The queue holds
// control_queue_limit_bytes at most: a text beyond is dropped, counted and
// logged once an interval (the server half bounds what it asks per request
// well below, so this is the last guard of a control half that stalls).
void out_post(const str& text);
extern const long control_queue_limit_bytes;
extern limit_report control_queue_full;
// Removes and returns the first text; false when the queue is empty.
bool take_control_message(str& text);
// Texts waiting.
int control_queue_size();

// The control timer thread's drain of the control-bound queue.
void korvane_soap();

// Hands one internal message to its handler in the control half; a
// malformed envelope or an unknown message is logged and dropped whole.
// Caller holds ctrl_run_mutex.
void ctrl_dispatch_soap(const str& text);
