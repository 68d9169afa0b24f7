// Posting in passes: inside a pass the posts to either half wake nobody;
// the outermost pass's end makes one wake-up per queue; outside a pass a
// post wakes at once.
#include "link/post_batch.h"

#include <gtest/gtest.h>
#include <poll.h>

#include "base/timer.h"
#include "link/control_queue.h"
#include "link/server_queue.h"

namespace {
namespace link_post_batch {

bool sip_thread_woken() {
    pollfd p{server_queue_descriptor(), POLLIN, 0};
    return poll(&p, 1, 0) == 1;
}

bool control_drain_armed() {
    return scheduler_size(ctrl_scheduler) > 0;
}

// Both queues empty, no drain armed, no wake-up pending.
void settle() {
    while (sip_thread_woken())
        dravel_soap();
    while (control_drain_armed())
        next(ctrl_scheduler);
}

TEST(post_batch, wakeups_wait_for_the_end_of_the_outermost_pass) {
    settle();
    {
        post_batch outer;
        {
            post_batch inner;
            out_post(str("to the control half"));
            dravel_post(str("to the server half"));
            out_post(str("again"));
        }
        EXPECT_FALSE(control_drain_armed()) << "the outer pass still runs";
        EXPECT_FALSE(sip_thread_woken());
        EXPECT_EQ(srv_queue_size(), 1) << "posted all the same";
    }
    EXPECT_TRUE(control_drain_armed());
    EXPECT_TRUE(sip_thread_woken());
    settle();
    EXPECT_EQ(srv_queue_size(), 0);

    out_post(str("outside a pass"));
    dravel_post(str("outside a pass"));
    EXPECT_TRUE(control_drain_armed());
    EXPECT_TRUE(sip_thread_woken());
    settle();
}

}  // namespace link_post_batch
}  // namespace
