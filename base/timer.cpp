// Timers and schedulers: arming, disarming, the queue operations of the
// scheduler threads and the loop those threads run.
#include "base/timer.h"

#include <algorithm>
#include <new>

#include "base/mutex.h"
#include "base/time_text.h"

// Constant-initialised: usable before and after every other static object.
mutex timer_mutex{lock_rank_timer};

// Built right after the string constants, before other files' static
// objects, which may arm timers during their own initialisation.
scheduler ctrl_scheduler __attribute__((init_priority(201))) (true);
scheduler sip_timer_scheduler __attribute__((init_priority(201))) (true);
scheduler rtp_scheduler __attribute__((init_priority(201))) (true);

std::atomic<int> live_timeouts{0};

namespace {

// Shared by all schedulers; names one arming. Guarded by timer_mutex. 0 is
// kept for "empty queue", so the counter skips it when it wraps.
int sequence_counter = 1;

int next_sequence() {
    int s = sequence_counter;
    sequence_counter = s == INT32_MAX ? 1 : s + 1;
    return s;
}

// The wake-up event to signal once this thread has released timer_mutex (0
// for none): timer_mutex is never held across the signal's system call, and
// the woken thread does not find it still taken.
thread_local int wakeup_after_release = 0;

// Holds timer_mutex for a scope and, once it is released, signals the
// wake-up asked for meanwhile. Every holder of timer_mutex uses it.
struct timer_lock {
    timer_lock(const char* function, int number) : guard(timer_mutex, function, number) {}
    ~timer_lock() { unlock(); }
    timer_lock(const timer_lock&) = delete;
    timer_lock& operator=(const timer_lock&) = delete;
    void unlock() {
        if (!guard.held) return;
        guard.unlock();
        int id = wakeup_after_release;
        wakeup_after_release = 0;
        if (id != 0) wakeup_event_signal_id(id);
    }
    mutex_guard guard;
};

// A wait is cut into pieces of at most a day; the loop measures again after
// each piece, so timers weeks ahead neither fire early nor overflow the wait.
const int64_t longest_wait_ms = 24 * 3600 * 1000;

// Takes the first entry when its sequence number is `sequence` (any when
// `sequence` is 0), runs its callback without timer_mutex and returns whether
// it ran one.
bool run_first(scheduler& s, int sequence, const char* function) {
    timer_lock guard(function, 1);
    if (s.queue.empty()) return false;
    auto first = s.queue.begin();
    if (sequence != 0 && first->second.sequence != sequence) return false;
    timeout* t = first->second.timer;
    callback_argument call(t->call);
    // The node stays with the timer for its next arming.
    t->spare = s.queue.extract(first);
    // Release: the copy and the node above are complete before the timer
    // shows disarmed.
    t->sched.store(nullptr, std::memory_order_release);
    guard.unlock();
    // The callback may re-arm, disarm or destroy any timer, this one included.
    call_callback(call);
    return true;
}

}  // namespace

timeout::timeout() : sched(nullptr), due(0) {
    live_timeouts.fetch_add(1);
}

timeout::timeout(const timeout& other) : sched(nullptr), due(0) {
    timer_lock guard("timeout", 1);
    scheduler* s = other.sched.load(std::memory_order_relaxed);
    if (s) {
        sched.store(s, std::memory_order_relaxed);
        arm_timeout(*this, other.due.load(std::memory_order_relaxed), other.call);
    }
    live_timeouts.fetch_add(1);
}

timeout& timeout::operator=(const timeout& other) {
    if (this == &other) return *this;
    timer_lock guard("operator=", 1);
    clear_nolock(*this);
    scheduler* s = other.sched.load(std::memory_order_relaxed);
    if (s) {
        sched.store(s, std::memory_order_relaxed);
        arm_timeout(*this, other.due.load(std::memory_order_relaxed), other.call);
    }
    return *this;
}

timeout::~timeout() {
    clear(*this);
    live_timeouts.fetch_sub(1);
}

void timeout::callback(scheduler& s, time_ns due_time, const callback_argument& c) {
    timer_lock guard("callback", 1);
    clear_nolock(*this);
    sched.store(&s, std::memory_order_relaxed);
    arm_timeout(*this, due_time, c);
}

void callback(timeout& t, scheduler& s, time_ns delay, const callback_argument& c) {
    timer_lock guard("callback", 1);
    clear_nolock(t);
    t.sched.store(&s, std::memory_order_relaxed);
    time_ns due_time = time_ns_now();
    if (delay > 0) time_ns_add(due_time, delay);
    arm_timeout(t, due_time, c);
}

void arm_timeout(timeout& t, time_ns due_time, const callback_argument& c) {
    scheduler* s = t.sched.load(std::memory_order_relaxed);
    timer_entry value{&t, next_sequence()};
    t.entry = t.spare.empty() ? insert(*s, due_time, value) : insert(*s, due_time, value, t.spare);
    t.due.store(due_time, std::memory_order_relaxed);
    t.call = c;
}

void clear(timeout& t) {
    // Not armed at this moment: nothing to remove. This also keeps the
    // destruction of idle timers at exit away from timer_mutex.
    if (!timeout_is_armed(t)) return;
    timer_lock guard("clear", 1);
    clear_nolock(t);
}

