// Limits that refuse work under load: a count and one log line an interval.
#include "base/limit_report.h"

#include "base/log.h"
#include "base/time_values.h"

void note_limit_reached(limit_report& limit, int category, const str& detail) {
    uint64_t total = limit.refused.fetch_add(1, std::memory_order_relaxed) + 1;
    time_ns now = time_ns_now();
    int64_t due = limit.next_line.load(std::memory_order_relaxed);
    if (now < due) return;
    // One thread wins the line of this interval.
    if (!limit.next_line.compare_exchange_strong(
            due, now + time_ns_from_ms(limit_report_interval_seconds * 1000),
            std::memory_order_relaxed))
        return;
    uint64_t before = limit.reported.exchange(total, std::memory_order_relaxed);
    if (!log_enabled(category, 2)) return;
    log_format(category, 2, "%S (%d refused since the last report, %d in all), the last: %s",
               limit.what, int(total - before), int(total), detail);
}

uint64_t limit_refusals(const limit_report& limit) {
    return limit.refused.load(std::memory_order_relaxed);
}
