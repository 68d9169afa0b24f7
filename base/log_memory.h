// The memory logs (global and per domain) that the log pages and the status
// report read, and the queue of entries waiting for the log writer.
#pragma once

#include <atomic>
#include <deque>

#include "base/log.h"
#include "base/str.h"
#include "base/time_values.h"

struct wakeup_event;

struct log_entry {
    int level = 0;
    int category = 0;
    time_ms time = 0;
    str message;
    str extra;
};

struct memory_log {
    std::deque<log_entry> entries;  // oldest first
    std::atomic<int> thresholds[LOG_CATEGORIES] = {};
    std::atomic<int> capacity = 0;  // negative keeps every entry
    // Repeat folding.
    str last_message;
    str last_extra;
    int repeat_count = 0;
    int last_level = 0;
    int last_category = 0;
    int last_domain = 0;
};

// Readers hold log_mutex while they walk a log.
memory_log& get_log_entries();
memory_log& get_domain_log(int domain);
int log_entries_size();  // caller holds log_mutex
void clear_log();
void clear_log(int domain);

// Appends one entry; caller holds log_mutex. Level comes first. When lines
// go to stderr, the entry's line is appended to stderr_lines, for the caller
// to write once log_mutex is released.
void write_log(int level, int category, int domain, const str& message, const str& extra,
               str& stderr_lines);

// Guarded by log_mutex: the entries for the writer thread and the file name
// pattern it writes them to.
extern std::deque<log_entry> log_writer_queue;
extern str log_file_name;
extern wakeup_event& log_writer_event;
// Entries beyond this many waiting for the writer are not queued.
const int log_writer_queue_limit = 65536;
