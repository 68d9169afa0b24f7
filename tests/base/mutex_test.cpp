// Traced locks at their trace levels with the alerts they write to
// "mutex.txt", and wake-up events between threads.
#include "base/mutex.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/thread_state.h"

namespace {

// Runs each test in a fresh working directory, where alerts are written.
class mutex_test : public testing::Test {
  protected:
    void SetUp() override {
        single_threaded = false;
        char templ[] = "/tmp/korvane_mutex_XXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        dir = templ;
        ASSERT_NE(getcwd(old_dir, sizeof old_dir), nullptr);
        ASSERT_EQ(chdir(dir.c_str()), 0);
    }
    void TearDown() override {
        single_threaded = true;
        unlink((dir + "/mutex.txt").c_str());
        EXPECT_EQ(chdir(old_dir), 0);
        rmdir(dir.c_str());
    }
    std::string alerts() {
        std::ifstream f(dir + "/mutex.txt", std::ios::binary);
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }
    std::vector<std::string> alert_lines() {
        std::vector<std::string> lines;
        std::string all = alerts();
        size_t at = 0;
        while (at < all.size()) {
            size_t e = all.find("\r\n", at);
            if (e == std::string::npos) e = all.size();
            lines.push_back(all.substr(at, e - at));
            at = e + 2;
        }
        return lines;
    }
    std::string dir;
    char old_dir[4096];
};

bool other_thread_can_lock(mutex& m) {
    bool got = false;
    std::thread([&] {
        if (pthread_mutex_trylock(&m.lock) == 0) {
            got = true;
            pthread_mutex_unlock(&m.lock);
        }
    }).join();
    return got;
}

TEST_F(mutex_test, does_nothing_while_single_threaded) {
    mutex m;
    mutex_set_trace_level(m, 2);
    single_threaded = true;
    mutex_lock(m, "f", 1);
    EXPECT_TRUE(other_thread_can_lock(m));
    mutex_must_own(m, "f", 2);
    mutex_unlock(m, "f", 3);
    mutex_unlock(m, "f", 4);
    single_threaded = false;
    EXPECT_EQ(m.count, 0u);
    EXPECT_EQ(alerts(), "");
}

TEST_F(mutex_test, level_0_is_a_plain_recursive_lock) {
    mutex m;
    mutex_lock(m, "f", 1);
    mutex_lock(m, "f", 2);
    EXPECT_FALSE(other_thread_can_lock(m));
    mutex_unlock(m, "f", 3);
    EXPECT_FALSE(other_thread_can_lock(m));
    mutex_unlock(m, "f", 4);
    EXPECT_TRUE(other_thread_can_lock(m));
    std::thread([&] {
        mutex_must_own(m, "g", 1);
        mutex_lock(m, "g", 2);
        mutex_must_not_own(m, "g", 3);
        mutex_unlock(m, "g", 4);
    }).join();
    EXPECT_EQ(m.count, 0u);
    EXPECT_EQ(alerts(), "");
}

TEST_F(mutex_test, level_1_keeps_depths_and_owner) {
    mutex m;
    mutex_set_trace_level(m, 1);
    mutex_lock(m, "f", 1);
    EXPECT_TRUE(m.has_owner.load());
    mutex_lock(m, "f", 2);
    mutex_must_own(m, "f", 3);
    mutex_unlock(m, "f", 4);
    EXPECT_TRUE(m.has_owner.load());
    mutex_unlock(m, "f", 5);
    EXPECT_FALSE(m.has_owner.load());
    ASSERT_EQ(m.count, 5u);
    int depths[5] = {1, 2, 2, 1, 0};
    unsigned char kinds[5] = {0, 0, 1, 0, 0};
    for (int i = 0; i < 5; i++) {
        EXPECT_EQ(m.ring_depth[i], depths[i]) << i;
        EXPECT_EQ(m.ring_kind[i], kinds[i]) << i;
        EXPECT_EQ(m.ring_number[i], i + 1) << i;
        EXPECT_STREQ(m.ring_function[i], "f");
    }
    EXPECT_EQ(alerts(), "");
}

TEST_F(mutex_test, unlock_without_lock_alerts_twice) {
    mutex m;
    mutex_set_trace_level(m, 1);
    mutex_unlock(m, "release", 3);
    auto lines = alert_lines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], "Unlocking without previous locking: release 3");
    EXPECT_NE(alerts().find("Unlocking the mutex failed: release 3\r\n"), std::string::npos);
}

TEST_F(mutex_test, level_2_alerts_long_holds_only) {
    struct {
        int held_ms;
        bool alerted;
    } cases[] = {{400, false}, {600, true}};
    for (auto& c : cases) {
        mutex m;
        mutex_set_trace_level(m, 2);
        mutex_lock(m, "hold", 1);
        m.lock_time -= time_ns_from_ms(c.held_ms);
        mutex_unlock(m, "hold", 2);
        bool found =
            alerts().find("Mutex was locked for more than 500 ms: hold 2\r\n") != std::string::npos;
        EXPECT_EQ(found, c.alerted) << c.held_ms;
        EXPECT_EQ(m.lock_time, 0);
    }
}

