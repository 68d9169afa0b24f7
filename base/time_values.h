// Monotonic nanosecond times for timers and durations, wall-clock
// millisecond times for everything stored and shown.
#pragma once

#include <cstdint>
#include <ctime>

typedef int64_t time_ns;   // timer clock, nanoseconds; 0 = not set
typedef uint64_t time_ms;  // milliseconds since the epoch; 0 = not set

extern int clock_precision_us;
extern time_ns media_tick;

time_ns time_ns_now();
inline time_ns get_time_ns() {
    return time_ns_now();
}
time_ms time_ms_now();
// A deadline ms from now on the monotonic clock, for timed locks and waits:
// a step of the wall clock neither stalls nor fires them.
timespec time_deadline_ms(uint32_t ms);
void probe_clock_precision();

inline time_ns time_ns_from_ms(int ms) {
    return int64_t(ms) * 1000000;
}
inline time_ns time_ns_from_seconds(int s) {
    return int64_t(s) * 1000000000;
}
inline int64_t time_ns_to_seconds(time_ns t) {
    return (t + 500000000) / 1000000000;
}
inline int64_t time_ns_to_ms(time_ns t) {
    return (t + 500000) / 1000000;
}
inline int64_t time_ns_to_us(time_ns t) {
    return (t + 500) / 1000;
}
inline int64_t time_ns_diff_ms(time_ns a, time_ns b) {
    return time_ns_to_ms(a - b);
}
inline int64_t time_ns_diff_seconds(time_ns a, time_ns b) {
    return time_ns_to_seconds(a - b);
}
inline int64_t time_ns_to_samples(time_ns t) {
    return t / 125000;
}
inline int64_t time_compare(time_ns a, time_ns b) {
    return a - b;
}
inline void time_ns_add(time_ns& t, time_ns d) {
    t += d;
}
inline bool time_ns_is_zero(int64_t t) {
    return t == 0;
}

inline void time_ms_clear(time_ms& t) {
    t = 0;
}
inline bool time_ms_is_zero(time_ms t) {
    return t == 0;
}
inline uint64_t time_ms_to_seconds(time_ms t) {
    return t / 1000;
}
inline int time_ms_part(time_ms t) {
    return int(t % 1000);
}
inline time_ms time_ms_from_seconds(uint32_t s) {
    return time_ms(s) * 1000;
}
inline void time_ms_set_seconds(time_ms& out, uint32_t s) {
    out = time_ms(s) * 1000;
}
inline time_ms time_ms_minus(time_ms a, time_ms b) {
    return a - b;
}
inline int32_t time_ms_diff(time_ms a, time_ms b) {
    return int32_t(uint32_t(a) - uint32_t(b));
}
inline uint64_t time_ms_diff_seconds(time_ms a, time_ms b) {
    return (a - b) / 1000;
}
inline void time_ms_add_seconds(time_ms& t, int s) {
    t += int64_t(s) * 1000;
}
inline void time_ms_add_ms(time_ms& t, int ms) {
    t += int64_t(ms);
}
inline bool time_ms_eq(time_ms a, time_ms b) {
    return a == b;
}
inline bool time_ms_ne(time_ms a, time_ms b) {
    return a != b;
}
inline bool time_ms_lt(time_ms a, time_ms b) {
    return a < b;
}
inline bool time_ms_gt(time_ms a, time_ms b) {
    return a > b;
}
inline bool time_ms_ge(time_ms a, time_ms b) {
    return a >= b;
}
