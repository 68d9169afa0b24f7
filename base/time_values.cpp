// Clock readings and the start-up probe of the timer clock.
#include "base/time_values.h"

#include <sys/time.h>

// Reads the timer and wall clocks; probe_clock_precision may switch the clock behind time_ns_now
// without locking, so it has to run before other threads read it and before any reading is kept
// for comparison.
int clock_precision_us = 0;
time_ns media_tick = 0;

namespace {
clockid_t timer_clock = CLOCK_MONOTONIC;
}

time_ns time_ns_now() {
    timespec ts;
    clock_gettime(timer_clock, &ts);
    return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

time_ms time_ms_now() {
    timeval tv;
    gettimeofday(&tv, nullptr);
    return time_ms(tv.tv_sec) * 1000 + time_ms(tv.tv_usec) / 1000;
}

timespec time_deadline_ms(uint32_t ms) {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    ts.tv_sec += ms / 1000;
    ts.tv_nsec += long(ms % 1000) * 1000000;
    // Both parts are below one second, so a single carry suffices; timed waits reject a tv_nsec of
    // 1000000000 or more.
    if (ts.tv_nsec >= 1000000000) {
        ts.tv_sec++;
        ts.tv_nsec -= 1000000000;
    }
    return ts;
}

void probe_clock_precision() {
    timespec res;
    if (clock_getres(timer_clock, &res) != 0) {
        timer_clock = CLOCK_REALTIME;
        clock_getres(timer_clock, &res);
    }
    media_tick = time_ns_from_ms(10);
    clock_precision_us = int(res.tv_nsec / 1000);
}
