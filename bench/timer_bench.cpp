// Arming and firing 10,000 timers: on the calling thread, and handed to a
// scheduler thread as the halves of the exchange hand work to each other;
// and timer_mutex under load: several threads arming timers on the three
// schedulers while their threads fire them.
#include <benchmark/benchmark.h>
#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "base/mutex.h"
#include "base/timer.h"
#include "bench/string_load.h"
#include "net/run_locks.h"

namespace {

const bool threads_started = (single_threaded = false, true);
const int timer_count = 10000;

std::atomic<int> fired{0};
void count_fired(int) {
    fired.fetch_add(1, std::memory_order_relaxed);
}

// All timers armed with spread due times, then the queue drained in order.
void timers_arm_and_fire(benchmark::State& state) {
    scheduler s;
    std::vector<timeout> timers(timer_count);
    for (auto _ : state) {
        time_ns now = time_ns_now();
        for (int i = 0; i < timer_count; i++)
            timers[i].callback(s, now - (i * 7919) % timer_count,
                               callback_argument(count_fired, i));
        for (int i = 0; i < timer_count; i++)
            next(s);
    }
    state.SetItemsProcessed(state.iterations() * timer_count);
}
BENCHMARK(timers_arm_and_fire)->Unit(benchmark::kMillisecond);

// Re-arming armed timers (remove plus insert) in a queue of 10,000.
void timers_rearm(benchmark::State& state) {
    scheduler s;
    std::vector<timeout> timers(timer_count);
    time_ns hour = time_ns_from_seconds(3600);
    for (auto& t : timers)
        callback(t, s, hour, callback_argument(count_fired, 0));
    int i = 0;
    for (auto _ : state) {
        callback(timers[i], s, hour + i, callback_argument(count_fired, i));
        i = (i + 1) % timer_count;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(timers_rearm);

// Zero-delay timers armed from this thread, run by a scheduler thread.
void timers_to_scheduler_thread(benchmark::State& state) {
    scheduler s;
    mutex run_lock;
    std::atomic<bool> stop{false};
    std::thread runner([&] {
        wakeup_event event;
        wakeup_event_init(event);
        mutex_lock(run_lock, "runner", 1);
        while (!stop)
            run_scheduler_turn(s, run_lock, event);
        mutex_unlock(run_lock, "runner", 2);
    });
    std::vector<timeout> timers(timer_count);
    for (auto _ : state) {
        fired = 0;
        for (int i = 0; i < timer_count; i++)
            callback(timers[i], s, 0, callback_argument(count_fired, i));
        while (fired.load(std::memory_order_relaxed) < timer_count)
            std::this_thread::yield();
    }
    stop = true;
    timeout nudge;
    callback(nudge, s, 0, callback_argument());
    runner.join();
    state.SetItemsProcessed(state.iterations() * timer_count);
}
BENCHMARK(timers_to_scheduler_thread)->Unit(benchmark::kMillisecond)->UseRealTime();

// The three scheduler threads as the daemon runs them: the control timer
// thread under ctrl_run_mutex, the SIP timer thread and the RTP thread under
// srv_run_mutex, the RTP thread at real-time priority when permitted. Started
// once, they run until the program ends.
struct daemon_schedulers {
    daemon_schedulers() {
        std::thread([] { run_scheduler_loop(ctrl_scheduler, ctrl_run_mutex); }).detach();
        std::thread([] { run_scheduler_loop(sip_timer_scheduler, srv_run_mutex); }).detach();
        std::thread([] {
            sched_param parameter = {};
            parameter.sched_priority = sched_get_priority_min(SCHED_RR);
            if (pthread_setschedparam(pthread_self(), SCHED_RR, &parameter) == 0)
                mutex_mark_real_time_thread();
            run_scheduler_loop(rtp_scheduler, srv_run_mutex);
        }).detach();
    }
};

scheduler* const all_schedulers[3] = {&ctrl_scheduler, &sip_timer_scheduler, &rtp_scheduler};
std::atomic<long> load_fired{0};
void count_load(int) {
    load_fired.fetch_add(1, std::memory_order_relaxed);
}
void count_text(const str&) {
    load_fired.fetch_add(1, std::memory_order_relaxed);
}

// Each thread keeps 64 timers and re-arms them in turn, zero-delay, on the
// three schedulers in turn: every arming takes timer_mutex, and so does every
// turn of the three scheduler threads that fire them. Items: armings.
void timers_on_three_schedulers(benchmark::State& state) {
    static daemon_schedulers started;
    std::vector<timeout> timers(64);
    long armed = 0;
    for (auto _ : state) {
        for (size_t i = 0; i < timers.size(); i++)
            callback(timers[i], *all_schedulers[(armed + long(i)) % 3], 0,
                     callback_argument(count_load, 0));
        armed += long(timers.size());
    }
    for (auto& t : timers)
        clear(t);
    state.SetItemsProcessed(armed);
    if (state.thread_index() == 0) state.counters["fired"] = double(load_fired.exchange(0));
}
BENCHMARK(timers_on_three_schedulers)->ThreadRange(1, 8)->UseRealTime();

// The same armings on timers due in an hour: no firing, only the queues'
// insert and remove under timer_mutex.
void timers_rearm_on_three_schedulers(benchmark::State& state) {
    static daemon_schedulers started;
    std::vector<timeout> timers(64);
    time_ns hour = time_ns_from_seconds(3600);
    long armed = 0;
    for (auto _ : state) {
        for (size_t i = 0; i < timers.size(); i++)
            callback(timers[i], *all_schedulers[(armed + long(i)) % 3], hour + long(i),
                     callback_argument(count_load, 0));
        armed += long(timers.size());
    }
    for (auto& t : timers)
        clear(t);
    state.SetItemsProcessed(armed);
}
BENCHMARK(timers_rearm_on_three_schedulers)->ThreadRange(1, 8)->UseRealTime();

// The reference beside the re-arming above: the same removal and insertion
// in three shared ordered maps, under a plain recursive platform lock and
// under one that inherits priority, as timer_mutex does.
template <int kind>
void reference_rearm(benchmark::State& state) {
    static pthread_mutex_t lock = {{__PTHREAD_MUTEX_INITIALIZER(kind)}};
    static timer_queue queues[3];
    const size_t count = 64;
    std::vector<timer_queue::iterator> entries(count);
    std::vector<size_t> queue_of(count);
    time_ns hour = time_ns_from_seconds(3600);
    pthread_mutex_lock(&lock);
    for (size_t i = 0; i < count; i++)
        entries[i] = queues[queue_of[i] = i % 3].emplace(hour, timer_entry{nullptr, 0});
    pthread_mutex_unlock(&lock);
    size_t armed = 0;
    for (auto _ : state) {
        for (size_t i = 0; i < count; i++) {
            size_t to = (armed + i) % 3;
            pthread_mutex_lock(&lock);
            queues[queue_of[i]].erase(entries[i]);
            entries[i] = queues[to].emplace(hour + time_ns(i), timer_entry{nullptr, int(i)});
            pthread_mutex_unlock(&lock);
            queue_of[i] = to;
        }
        armed += count;
    }
    pthread_mutex_lock(&lock);
    for (size_t i = 0; i < count; i++)
        queues[queue_of[i]].erase(entries[i]);
    pthread_mutex_unlock(&lock);
    state.SetItemsProcessed(int64_t(armed));
}
void reference_rearm_plain_lock(benchmark::State& state) {
    reference_rearm<PTHREAD_MUTEX_RECURSIVE_NP>(state);
}
void reference_rearm_inheriting_lock(benchmark::State& state) {
    reference_rearm<PTHREAD_MUTEX_RECURSIVE_NP | platform_mutex_prio_inherit>(state);
}
BENCHMARK(reference_rearm_plain_lock)->ThreadRange(1, 8)->UseRealTime();
BENCHMARK(reference_rearm_inheriting_lock)->ThreadRange(1, 8)->UseRealTime();

// The 50th, 99th and 99.9th percentiles and the largest of times in
// nanoseconds, as counters in microseconds named after what was timed.
void report_percentiles(benchmark::State& state, const std::string& what,
                        std::vector<int64_t>& ns) {
    std::sort(ns.begin(), ns.end());
    size_t n = ns.size();
    state.counters[what + "_p50_us"] = double(ns[n / 2]) / 1000.0;
    state.counters[what + "_p99_us"] = double(ns[n * 99 / 100]) / 1000.0;
    state.counters[what + "_p999_us"] = double(ns[n * 999 / 1000]) / 1000.0;
    state.counters[what + "_max_us"] = double(ns[n - 1]) / 1000.0;
}

// Paced, as the running exchange arms them rather than flat out: each thread
// arms one zero-delay timer every interval (the argument, in microseconds:
// 500 is 2,000 a second, 50 is 20,000) on the three schedulers in turn, and
// the time each arming takes is kept. Its 99th and 99.9th percentiles,
// beside the median, show whether timer_mutex makes threads wait.
void timers_paced_on_three_schedulers(benchmark::State& state) {
    static daemon_schedulers started;
    const int armings = 10000;
    time_ns interval = state.range(0) * 1000;
    std::vector<timeout> timers(64);
    std::vector<int64_t> took(armings);
    for (auto _ : state) {
        time_ns next = time_ns_now();
        for (int i = 0; i < armings; i++) {
            time_ns_add(next, interval);
            while (time_ns_now() < next)
                std::this_thread::yield();
            time_ns start = time_ns_now();
            callback(timers[size_t(i) % timers.size()], *all_schedulers[i % 3], 0,
                     callback_argument(count_load, 0));
            took[size_t(i)] = time_ns_now() - start;
        }
    }
    for (auto& t : timers)
        clear(t);
    state.SetItemsProcessed(state.iterations() * armings);
    if (state.thread_index() == 0) report_percentiles(state, "arm", took);
}
BENCHMARK(timers_paced_on_three_schedulers)
    ->ArgName("interval_us")
    ->Arg(500)
    ->Arg(50)
    ->ThreadRange(1, 8)
    ->Iterations(1)
    ->UseRealTime();

// One thread arms as the server half posts work, a zero-delay timer every
// 50 us carrying a message text, on the three schedulers in turn, while
// their threads fire them, and seven other threads copy strings and
// allocate flat out (the argument: 0 without them, the reference, and 1
// with them). Reported in microseconds: the time one arming takes ("arm";
// it copies the text into the timer under timer_mutex, so the string locks'
// waits are in it) and, just before it, the time taking timer_mutex alone
// takes ("lock"), the wait for the scheduler threads that a lock per
// scheduler would spare.
void timers_paced_under_string_load(benchmark::State& state) {
    static daemon_schedulers started;
    const int armings = 10000;
    const time_ns interval = 50 * 1000;
    static const str message = str_repeat('m', 400);
    std::vector<timeout> timers(64);
    std::vector<int64_t> took(armings), locked(armings);
    for (auto _ : state) {
        string_load load(state.range(0) != 0 ? 7 : 0);
        time_ns next = time_ns_now();
        for (int i = 0; i < armings; i++) {
            time_ns_add(next, interval);
            while (time_ns_now() < next)
                std::this_thread::yield();
            callback_argument posted(count_text, message);
            time_ns start = time_ns_now();
            mutex_lock(timer_mutex, "timers_paced_under_string_load", 1);
            time_ns got = time_ns_now();
            mutex_unlock(timer_mutex, "timers_paced_under_string_load", 2);
            time_ns arm_start = time_ns_now();
            callback(timers[size_t(i) % timers.size()], *all_schedulers[i % 3], 0, posted);
            time_ns armed = time_ns_now();
            locked[size_t(i)] = got - start;
            took[size_t(i)] = armed - arm_start;
        }
    }
    for (auto& t : timers)
        clear(t);
    state.SetItemsProcessed(state.iterations() * armings);
    report_percentiles(state, "lock", locked);
    report_percentiles(state, "arm", took);
}
BENCHMARK(timers_paced_under_string_load)
    ->ArgName("load")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->UseRealTime();

}  // namespace
