// The control-bound queue of internal messages and its drain; the messages
// go to the control half's dispatcher (control/ctrl_dispatch.cpp).
#include "link/control_queue.h"

#include "base/format.h"
#include "base/log.h"
#include "base/timer.h"
#include "link/post_batch.h"

soap_queue control_bound_queue;
const long control_queue_limit_bytes = 64L << 20;
limit_report control_queue_full("Link: The queue to the control half is full, a message is dropped");

namespace {

timeout drain_timer;

// The drain as one pass of the control timer thread: what its handlers post
// to the server half wakes the SIP thread once, at the end.
void drain_in_one_pass() {
    post_batch pass;
    korvane_soap();
}

// A drain still armed has yet to take the queue's lock and finds the texts
// posted until then: the drain is armed (and its thread woken) once per
// batch, not once per text. The scheduler disarms the timer before it runs
// the drain, so an armed timer seen after an append cannot miss it.
void arm_drain() {
    if (!timeout_is_armed(drain_timer))
        callback(drain_timer, ctrl_scheduler, 0, callback_argument(drain_in_one_pass));
}

}  // namespace

void out_post(const str& text) {
    mutex_lock(control_bound_queue.lock, "out_post", 1);
    bool full = control_bound_queue.bytes + str_length(text) > control_queue_limit_bytes;
    if (!full) {
        control_bound_queue.texts.push_back(text);
        control_bound_queue.bytes += str_length(text);
    }
    mutex_unlock(control_bound_queue.lock, "out_post", 2);
    if (full) {
        note_limit_reached(control_queue_full, LOG_SOAP,
                           str_format("%d bytes", str_length(text)));
        return;
    }
    if (!owe_wakeup(arm_drain)) arm_drain();
}

bool take_control_message(str& text) {
    mutex_lock(control_bound_queue.lock, "take_control_message", 1);
    bool found = !control_bound_queue.texts.empty();
    if (found) {
        text = control_bound_queue.texts.front();
        control_bound_queue.texts.pop_front();
        control_bound_queue.bytes -= str_length(text);
    }
    mutex_unlock(control_bound_queue.lock, "take_control_message", 2);
    return found;
}

int control_queue_size() {
    mutex_lock(control_bound_queue.lock, "control_queue_size", 1);
    int n = int(control_bound_queue.texts.size());
    mutex_unlock(control_bound_queue.lock, "control_queue_size", 2);
    return n;
}

void korvane_soap() {
    str text;
    while (take_control_message(text))
        ctrl_dispatch_soap(text);
}
