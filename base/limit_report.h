// Limits that refuse work under load (connections, registrations, queued
// messages): each counts what it refused and says so in one log line an
// interval, so that a flood neither goes unseen nor floods the log.
#pragma once

#include <atomic>
#include <cstdint>

#include "base/str.h"

struct limit_report {
    explicit limit_report(const char* text) : what(text) {}
    const char* what;  // the log line's text, such as "SIP: Too many connections"
    std::atomic<uint64_t> refused{0};
    std::atomic<int64_t> next_line{0};  // time_ns
    std::atomic<uint64_t> reported{0};  // refused as of the last line
};

// Seconds between two log lines of one limit.
const int limit_report_interval_seconds = 10;

// One more refusal: counted, and logged (category, level 2) with what
// refused it (detail, such as the source) unless a line went out within the
// interval; the line gives the refusals since the one before. Any thread.
void note_limit_reached(limit_report& limit, int category, const str& detail);
// Refusals since the start.
uint64_t limit_refusals(const limit_report& limit);
