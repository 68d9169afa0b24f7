// Wake-up latency of a real-time thread, as the RTP thread runs, while seven
// other threads copy strings and allocate flat out. The thread sleeps until
// a deadline every 250 us, then does one frame's work as the RTP thread does
// it: srv_run_mutex, an audio frame copied and made its own, its timer
// re-armed on the RTP scheduler. Reported in microseconds: "wake" from the
// deadline until the thread runs again, "frame" from the deadline until its
// work is done, "work" the work alone (the waits for locks are in it); 50th,
// 99th and 99.9th percentiles and the largest of 10,000 turns.
// The reference beside it in the same run: the same thread with the other
// threads idle, and the same thread at ordinary priority. "real_time" is 1
// when SCHED_RR at the minimum priority was granted, 0 when it was not
// (the figures are then those of an ordinary thread).
#include <benchmark/benchmark.h>
#include <pthread.h>
#include <sched.h>
#include <time.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "base/mutex.h"
#include "base/str.h"
#include "base/timer.h"
#include "bench/string_load.h"
#include "net/run_locks.h"

namespace {

// Measured as in the running daemon, with real locks.
const bool threads_started = (single_threaded = false, true);

const int turns = 10000;
const long period_ns = 250000;
const int load_threads = 7;

void frame_done() {}

int64_t ns_between(const timespec& from, const timespec& to) {
    return int64_t(to.tv_sec - from.tv_sec) * 1000000000 + (to.tv_nsec - from.tv_nsec);
}

struct latencies {
    std::vector<int64_t> wake, frame, work;
    bool real_time = false;
};

// The measured thread: at the minimum real-time priority when asked for and
// permitted.
void measure(bool want_real_time, latencies& out) {
    if (want_real_time) {
        sched_param parameter = {};
        parameter.sched_priority = sched_get_priority_min(SCHED_RR);
        out.real_time = pthread_setschedparam(pthread_self(), SCHED_RR, &parameter) == 0;
        if (out.real_time) mutex_mark_real_time_thread();
    }
    str frame_source = str_repeat(char(0x55), 160);
    timeout frame_timer;
    out.wake.reserve(turns);
    out.frame.reserve(turns);
    out.work.reserve(turns);
    timespec deadline;
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    for (int i = 0; i < turns; i++) {
        deadline.tv_nsec += period_ns;
        if (deadline.tv_nsec >= 1000000000) {
            deadline.tv_sec++;
            deadline.tv_nsec -= 1000000000;
        }
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr);
        timespec woke, done;
        clock_gettime(CLOCK_MONOTONIC, &woke);
        {
            mutex_guard guard(srv_run_mutex, "rtp_frame", 1);
            str frame(frame_source);
            writable(frame, 0);
            benchmark::DoNotOptimize(frame.buffer);
            callback(frame_timer, rtp_scheduler, time_ns_from_ms(20),
                     callback_argument(frame_done));
        }
        clock_gettime(CLOCK_MONOTONIC, &done);
        out.wake.push_back(ns_between(deadline, woke));
        out.frame.push_back(ns_between(deadline, done));
        out.work.push_back(ns_between(woke, done));
    }
    clear(frame_timer);
}

double percentile_us(std::vector<int64_t>& v, double p) {
    std::sort(v.begin(), v.end());
    size_t at = std::min(v.size() - 1, size_t(p * double(v.size())));
    return double(v[at]) / 1000.0;
}

// Arguments: whether the seven threads load the machine, and whether the
// measured thread asks for real-time priority.
void rt_wakeup_latency(benchmark::State& state) {
    bool loaded = state.range(0) != 0;
    bool want_real_time = state.range(1) != 0;
    latencies result;
    for (auto _ : state) {
        string_load load(loaded ? load_threads : 0);
        std::thread measured([&] { measure(want_real_time, result); });
        measured.join();
        state.SetIterationTime(double(turns) * double(period_ns) / 1e9);
    }
    state.counters["real_time"] = result.real_time ? 1 : 0;
    state.counters["wake_p50_us"] = percentile_us(result.wake, 0.5);
    state.counters["wake_p999_us"] = percentile_us(result.wake, 0.999);
    state.counters["wake_max_us"] = double(result.wake.back()) / 1000.0;
    state.counters["frame_p50_us"] = percentile_us(result.frame, 0.5);
    state.counters["frame_p99_us"] = percentile_us(result.frame, 0.99);
    state.counters["frame_p999_us"] = percentile_us(result.frame, 0.999);
    state.counters["frame_max_us"] = double(result.frame.back()) / 1000.0;
    state.counters["work_p50_us"] = percentile_us(result.work, 0.5);
    state.counters["work_p999_us"] = percentile_us(result.work, 0.999);
    state.counters["work_max_us"] = double(result.work.back()) / 1000.0;
}
BENCHMARK(rt_wakeup_latency)
    ->ArgNames({"load", "rt"})
    ->Args({0, 1})
    ->Args({1, 1})
    ->Args({1, 0})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
