// Starting a capture of the memory log afresh, for tests that check the
// lines logged.
#pragma once

#include "base/log.h"
#include "base/log_memory.h"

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
