// Starting a capture of the memory log afresh, and reading it, for tests
// that check the lines logged.
#pragma once

#include <string>
#include <vector>

#include "base/log.h"
#include "base/log_memory.h"
#include "base/mutex.h"

// Empties the system-wide memory log and forgets its last line, so that a
// new line equal to one logged before (by an earlier test) is kept rather
// than folded into a repeat count.
inline void restart_log_capture() {
    clear_log();
    memory_log& log = get_log_entries();
    log.last_message = str_empty;
    log.last_extra = str_empty;
    log.repeat_count = 0;
}

// Keeps every line logged from now on, of all categories and levels.
inline void start_log_capture() {
    logging_active = true;
    for (int c = 0; c < LOG_CATEGORIES; c++)
        set_log_level(c, str("9"));
    set_log_max_entries(-1);
    restart_log_capture();
}

// The messages in the system-wide memory log, oldest first.
inline std::vector<std::string> captured_log_lines() {
    std::vector<std::string> lines;
    mutex_lock(log_mutex, "captured_log_lines", 1);
    for (const log_entry& e : get_log_entries().entries)
        lines.push_back(std::string(str_data(e.message), str_length(e.message)));
    mutex_unlock(log_mutex, "captured_log_lines", 2);
    return lines;
}
