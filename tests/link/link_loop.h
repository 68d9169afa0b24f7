// The two halves' drains of the internal link run by the test thread, each
// under its own run lock as the SIP timer and control timer threads run
// them, and the hostile text every round trip carries. The store's test
// helpers (scratch_dir, text) come with it.
#pragma once

#include <string>

#include "base/mutex.h"
#include "base/timer.h"
#include "net/run_locks.h"
#include "tests/store/scratch_dir.h"

// Markup, both quotes, an end tag and a message element, CR LF, a byte
// above 127 and a NUL byte.
inline str hostile_text() {
    return str("a&b<c>\"d'e</x><sns:Reset/>\r\n") + str_bytes(0xA9, 0x00);
}

// Runs every timer of the SIP timer scheduler that is due now: the drain
// of the server-bound queue among them.
inline void drain_server_half() {
    mutex_lock(srv_run_mutex, "drain_server_half", 1);
    time_ns now;
    int sequence;
    while (scheduler_size(sip_timer_scheduler) > 0 && delay(sip_timer_scheduler, now, sequence) == 0)
        next(sip_timer_scheduler);
    mutex_unlock(srv_run_mutex, "drain_server_half", 2);
}

// The same for the control timer scheduler and the control-bound queue.
inline void drain_control_half() {
    mutex_lock(ctrl_run_mutex, "drain_control_half", 1);
    time_ns now;
    int sequence;
    while (scheduler_size(ctrl_scheduler) > 0 && delay(ctrl_scheduler, now, sequence) == 0)
        next(ctrl_scheduler);
    mutex_unlock(ctrl_run_mutex, "drain_control_half", 2);
}
