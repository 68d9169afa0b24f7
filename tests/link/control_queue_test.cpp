// The control-bound message queue: posting arms the drain at once, and one
// drain dispatches every waiting message in arrival order.
#include "link/control_queue.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "base/timer.h"
#include "link/common/envelope.h"
#include "link/common/link_message.h"
#include "link/control/ctrl_dispatch.h"

namespace {

std::string text(const str& s) {
    return std::string(str_data(s), size_t(str_length(s)));
}

std::string dispatched;
void record(const link_message& m) {
    dispatched += text(link_content(m)) + "\n";
}

TEST(control_queue, one_drain_dispatches_all_in_order) {
    dispatched.clear();
    set_ctrl_soap_handler("UpdateCID", record);
    std::thread poster([] {
        for (const char* m : {"a", "bb", "ccc"})
            out_post(soap_envelope(str("<sns:UpdateCID>") + str(m) + str("</sns:UpdateCID>")));
    });
    poster.join();
    EXPECT_EQ(control_queue_size(), 3);
    EXPECT_EQ(scheduler_size(ctrl_scheduler), 1) << "one drain armed";
    time_ns now;
    int sequence;
    EXPECT_EQ(delay(ctrl_scheduler, now, sequence), 0) << "due at once";
    next(ctrl_scheduler);
    EXPECT_EQ(control_queue_size(), 0);
    EXPECT_EQ(dispatched, "a\nbb\nccc\n");
    set_ctrl_soap_handler("UpdateCID", nullptr);
}

}  // namespace
