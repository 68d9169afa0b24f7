// Time values: conversions and their rounding, wall-clock millisecond
// arithmetic, clock readings and the deadlines of timed waits.
#include "base/time_values.h"

#include <gtest/gtest.h>

#include <climits>
#include <ctime>

namespace {
namespace base_time_values {

// Checks the time helpers by comparing fixed inputs with literal results, and the clock readers by
// bracketing them with direct system calls. Conversions and arithmetic run from tables whose label
// is printed on failure, so one bad row does not hide the others. Clock and deadline checks cannot
// be exact and use tolerances instead.
TEST(time_values, ns_conversions_round_halves_up) {
    // Rounding adds half a unit and then truncates toward zero, so negative values lean upward:
    // -1700000 ns plus 500000 is -1200000, which gives -1 ms. Even an exact -3 ms difference
    // becomes -2.5 and yields -2. Samples are the exception: 124999 ns gives 0, with no half
    // added.
    struct {
        const char* what;
        int64_t result, expected;
    } cases[] = {
        {"ms 1499999", time_ns_to_ms(1499999), 1},
        {"ms 1500000", time_ns_to_ms(1500000), 2},
        {"ms -1700000", time_ns_to_ms(-1700000), -1},
        {"s -1.7", time_ns_to_seconds(-1700000000), -1},
        {"s -0.7", time_ns_to_seconds(-700000000), 0},
        {"s 2.5", time_ns_to_seconds(2500000000), 3},
        {"us 1499", time_ns_to_us(1499), 1},
        {"us 1500", time_ns_to_us(1500), 2},
        {"from ms", time_ns_from_ms(3), 3000000},
        {"from ms max", time_ns_from_ms(INT_MAX), int64_t(INT_MAX) * 1000000},
        {"from s max", time_ns_from_seconds(INT_MAX), int64_t(INT_MAX) * 1000000000},
        {"from s negative", time_ns_from_seconds(-2), -2000000000},
        {"diff ms earlier", time_ns_diff_ms(1000000, 3000000), -1},
        {"diff ms earlier by 3", time_ns_diff_ms(0, 3000000), -2},
        {"diff s", time_ns_diff_seconds(time_ns_from_seconds(40 * 86400), 0), 40 * 86400},
        {"samples 1 ms", time_ns_to_samples(1000000), 8},
        {"samples below one", time_ns_to_samples(124999), 0},
        {"compare", time_compare(5, 7), -2},
        {"compare far", time_compare(time_ns_from_seconds(INT_MAX), 0),
         int64_t(INT_MAX) * 1000000000},
    };
    for (auto& c : cases)
        EXPECT_EQ(c.result, c.expected) << c.what;
    time_ns t = 10;
    time_ns_add(t, -15);
    EXPECT_EQ(t, -5);
    EXPECT_TRUE(time_ns_is_zero(0));
    EXPECT_FALSE(time_ns_is_zero(t));
}

TEST(time_values, wall_clock_ms_arithmetic) {
    // Just above 32 bits, to show that time_ms_diff keeps only the low half as a signed number:
    // big - 3 is 2^32 + 2 and comes out as 2.
    const time_ms big = (time_ms(1) << 32) + 5;
    struct {
        const char* what;
        int64_t result, expected;
    } cases[] = {
        {"diff low bits", time_ms_diff(big, 3), 2},
        {"diff negative", time_ms_diff(3, big), -2},
        {"diff seconds", int64_t(time_ms_diff_seconds(5000, 1999)), 3},
        {"to seconds", int64_t(time_ms_to_seconds(12345)), 12},
        {"part", time_ms_part(12345), 345},
        {"from seconds", int64_t(time_ms_from_seconds(4294967295u)), 4294967295000},
    };
    for (auto& c : cases)
        EXPECT_EQ(c.result, c.expected) << c.what;

    // The type is unsigned, so going below zero wraps to the top of the range.
    EXPECT_EQ(time_ms_minus(1, 2), UINT64_MAX);
    time_ms t;
    time_ms_set_seconds(t, 4000000000u);
    EXPECT_EQ(t, 4000000000000u);
    time_ms_add_seconds(t, -2);
    EXPECT_EQ(t, 3999999998000u);
    time_ms_add_ms(t, -500);
    EXPECT_EQ(t, 3999999997500u);
    time_ms_add_ms(t, 1500);
    EXPECT_EQ(t, 3999999999000u);
    EXPECT_TRUE(time_ms_lt(1, big) && time_ms_gt(big, 1) && time_ms_ge(big, big));
    EXPECT_TRUE(time_ms_eq(big, big) && time_ms_ne(big, 1));
    time_ms_clear(t);
    EXPECT_TRUE(time_ms_is_zero(t));
    EXPECT_TRUE(time_ms_is_zero(time_ms()));
}

TEST(time_values, clock_readings) {
    probe_clock_precision();
    EXPECT_EQ(media_tick, 10000000);
    EXPECT_GE(clock_precision_us, 0);
    EXPECT_LT(clock_precision_us, 1000);

    time_ns a = time_ns_now();
    time_ns b = time_ns_now();
    EXPECT_GT(a, 0);
    EXPECT_GE(b, a);
    timespec mono;
    clock_gettime(CLOCK_MONOTONIC, &mono);
    // Both readings must share the monotonic clock's origin; a value counted from 1970 would
    // normally be far more than a second away.
    EXPECT_LT(std::abs(time_ns_diff_ms(time_ns(mono.tv_sec) * 1000000000 + mono.tv_nsec, b)), 1000);

    time_ms wall = time_ms_now();
    // A second may tick over between the two readings, so a difference of one is accepted.
    EXPECT_LT(std::abs(int64_t(time_ms_to_seconds(wall)) - int64_t(time(nullptr))), 2);
}

// Timed waits count on the monotonic clock, so a step of the wall clock
// neither cuts them short nor stretches them.
TEST(time_values, deadlines_are_monotonic) {
    // 999 and 1999 make a carry from nanoseconds into seconds likely; the last value does not fit
    // a signed 32-bit integer.
    for (uint32_t ms : {0u, 1u, 999u, 1000u, 1999u, 15000u, 4294967295u}) {
        timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        timespec d = time_deadline_ms(ms);
        // Timed waits reject a timespec whose nanoseconds lie outside 0 to 999999999, so the carry
        // must be complete.
        EXPECT_GE(d.tv_nsec, 0) << ms;
        EXPECT_LT(d.tv_nsec, 1000000000) << ms;
        // The nanosecond part may be negative after a carry: 2 s ahead with 1 ms less in the
        // fraction gives 2000 - 1 = 1999.
        int64_t ahead =
            (int64_t(d.tv_sec) - now.tv_sec) * 1000 + (d.tv_nsec - now.tv_nsec) / 1000000;
        EXPECT_GE(ahead, int64_t(ms) - 1) << ms;
        // The deadline is built after now was read, so the time spent in between adds to ahead;
        // 100 ms leaves room for a busy machine.
        EXPECT_LE(ahead, int64_t(ms) + 100) << ms;
    }
}

}  // namespace base_time_values
}  // namespace
