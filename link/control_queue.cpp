// The control-bound queue of internal messages and its drain; the messages
// go to the control half's dispatcher (control/ctrl_dispatch.cpp).
#include "link/control_queue.h"

#include "base/timer.h"

soap_queue control_bound_queue;

namespace {

timeout drain_timer;

}  // namespace

void soap_queue_post(soap_queue& q, const str& text, timeout& drain, scheduler& s,
                     void (*drain_function)(), const char* trace_name) {
    mutex_lock(q.lock, trace_name, 1);
    q.texts.push_back(text);
    mutex_unlock(q.lock, trace_name, 2);
    // A drain still armed has yet to take the queue's lock and finds this
    // text there: the drain is armed (and its thread woken) once per batch,
    // not once per text. The scheduler disarms the timer before it runs
    // the drain, so an armed timer seen after the append cannot miss it.
    if (!timeout_is_armed(drain)) callback(drain, s, 0, callback_argument(drain_function));
}

void out_post(const str& text) {
    soap_queue_post(control_bound_queue, text, drain_timer, ctrl_scheduler, korvane_soap,
                    "out_post");
}

bool take_control_message(str& text) {
    mutex_lock(control_bound_queue.lock, "take_control_message", 1);
    bool found = !control_bound_queue.texts.empty();
    if (found) {
        text = control_bound_queue.texts.front();
        control_bound_queue.texts.pop_front();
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

int control_queue_length() {
    return control_queue_size();
}
