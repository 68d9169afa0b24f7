// Timers and their schedulers: queues of armed timers ordered by due time,
// each drained by one thread that runs the due callbacks with its half's run
// lock held.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>

#include "base/callback.h"
#include "base/time_values.h"

struct mutex;
struct scheduler;
struct timeout;
struct wakeup_event;

struct timer_entry {
    timeout* timer;
    int sequence;
};

typedef std::multimap<time_ns, timer_entry> timer_queue;

// All three schedulers and every timeout are guarded by timer_mutex; it is
// never held while a callback runs, nor while a scheduler's thread is
// signalled (the signal follows the release).
extern mutex timer_mutex;

struct timeout {
    timeout();
    timeout(const timeout& other);
    timeout& operator=(const timeout& other);
    ~timeout();

    // Arms this timer for an absolute due time (a time in the past runs at the
    // next turn of the scheduler's thread); replaces an earlier arming.
    void callback(scheduler& s, time_ns due_time, const callback_argument& c);

    callback_argument call;
    std::atomic<scheduler*> sched;  // present exactly while armed
    std::atomic<time_ns> due;       // meaningful only while armed
    timer_queue::iterator entry;    // meaningful only while armed
    // The queue node of the last arming, kept while disarmed so that arming
    // again (a periodic timer's every period) allocates nothing; empty while
    // armed. Not copied.
    timer_queue::node_type spare;
};

struct scheduler {
    // A scheduler kept at exit is never taken apart: its thread may still be
    // running while static objects are destroyed.
    explicit scheduler(bool kept_at_exit = false);
    ~scheduler();
    scheduler(const scheduler&) = delete;
    scheduler& operator=(const scheduler&) = delete;

    union {
        timer_queue queue;  // built and destroyed by the scheduler itself
    };
    wakeup_event* waiting;  // event of the thread waiting for this scheduler, if any
    bool kept_at_exit;
};

// The three schedulers: control (control timer thread), server SIP timers
// (SIP timer thread) and RTP (RTP thread).
extern scheduler ctrl_scheduler;
extern scheduler sip_timer_scheduler;
extern scheduler rtp_scheduler;

// Number of timeout objects in existence (status report).
extern std::atomic<int> live_timeouts;

// Arms the timer to run after delay (at once for a delay of 0 or less).
void callback(timeout& t, scheduler& s, time_ns delay, const callback_argument& c);
void arm_timeout(timeout& t, time_ns due_time, const callback_argument& c);  // timer_mutex held
void clear(timeout& t);
void clear_nolock(timeout& t);  // timer_mutex held
// Acquire: a timer seen disarmed here is no longer read by the scheduler's
// thread, so its owner may destroy it without taking timer_mutex.
inline bool timeout_is_armed(const timeout& t) {
    return t.sched.load(std::memory_order_acquire) != nullptr;
}

// Remaining time of an armed timer, 0 when not armed. The caller holds the run
// lock of the half that owns the timer.
int64_t timeout_remaining_ms(const timeout& t);
int64_t timeout_remaining_seconds(const timeout& t);
int64_t timeout_remaining_seconds_at(const timeout& t, time_ns now);
str timeout_due_hex(const timeout& t);  // hex text of the due time; empty when not armed

// Scheduler operations used by the thread loops. The node form inserts a
// node taken out of a queue (non-empty), which then holds the entry.
timer_queue::iterator insert(scheduler& s, time_ns due_time, const timer_entry& value);
timer_queue::iterator insert(scheduler& s, time_ns due_time, const timer_entry& value,
                             timer_queue::node_type& node);
int64_t delay(scheduler& s, time_ns& now, int& sequence);  // ms until due; -1 when empty
int wait_id(scheduler& s);
void next(scheduler& s);
void register_wakeup(scheduler& s, wakeup_event& e);
void register_wakeup(scheduler& s);
void trigger_wakeup(scheduler& s);
// timer_mutex held by an operation of this file: the registered event is
// signalled when that operation releases timer_mutex.
void trigger_wakeup_nolock(scheduler& s);
int scheduler_size(scheduler& s);

// One turn of a scheduler thread: waits until the first entry is due (or the
// queue changes) and runs it. The caller holds run_lock, which is released
// while waiting and held while the callback runs.
void run_scheduler_turn(scheduler& s, mutex& run_lock, wakeup_event& event);
// The loop of a scheduler thread; never returns.
[[noreturn]] void run_scheduler_loop(scheduler& s, mutex& run_lock);
