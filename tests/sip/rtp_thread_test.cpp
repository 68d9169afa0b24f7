// The RTP thread's load: samples that cannot be right are ignored, the
// control half's sample reads and restarts in one step, and preemption waits
// for a full window, a high enough usage and a pause after the last one.
#include "sip/rtp_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "sip/sip_threads.h"
#include "tests/sip/transport/server_settings.h"

namespace {
namespace sip_rtp_thread {

const time_ns ms = 1000000;

int preemptions = 0;
int preempt(int, int) {
    preemptions++;
    return 17;
}

TEST(rtp_thread, samples_and_their_percentage) {
    take_rtp_load_sample();
    EXPECT_EQ(take_rtp_load_sample(), 0) << "nothing accumulated";
    const struct {
        time_ns work_start, wait_start, wait_end;
        int sample;
    } cases[] = {
        {0, 1 * ms, 4 * ms, 25},         // 1 ms work, 3 ms wait
        {0, 2 * ms, 3 * ms, 67},         // rounds to the nearest
        {5 * ms, 4 * ms, 10 * ms, 0},    // negative work: ignored
        {0, 4 * ms, 3 * ms, 0},          // negative wait: ignored
        {0, 51 * ms, 52 * ms, 0},        // work over 50 ms: ignored
        {0, 50 * ms, 100 * ms, 50},      // 50 ms is still taken
    };
    for (const auto& c : cases) {
        performance_statistics(c.work_start, c.wait_start, c.wait_end);
        EXPECT_EQ(take_rtp_load_sample(), c.sample);
        EXPECT_EQ(take_rtp_load_sample(), 0) << "restarted";
    }
}

TEST(rtp_thread, read_and_restart_is_one_step) {
    take_rtp_load_sample();
    const int passes = 200000;
    std::atomic<bool> done{false};
    std::thread rtp([&] {
        for (int i = 0; i < passes; i++)
            performance_statistics(0, 1000, 4000);  // 1 us work, 3 us wait
        done = true;
    });
    int readings = 0;
    while (!done) {
        int s = take_rtp_load_sample();
        if (s == 0) continue;
        EXPECT_EQ(s, 25) << "never work of one pass with wait of another";
        readings++;
    }
    rtp.join();
    int last = take_rtp_load_sample();
    EXPECT_TRUE(last == 0 || last == 25);
    EXPECT_GT(readings + (last == 25), 0);
}

TEST(rtp_thread, preemption_window_threshold_and_pause) {
    server_settings settings;
    settings.set("performance_limit", "60");  // threshold (60 + 100) / 2 = 80
    rtp_thread_hooks.preempt_for_load = preempt;
    preemptions = 0;
    // The thread's own clock only moves forward, also from one run to the next.
    static time_ns t = 1000 * ms;
    t += 10000 * ms;
    auto pass = [&](time_ns work, time_ns wait) {
        performance_statistics(t, t + work, t + work + wait);
        t += work + wait;
    };
    // A long idle pass closes whatever window an earlier test left open.
    pass(0, 1500 * ms);
    // A window of busy passes at 90 %: one preemption when it closes.
    for (int i = 0; i < 101; i++)
        pass(9 * ms, 1 * ms);
    EXPECT_EQ(preemptions, 1);
    int load, port;
    get_rtp_load(load, port);
    EXPECT_EQ(load, 90);
    EXPECT_EQ(port, 17);
    // The next window is as busy, but closes within 2 s of the last one.
    for (int i = 0; i < 101; i++)
        pass(9 * ms, 1 * ms);
    EXPECT_EQ(preemptions, 1);
    // Below the threshold nothing is preempted, however long ago the last.
    pass(0, 1500 * ms);
    for (int i = 0; i < 101; i++)
        pass(7 * ms, 3 * ms);
    EXPECT_EQ(preemptions, 1);
    for (int i = 0; i < 101; i++)
        pass(9 * ms, 1 * ms);
    EXPECT_EQ(preemptions, 2);
    rtp_thread_hooks.preempt_for_load = nullptr;
}

}  // namespace sip_rtp_thread
}  // namespace
