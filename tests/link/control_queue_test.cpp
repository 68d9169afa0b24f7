// The control-bound message queue: posting arms the drain at once, one
// drain dispatches every waiting message in arrival order, and the queue's
// bytes are bounded.
#include "link/control_queue.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>

#include "base/timer.h"
#include "link/common/envelope.h"
#include "link/common/link_message.h"
#include "link/control/ctrl_dispatch.h"
#include "link/control/handlers_dialog.h"
#include "support/hex.h"

namespace {
namespace link_control_queue {

std::string dispatched;
void record(const link_message& m) {
    dispatched += text_of(link_content(m)) + "\n";
}

// UpdateCID goes to the recorder for the test, and back to its own handler
// after it, which the control half's tests later in the process rely on.
struct control_queue : testing::Test {
    void SetUp() override {
        dispatched.clear();
        set_ctrl_soap_handler("UpdateCID", record);
    }
    void TearDown() override {
        set_ctrl_soap_handler("UpdateCID", ctrl_on_update_cid);
    }
};

TEST_F(control_queue, one_drain_dispatches_all_in_order) {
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
}

// A control half that stalls: past control_queue_limit_bytes a text is
// dropped and counted; once drained, the queue takes texts again.
TEST_F(control_queue, texts_past_the_bound_are_dropped_and_counted) {
    str big(static_cast<const char*>(nullptr), 1 << 20);
    memset(str_data_writable(big), 'x', 1 << 20);
    str text = soap_envelope(str("<sns:UpdateCID>") + big + str("</sns:UpdateCID>"));
    uint64_t refused = limit_refusals(control_queue_full);
    int fits = int(control_queue_limit_bytes / str_length(text));
    for (int i = 0; i < fits + 3; i++)
        out_post(text);
    EXPECT_EQ(control_queue_size(), fits);
    EXPECT_EQ(limit_refusals(control_queue_full), refused + 3);
    next(ctrl_scheduler);
    EXPECT_EQ(control_queue_size(), 0);
    out_post(text);
    EXPECT_EQ(control_queue_size(), 1);
    next(ctrl_scheduler);
    EXPECT_EQ(limit_refusals(control_queue_full), refused + 3);
}

}  // namespace link_control_queue
}  // namespace
