// The server-bound queue of internal messages and its drain on the SIP timer
// thread. Lock order: srv_run_mutex, then the queue's lock; the queue's lock
// is never held while a handler runs or while the drain timer is armed.
#include "link/server_queue.h"

#include <unistd.h>

#include "base/mutex.h"
#include "base/timer.h"
#include "link/server_dispatch.h"
#include "net/run_locks.h"

soap_queue server_bound_queue;

namespace {

timeout drain_timer;

// A dialog start is followed by this pause with srv_run_mutex free.
const useconds_t dialog_start_pause_us = 5000;

}  // namespace

void dravel_post(const str& text) {
    mutex_lock(server_bound_queue.lock, "dravel_post", 1);
    server_bound_queue.texts.push_back(text);
    mutex_unlock(server_bound_queue.lock, "dravel_post", 2);
    // A drain still armed has yet to take the queue's lock, and finds this
    // text there: the SIP timer thread is woken once per batch, not once per
    // text. The drain disarms its timer before it takes the lock, so an
    // armed timer seen after the append cannot miss the text.
    if (!timeout_is_armed(drain_timer))
        callback(drain_timer, sip_timer_scheduler, 0, callback_argument(dravel_soap));
}

void dravel_soap() {
    mutex_must_own(srv_run_mutex, "dravel_soap", 1);
    mutex_lock(server_bound_queue.lock, "dravel_soap", 2);
    while (!server_bound_queue.texts.empty()) {
        str text = server_bound_queue.texts.front();
        server_bound_queue.texts.pop_front();
        mutex_unlock(server_bound_queue.lock, "dravel_soap", 3);
        int started_dialog = srv_dispatch_soap(text);
        mutex_unlock(srv_run_mutex, "dravel_soap", 4);
        if (started_dialog) usleep(dialog_start_pause_us);
        mutex_lock(srv_run_mutex, "dravel_soap", 5);
        mutex_lock(server_bound_queue.lock, "dravel_soap", 6);
    }
    mutex_unlock(server_bound_queue.lock, "dravel_soap", 7);
}

int srv_queue_size() {
    mutex_lock(server_bound_queue.lock, "srv_queue_size", 1);
    int n = int(server_bound_queue.texts.size());
    mutex_unlock(server_bound_queue.lock, "srv_queue_size", 2);
    return n;
}
