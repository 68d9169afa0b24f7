// Buckets of the lateness histogram: 0 to 15 us one each, then eight per
// power of two.
#include "base/lateness_histogram.h"

#include <cmath>

namespace {

// Sorts timer lateness into fixed buckets and answers percentiles from the counts alone. Recording
// turns nanoseconds into microseconds and raises one bucket; a percentile copies the counts, walks
// them upwards and returns the end of the bucket it stops in. The bucket mapping and its inverse
// must change together.
int bucket_of(int64_t us) {
    if (us < 16) return us < 0 ? 0 : int(us);
    int octave = 63 - __builtin_clzll(uint64_t(us));  // 4 or more
    // The three bits below the top bit pick the eighth: 100 us has octave 6 and eighth 4, hence
    // bucket 36, which covers 96 to 103.
    int eighth = int(us >> (octave - 3)) & 7;
    int b = 8 * (octave - 2) + eighth;
    return b < lateness_histogram::buckets ? b : lateness_histogram::buckets - 1;
}

// The largest lateness in the bucket.
int64_t bucket_end_us(int b) {
    if (b < 16) return b;
    int octave = b / 8 + 2;
    int64_t start = int64_t(8 + b % 8) << (octave - 3);
    return start + (int64_t(1) << (octave - 3)) - 1;
}

}  // namespace

void record_lateness(lateness_histogram& h, time_ns late) {
    int64_t us = late <= 0 ? 0 : late / 1000;
    std::atomic<uint64_t>& count = h.counts[bucket_of(us)];
    // A plain load and store is enough with one recording thread; a second one would lose counts.
    count.store(count.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    if (us > h.largest_us.load(std::memory_order_relaxed))
        h.largest_us.store(us, std::memory_order_relaxed);
}

uint64_t lateness_count(const lateness_histogram& h) {
    uint64_t total = 0;
    for (const auto& c : h.counts) total += c.load(std::memory_order_relaxed);
    return total;
}

void read_lateness_counts(const lateness_histogram& h, lateness_counts& out) {
    for (int b = 0; b < lateness_histogram::buckets; b++)
        out[b] = h.counts[b].load(std::memory_order_relaxed);
}

int64_t counts_percentile_us(const lateness_counts& counts, double share) {
    uint64_t total = 0;
    for (uint64_t c : counts) total += c;
    if (total == 0) return 0;
    // The smallest bucket whose running count reaches the share of the total
    // (the nearest rank).
    auto wanted = uint64_t(std::ceil(share * double(total) - 1e-9));
    // With a share of 0 the walk would otherwise stop at bucket 0 even if that is empty.
    if (wanted < 1) wanted = 1;
    uint64_t seen = 0;
    for (int b = 0; b < lateness_histogram::buckets; b++) {
        seen += counts[b];
        if (seen >= wanted) return bucket_end_us(b);
    }
    return bucket_end_us(lateness_histogram::buckets - 1);
}

int64_t lateness_percentile_us(const lateness_histogram& h, double share) {
    lateness_counts counts;
    read_lateness_counts(h, counts);
    int64_t end = counts_percentile_us(counts, share);
    int64_t largest = h.largest_us.load(std::memory_order_relaxed);
    // A single run of 100 us ends its bucket at 103, so the largest value caps the answer at 100.
    return end < largest ? end : largest;
}
