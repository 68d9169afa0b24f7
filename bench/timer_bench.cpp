// Arming and firing 10,000 timers: on the calling thread, and handed to a
// scheduler thread as the halves of the exchange hand work to each other.
#include <benchmark/benchmark.h>

#include <atomic>
#include <thread>
#include <vector>

#include "base/mutex.h"
#include "base/timer.h"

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

}  // namespace
