// The two halves' drains of the internal link run by the test thread, each
// under its own run lock as the SIP and control timer threads run them, and
// the hostile text every round trip carries. The store's test
// helpers (scratch_dir, text) come with it.
#pragma once

#include <string>

#include "base/mutex.h"
#include "base/timer.h"
#include "link/server_queue.h"
#include "net/run_locks.h"
#include "tests/store/scratch_dir.h"

// Markup, both quotes, an end tag and a message element, CR LF, a byte
// above 127 and a NUL byte.
inline str hostile_text() {
    return str("a&b<c>\"d'e</x><sns:Reset/>\r\n") + str_bytes(0xA9, 0x00);
}

// Runs every timer of the scheduler that is due now, holding its thread's
// run lock.
inline void drain_due_timers(scheduler& s, mutex& run_lock) {
    mutex_lock(run_lock, "drain_due_timers", 1);
    time_ns now;
    int sequence;
    while (scheduler_size(s) > 0 && delay(s, now, sequence) == 0)
        next(s);
    mutex_unlock(run_lock, "drain_due_timers", 2);
}

// The server half's part: the SIP thread's drain of the server-bound queue,
// then the due SIP timers.
inline void drain_server_half() {
    mutex_lock(srv_run_mutex, "drain_server_half", 1);
    dravel_soap();
    mutex_unlock(srv_run_mutex, "drain_server_half", 2);
    drain_due_timers(sip_timer_scheduler, srv_run_mutex);
}

// The control timer thread's part: the drain of the control-bound queue.
inline void drain_control_half() {
    drain_due_timers(ctrl_scheduler, ctrl_run_mutex);
}
