// The server-bound queue of internal messages and the wake-up of its drain
// on the SIP thread. Lock order: srv_run_mutex, then the queue's lock; the
// queue's lock is never held while a handler runs or while the SIP thread
// is woken.
#include "link/server_queue.h"

#include <sched.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>

#include "base/mutex.h"
#include "link/post_batch.h"
#include "link/server_dispatch.h"
#include "net/run_locks.h"

soap_queue server_bound_queue;

namespace {

// Set by the post that wakes the SIP thread, cleared by the drain before it
// looks at the queue: one write to the descriptor per batch of posts.
std::atomic<bool> wake_pending{false};

void wake_sip_thread() {
    uint64_t one = 1;
    if (write(server_queue_descriptor(), &one, sizeof one) < 0) return;
}

}  // namespace

int server_queue_descriptor() {
    static const int fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    return fd;
}

void dravel_post(const str& text) {
    mutex_lock(server_bound_queue.lock, "dravel_post", 1);
    server_bound_queue.texts.push_back(text);
    mutex_unlock(server_bound_queue.lock, "dravel_post", 2);
    // A pending wake-up leads to a drain that has yet to take the queue's
    // lock, and finds this text there: the SIP thread is woken once per
    // batch, not once per text. The drain clears the flag before it takes
    // the lock, so a flag seen set after the append cannot miss the text.
    // Inside a pass of the posting thread the wake-up waits for its end.
    if (wake_pending.exchange(true, std::memory_order_acq_rel)) return;
    if (!owe_wakeup(wake_sip_thread)) wake_sip_thread();
}

void dravel_soap() {
    mutex_must_own(srv_run_mutex, "dravel_soap", 1);
    uint64_t count;
    if (read(server_queue_descriptor(), &count, sizeof count) < 0) count = 0;
    wake_pending.store(false, std::memory_order_seq_cst);
    mutex_lock(server_bound_queue.lock, "dravel_soap", 2);
    while (!server_bound_queue.texts.empty()) {
        str text = server_bound_queue.texts.front();
        server_bound_queue.texts.pop_front();
        mutex_unlock(server_bound_queue.lock, "dravel_soap", 3);
        int started_dialog = srv_dispatch_soap(text);
        mutex_unlock(srv_run_mutex, "dravel_soap", 4);
        // After a dialog start the RTP and SIP timer threads get their turn
        // at once: a fixed sleep here would stall the SIP sockets, which
        // this thread serves too.
        if (started_dialog) sched_yield();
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
