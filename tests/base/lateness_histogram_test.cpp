// The lateness histogram: its buckets (exact below 16 us, an eighth of a
// power of two above), nearest-rank percentiles, and percentiles of the runs
// between two readings.
#include "base/lateness_histogram.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {
namespace base_lateness_histogram {

time_ns us(int64_t n) {
    return n * 1000;
}

TEST(lateness_histogram, percentile_is_the_end_of_its_bucket) {
    struct case_ {
        int64_t late_us;
        int64_t reported_us;
    } cases[] = {
        {-5, 0},  // early counts as on time
        {0, 0},           {15, 15},         {16, 17},
        {17, 17},         {100, 103},       {1000, 1023},  // 960..1023 share one bucket
        {1024, 1151},     {200000, 212991},
        {int64_t(1) << 40, (int64_t(1) << 26) - 1},  // beyond the range: the last bucket
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.late_us);
        lateness_counts counts = {};
        lateness_histogram h;
        record_lateness(h, us(c.late_us));
        read_lateness_counts(h, counts);
        EXPECT_EQ(counts_percentile_us(counts, 0.5), c.reported_us);
        // The whole histogram's figure never exceeds the largest recorded.
        int64_t largest = c.late_us < 0 ? 0 : c.late_us;
        EXPECT_EQ(lateness_percentile_us(h, 0.5), std::min(c.reported_us, largest));
        EXPECT_EQ(lateness_count(h), 1u);
    }
}

TEST(lateness_histogram, nearest_rank_percentiles) {
    lateness_histogram h;
    EXPECT_EQ(lateness_percentile_us(h, 0.999), 0) << "nothing recorded";
    // 1000 ticks: 989 on time, 10 at 10 us, one at 5000 us.
    for (int i = 0; i < 989; i++) record_lateness(h, 0);
    for (int i = 0; i < 10; i++) record_lateness(h, us(10));
    record_lateness(h, us(5000));
    EXPECT_EQ(lateness_percentile_us(h, 0.5), 0);
    EXPECT_EQ(lateness_percentile_us(h, 0.99), 10);
    EXPECT_EQ(lateness_percentile_us(h, 0.999), 10);
    EXPECT_EQ(lateness_percentile_us(h, 1.0), 5000);
    EXPECT_EQ(h.largest_us.load(), 5000);
}

TEST(lateness_histogram, percentiles_between_two_readings) {
    lateness_histogram h;
    for (int i = 0; i < 100; i++) record_lateness(h, us(3000));
    lateness_counts before, after, window;
    read_lateness_counts(h, before);
    for (int i = 0; i < 100; i++) record_lateness(h, us(2));
    read_lateness_counts(h, after);
    for (int b = 0; b < lateness_histogram::buckets; b++) window[b] = after[b] - before[b];
    EXPECT_EQ(counts_percentile_us(window, 0.999), 2) << "the earlier runs are left out";
    EXPECT_EQ(counts_percentile_us(after, 0.999), 3071);
}

}  // namespace base_lateness_histogram
}  // namespace
