// How late a periodic timer runs, counted in buckets of about an eighth of a
// power of two of microseconds (exact below 16 us, then within 12.5 %), so
// that recording is a few instructions and reading gives its percentiles.
// One thread records; any thread may read at any time.
#pragma once

#include <atomic>
#include <cstdint>

#include "base/time_values.h"

struct lateness_histogram {
    // Up to 2^26 us (about 67 s); later counts in the last bucket.
    static const int buckets = 8 * 24;
    std::atomic<uint64_t> counts[buckets] = {};
    std::atomic<int64_t> largest_us{0};  // the largest lateness recorded
};

// Records one run that came `late` after its due time (early counts as 0).
// Only the recording thread calls this.
void record_lateness(lateness_histogram& h, time_ns late);
// Runs recorded so far.
uint64_t lateness_count(const lateness_histogram& h);
// The lateness in microseconds that the given share of the runs (0.5,
// 0.99, 0.999) did not exceed, as the upper end of its bucket (at most the
// largest recorded); 0 when none was recorded.
int64_t lateness_percentile_us(const lateness_histogram& h, double share);

// The counts as they are now, so that a reader can take the percentiles of
// the runs between two readings (later minus earlier, bucket by bucket).
typedef uint64_t lateness_counts[lateness_histogram::buckets];
void read_lateness_counts(const lateness_histogram& h, lateness_counts& out);
// The same percentile over counts read; the upper end of its bucket.
int64_t counts_percentile_us(const lateness_counts& counts, double share);