TEST_F(mutex_test, dump_lists_the_last_128_events_newest_first) {
    mutex m;
    mutex_set_trace_level(m, 1);
    mutex_set_name(m, "test_lock");
    for (int i = 0; i < 65; i++) {
        mutex_lock(m, "step", 2 * i + 1);
        mutex_unlock(m, "step", 2 * i + 2);
    }
    EXPECT_EQ(m.count, 128u);
    mutex_alert(m, 9, "check", nullptr);
    auto lines = alert_lines();
    ASSERT_EQ(lines.size(), 4u + 128u);
    EXPECT_EQ(lines[0], "Alert: check 9");
    EXPECT_EQ(lines[1], "Name: test_lock");
    EXPECT_EQ(lines[2].rfind("Time: ", 0), 0u);
    EXPECT_EQ(lines[3], "PID: " + std::to_string(getpid()));
    for (int k = 0; k < 128; k++) {
        int number = 130 - k;
        int depth = number % 2 == 0 ? 0 : 1;
        EXPECT_EQ(lines[4 + k], "  [" + std::to_string(depth) + "] step:" + std::to_string(number));
    }
}

TEST_F(mutex_test, ownership_checks_alert_from_the_wrong_thread) {
    mutex m;
    mutex_set_trace_level(m, 2);
    mutex_set_name(m, "ctrl_run_mutex");
    mutex_lock(m, "holder", 1);
    mutex_must_own(m, "holder", 2);
    mutex_must_not_own(m, "holder", 3);
    std::thread([&] {
        mutex_must_own(m, "checker", 7);
        mutex_must_not_own(m, "checker", 8);  // not the holder: fine
    }).join();
    mutex_unlock(m, "holder", 4);
    auto lines = alert_lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "Must not own: holder 3");
    std::string all = alerts();
    size_t must_own = all.find("Must own: checker 7\r\nName: ctrl_run_mutex\r\nTime: ");
    ASSERT_NE(must_own, std::string::npos);
    // The ring: the check entry carries its time since the lock, then the lock.
    EXPECT_NE(all.find("  [T] 0 holder:2\r\n  [1] holder:1\r\n", must_own), std::string::npos);
    EXPECT_EQ(all.find("checker 8"), std::string::npos);
    struct stat st;
    ASSERT_EQ(stat((dir + "/mutex.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);  // private to the daemon's user
}

TEST_F(mutex_test, destroying_a_held_lock_alerts) {
    mutex* m = new mutex;
    mutex_set_trace_level(*m, 1);
    mutex_lock(*m, "f", 1);
    delete m;
    auto lines = alert_lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "Alert: Destructor called when mutex still locked 0");
}

TEST_F(mutex_test, excludes_other_threads_at_every_level) {
    for (unsigned level : {0u, 1u, 2u}) {
        mutex m;
        mutex_set_trace_level(m, level);
        long counter = 0;
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; t++)
            threads.emplace_back([&] {
                for (int i = 0; i < 20000; i++) {
                    mutex_lock(m, "add", 1);
                    mutex_lock(m, "add", 2);
                    counter++;
                    mutex_must_own(m, "add", 3);
                    mutex_unlock(m, "add", 4);
                    mutex_unlock(m, "add", 5);
                }
            });
        for (auto& t : threads)
            t.join();
        EXPECT_EQ(counter, 80000) << level;
    }
    EXPECT_EQ(alerts(), "");
}

using clock_type = std::chrono::steady_clock;

TEST_F(mutex_test, wakeup_event_signals_are_counted) {
    wakeup_event e;
    wakeup_event_signal(e);
    wakeup_event_signal(e);
    wakeup_event_signal(e);
    EXPECT_NE(e.id, 0);
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(wakeup_event_wait_ms(e, 1000), 2) << i;
    auto start = clock_type::now();
    EXPECT_EQ(wakeup_event_wait_ms(e, 30), 1);
    EXPECT_GE(clock_type::now() - start, std::chrono::milliseconds(29));

    wakeup_event_signal_id(e.id);
    EXPECT_EQ(wakeup_event_wait_ms_id(e.id, 1000), 2);
    EXPECT_EQ(wakeup_event_wait_ms_id(e.id, 0), 1);
    wakeup_event_signal(e);
    EXPECT_EQ(wakeup_event_wait(e), 2);

    wakeup_event other;
    wakeup_event_init(other);
    EXPECT_GT(other.id, e.id);
    wakeup_event_signal(other);
    EXPECT_EQ(wakeup_event_wait_ms(e, 0), 1);  // signals belong to their own event
    wakeup_event never_used;                   // destroyed without an entry
}

TEST_F(mutex_test, wakeup_event_by_unknown_id) {
    int id;
    {
        wakeup_event e;
        wakeup_event_init(e);
        id = e.id;
    }
    wakeup_event_signal_id(id);  // nothing happens
    EXPECT_EQ(wakeup_event_wait_ms_id(id, 10), 0);
}

TEST_F(mutex_test, another_thread_wakes_a_waiter) {
    struct {
        const char* what;
        int wait_ms;  // -1: waits until signalled
    } cases[] = {{"timed", 10000}, {"until signalled", -1}, {"without time-out", -2}};
    for (auto& c : cases) {
        wakeup_event e;
        wakeup_event_init(e);
        int result = -1;
        auto start = clock_type::now();
        std::atomic<pid_t> tid{0};
        std::thread waiter([&] {
            tid = gettid();
            result = c.wait_ms == -2 ? wakeup_event_wait(e) : wakeup_event_wait_ms(e, c.wait_ms);
        });
        // The waiter blocks until the signal comes.
        EXPECT_TRUE(thread_is_blocked(tid)) << c.what;
        wakeup_event_signal(e);
        waiter.join();
        auto took = clock_type::now() - start;
        EXPECT_EQ(result, 2) << c.what;
        EXPECT_LT(took, std::chrono::seconds(5)) << c.what;
    }
}

}  // namespace
