// The control-bound message queue: posting arms the drain at once, and one
// drain dispatches every waiting message in arrival order.
#include "link/control_queue.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "base/log.h"
#include "base/log_memory.h"
#include "base/timer.h"
#include "support/log_capture.h"

namespace {

std::string text(const str& s) {
    return std::string(str_data(s), size_t(str_length(s)));
}

TEST(control_queue, one_drain_dispatches_all_in_order) {
    logging_active = true;
    set_log_level(LOG_SOAP, str("9"));
    set_log_max_entries(-1);
    restart_log_capture();
    std::thread poster([] {
        for (const char* m : {"a", "bb", "ccc"})
            out_post(str(m));
    });
    poster.join();
    EXPECT_EQ(control_queue_length(), 3);
    EXPECT_EQ(scheduler_size(ctrl_scheduler), 1) << "one drain armed";
    time_ns now;
    int sequence;
    EXPECT_EQ(delay(ctrl_scheduler, now, sequence), 0) << "due at once";
    next(ctrl_scheduler);
    EXPECT_EQ(control_queue_length(), 0);
    std::string lines;
    for (const log_entry& e : get_log_entries().entries)
        lines += text(e.message) + "\n";
    EXPECT_EQ(lines,
              "SOAP: No handler for message of 1 bytes\n"
              "SOAP: No handler for message of 2 bytes\n"
              "SOAP: No handler for message of 3 bytes\n");
}

}  // namespace