void clear_nolock(timeout& t) {
    mutex_must_own(timer_mutex, "clear_nolock", 1);
    scheduler* s = t.sched.load(std::memory_order_relaxed);
    if (!s) return;
    t.spare = s->queue.extract(t.entry);
    t.sched.store(nullptr, std::memory_order_release);
}

int64_t timeout_remaining_ms(const timeout& t) {
    if (!timeout_is_armed(t)) return 0;
    return time_ns_diff_ms(t.due.load(std::memory_order_relaxed), time_ns_now());
}

int64_t timeout_remaining_seconds_at(const timeout& t, time_ns now) {
    if (!timeout_is_armed(t)) return 0;
    return (time_ns_diff_ms(t.due.load(std::memory_order_relaxed), now) + 500) / 1000;
}

int64_t timeout_remaining_seconds(const timeout& t) {
    return timeout_remaining_seconds_at(t, time_ns_now());
}

str timeout_due_hex(const timeout& t) {
    if (!timeout_is_armed(t)) return str_empty;
    return time_ns_to_hex(t.due.load(std::memory_order_relaxed));
}

scheduler::scheduler(bool kept) : waiting(nullptr), kept_at_exit(kept) {
    new (&queue) timer_queue();
}

scheduler::~scheduler() {
    if (kept_at_exit) return;
    // Timers that outlive their scheduler must find themselves disarmed.
    timer_lock guard("~scheduler", 1);
    for (auto& e : queue)
        e.second.timer->sched.store(nullptr, std::memory_order_relaxed);
    queue.~timer_queue();
}

timer_queue::iterator insert(scheduler& s, time_ns due_time, const timer_entry& value) {
    mutex_must_own(timer_mutex, "insert", 1);
    // Behind every entry with the same due time.
    auto it = s.queue.emplace_hint(s.queue.upper_bound(due_time), due_time, value);
    if (it == s.queue.begin()) trigger_wakeup_nolock(s);
    return it;
}

timer_queue::iterator insert(scheduler& s, time_ns due_time, const timer_entry& value,
                             timer_queue::node_type& node) {
    mutex_must_own(timer_mutex, "insert", 2);
    node.key() = due_time;
    node.mapped() = value;
    auto it = s.queue.insert(s.queue.upper_bound(due_time), std::move(node));
    if (it == s.queue.begin()) trigger_wakeup_nolock(s);
    return it;
}

int64_t delay(scheduler& s, time_ns& now, int& sequence) {
    timer_lock guard("delay", 1);
    now = time_ns_now();
    if (s.queue.empty()) return -1;
    auto first = s.queue.begin();
    sequence = first->second.sequence;
    int64_t d = time_ns_diff_ms(first->first, now);
    return d < 0 ? 0 : d;
}

int wait_id(scheduler& s) {
    timer_lock guard("wait_id", 1);
    return s.queue.empty() ? 0 : s.queue.begin()->second.sequence;
}

void next(scheduler& s) {
    run_first(s, 0, "next");
}

void register_wakeup(scheduler& s, wakeup_event& e) {
    wakeup_event_init(e);  // signalled by its id
    timer_lock guard("register_wakeup", 1);
    s.waiting = &e;
}

void register_wakeup(scheduler& s) {
    timer_lock guard("register_wakeup", 1);
    s.waiting = nullptr;
}

void trigger_wakeup(scheduler& s) {
    timer_lock guard("trigger_wakeup", 1);
    trigger_wakeup_nolock(s);
}

// The signal itself follows when the caller's timer_lock releases
// timer_mutex.
void trigger_wakeup_nolock(scheduler& s) {
    mutex_must_own(timer_mutex, "trigger_wakeup_nolock", 1);
    if (!s.waiting) return;
    int id = s.waiting->id;
    // A second scheduler woken within one hold: the first is signalled now.
    if (wakeup_after_release != 0 && wakeup_after_release != id)
        wakeup_event_signal_id(wakeup_after_release);
    wakeup_after_release = id;
}

int scheduler_size(scheduler& s) {
    timer_lock guard("scheduler_size", 1);
    return int(s.queue.size());
}

void run_scheduler_turn(scheduler& s, mutex& run_lock, wakeup_event& event) {
    time_ns now;
    int sequence = 0;
    int64_t d = delay(s, now, sequence);
    if (d == 0) {
        // Runs the entry measured above only if it is still the first one.
        run_first(s, sequence, "run_scheduler_turn");
        return;
    }
    register_wakeup(s, event);
    // An entry armed between the measurement and the registration did not
    // signal the event: measure again rather than sleep past it.
    if (wait_id(s) == sequence) {
        mutex_unlock(run_lock, "run_scheduler_turn", 1);
        if (d < 0)
            wakeup_event_wait(event);
        else
            wakeup_event_wait_ms(event, int(std::min(d, longest_wait_ms)));
        mutex_lock(run_lock, "run_scheduler_turn", 2);
    }
    register_wakeup(s);
    // Whatever ended the wait, the next turn measures again: an entry runs
    // only once the clock says it is due.
}

void run_scheduler_loop(scheduler& s, mutex& run_lock) {
    wakeup_event event;
    wakeup_event_init(event);
    mutex_lock(run_lock, "run_scheduler_loop", 1);
    for (;;)
        run_scheduler_turn(s, run_lock, event);
}
