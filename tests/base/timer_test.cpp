// Timers and schedulers: queue order, arming and disarming, copies, the live
// count, remaining times, and a scheduler thread woken by earlier entries.
#include "base/timer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/mutex.h"
#include "base/pool.h"
#include "support/thread_state.h"

namespace {
namespace base_timer {

std::vector<int> fired;
void record(int n) {
    fired.push_back(n);
}

class timer_test : public testing::Test {
  protected:
    void SetUp() override { fired.clear(); }
    scheduler s;
};

const time_ns hour = time_ns_from_seconds(3600);

TEST_F(timer_test, equal_due_times_run_in_arming_order) {
    timeout t[4];
    time_ns due = time_ns_now() - time_ns_from_ms(5);
    for (int i : {2, 0, 3, 1})
        t[i].callback(s, due, callback_argument(record, i));
    // An earlier due time goes in front regardless of arming order.
    timeout early;
    early.callback(s, due - 1, callback_argument(record, 9));
    EXPECT_EQ(scheduler_size(s), 5);
    for (int i = 0; i < 5; i++)
        next(s);
    EXPECT_EQ(fired, (std::vector<int>{9, 2, 0, 3, 1}));
    EXPECT_EQ(scheduler_size(s), 0);
    for (auto& x : t)
        EXPECT_FALSE(timeout_is_armed(x));
}

TEST_F(timer_test, rearming_replaces_the_earlier_arming) {
    timeout t;
    callback(t, s, 0, callback_argument(record, 1));
    callback(t, s, hour, callback_argument(record, 2));
    EXPECT_EQ(scheduler_size(s), 1);
    time_ns now;
    int seq = 0;
    int64_t d = delay(s, now, seq);
    EXPECT_GT(d, 3599000);
    EXPECT_LE(d, 3600000);
    EXPECT_EQ(wait_id(s), seq);

    // Moving it to another scheduler leaves nothing behind on the first.
    scheduler other;
    callback(t, other, 0, callback_argument(record, 3));
    EXPECT_EQ(scheduler_size(s), 0);
    next(other);
    EXPECT_EQ(fired, std::vector<int>{3});
}

TEST_F(timer_test, delay_of_empty_and_overdue_queues) {
    time_ns now = 0;
    int seq = 77;
    EXPECT_EQ(delay(s, now, seq), -1);
    EXPECT_EQ(seq, 77);  // untouched
    EXPECT_NE(now, 0);
    EXPECT_EQ(wait_id(s), 0);
    next(s);  // nothing to run
    EXPECT_TRUE(fired.empty());

    for (time_ns d : {time_ns(0), time_ns(-hour)}) {
        timeout t;
        callback(t, s, d, callback_argument(record, 1));
        EXPECT_EQ(delay(s, now, seq), 0) << d;
        EXPECT_EQ(seq, wait_id(s));
        EXPECT_NE(seq, 0);
    }
    EXPECT_EQ(scheduler_size(s), 0);  // destroyed timers left the queue
}

TEST_F(timer_test, timers_weeks_ahead_keep_their_full_delay) {
    // 30 days do not fit a signed 32-bit count of milliseconds.
    timeout t;
    callback(t, s, time_ns_from_seconds(30 * 86400), callback_argument(record, 1));
    time_ns now;
    int seq;
    int64_t d = delay(s, now, seq);
    EXPECT_GT(d, int64_t(30) * 86400 * 1000 - 1000);
    EXPECT_EQ(timeout_remaining_seconds(t), 30 * 86400);
    EXPECT_GT(timeout_remaining_ms(t), int64_t(30) * 86400 * 1000 - 1000);
}

timeout self_timer;
scheduler* self_scheduler;
std::vector<bool> armed_while_running;

void rearm(int n) {
    armed_while_running.push_back(timeout_is_armed(self_timer));
    fired.push_back(n);
    if (n < 3) callback(self_timer, *self_scheduler, 0, callback_argument(rearm, n + 1));
}

TEST_F(timer_test, callback_can_rearm_its_own_timer) {
    self_scheduler = &s;
    armed_while_running.clear();
    callback(self_timer, s, 0, callback_argument(rearm, 1));
    for (int i = 0; i < 4; i++)
        next(s);
    EXPECT_EQ(fired, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(armed_while_running, (std::vector<bool>{false, false, false}));
    EXPECT_FALSE(timeout_is_armed(self_timer));
}

void tick(int) {}

// A periodic timer (the RTP clock) re-arms every period: after its first
// arming, arming again, running and clearing take no block from the pool.
TEST_F(timer_test, rearming_allocates_nothing_after_the_first_arming) {
    timeout periodic;
    time_ns due = time_ns_now() - 1;
    periodic.callback(s, due, callback_argument(tick, 0));
    const std::atomic<uint64_t>& taken = pool_blocks_taken_by_this_thread();
    uint64_t before = taken.load();
    for (int i = 0; i < 100; i++) {
        periodic.callback(s, due + i, callback_argument(tick, i));  // armed: moved
        next(s);                                                    // ran: kept
        callback(periodic, s, 0, callback_argument(tick, i));       // armed again
        clear(periodic);                                            // cleared: kept
        periodic.callback(s, due, callback_argument(tick, i));
    }
    EXPECT_EQ(taken.load(), before);
    EXPECT_EQ(scheduler_size(s), 1);
    clear(periodic);
    EXPECT_EQ(scheduler_size(s), 0);
}

timeout* doomed;
void destroy_other(int n) {
    fired.push_back(n);
    delete doomed;
    doomed = nullptr;
}

TEST_F(timer_test, callback_can_destroy_a_later_timer) {
    timeout first;
    doomed = new timeout;
    callback(first, s, 0, callback_argument(destroy_other, 1));
    callback(*doomed, s, 0, callback_argument(record, 2));
    next(s);
    next(s);
    EXPECT_EQ(fired, std::vector<int>{1});
    EXPECT_EQ(scheduler_size(s), 0);
}

TEST_F(timer_test, copies_fire_independently_and_count_as_live) {
    int live = live_timeouts.load();
    {
        timeout armed;
        callback(armed, s, 0, callback_argument(record, 5));
        timeout copy(armed);
        EXPECT_TRUE(timeout_is_armed(copy));
        EXPECT_EQ(live_timeouts.load(), live + 2);
        EXPECT_EQ(scheduler_size(s), 2);

        timeout idle;
        timeout idle_copy(idle);
        EXPECT_FALSE(timeout_is_armed(idle_copy));
        EXPECT_EQ(idle_copy.call.function, nullptr);

        // Assigning an idle timer disarms the target and keeps its callback.
        timeout target;
        callback(target, s, hour, callback_argument(record, 8));
        target = idle;
        EXPECT_FALSE(timeout_is_armed(target));
        EXPECT_NE(target.call.function, nullptr);
        // Assigning an armed timer arms the target on the source's scheduler.
        target = armed;
        EXPECT_TRUE(timeout_is_armed(target));
        timeout& alias = target;
        target = alias;
        EXPECT_TRUE(timeout_is_armed(target));
        EXPECT_EQ(live_timeouts.load(), live + 5);

        for (int i = 0; i < 3; i++)
            next(s);
        EXPECT_EQ(fired, (std::vector<int>{5, 5, 5}));
        EXPECT_EQ(scheduler_size(s), 0);

        callback(armed, s, hour, callback_argument(record, 6));
    }
    // Destroying the still armed timer took its entry out.
    EXPECT_EQ(scheduler_size(s), 0);
    EXPECT_EQ(live_timeouts.load(), live);
}

TEST_F(timer_test, clear_disarms_and_tolerates_idle_timers) {
    timeout t;
    clear(t);
    callback(t, s, 0, callback_argument(record, 1));
    clear(t);
    clear(t);
    EXPECT_FALSE(timeout_is_armed(t));
    next(s);
    EXPECT_TRUE(fired.empty());
}

TEST_F(timer_test, remaining_seconds_round_halves_up) {
    struct {
        int64_t due_ms;
        int64_t seconds;
    } cases[] = {{1499, 1}, {1500, 2}, {-600, 0}, {-1600, -1}, {0, 0}, {59500, 60}};
    time_ns now = time_ns_now();
    for (auto& c : cases) {
        timeout t;
        EXPECT_EQ(timeout_remaining_seconds_at(t, now), 0);
        t.callback(s, now + c.due_ms * 1000000, callback_argument(record, 0));
        EXPECT_EQ(timeout_remaining_seconds_at(t, now), c.seconds) << c.due_ms;
    }
    timeout idle;
    EXPECT_EQ(timeout_remaining_ms(idle), 0);
    EXPECT_EQ(timeout_remaining_seconds(idle), 0);
    EXPECT_TRUE(str_is_empty(timeout_due_hex(idle)));
    idle.callback(s, 1, callback_argument(record, 0));
    EXPECT_TRUE(str_equals_cstr(timeout_due_hex(idle), "0100000000000000"));
}

// A scheduler thread as the timer threads run it, with a way to stop.
struct scheduler_thread {
    explicit scheduler_thread(scheduler& s) : sched(s) {
        single_threaded = false;
        thread = std::thread([this] {
            tid = gettid();
            wakeup_event event;
            wakeup_event_init(event);
            mutex_lock(run_lock, "scheduler_thread", 1);
            while (!stop)
                run_scheduler_turn(sched, run_lock, event);
            mutex_unlock(run_lock, "scheduler_thread", 2);
        });
    }
    ~scheduler_thread() {
        stop = true;
        timeout nudge;
        callback(nudge, sched, 0, callback_argument());
        thread.join();
        single_threaded = true;
    }
    scheduler& sched;
    mutex run_lock;
    std::atomic<bool> stop{false};
    std::atomic<pid_t> tid{0};
    std::thread thread;
};

std::mutex seen_lock;
std::condition_variable seen_changed;
std::vector<int> seen_on_thread;
std::thread::id callback_thread;

void note(int n) {
    std::lock_guard<std::mutex> g(seen_lock);
    seen_on_thread.push_back(n);
    callback_thread = std::this_thread::get_id();
    seen_changed.notify_all();
}

bool wait_for_count(size_t n, std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> g(seen_lock);
    return seen_changed.wait_for(g, limit, [n] { return seen_on_thread.size() >= n; });
}

TEST_F(timer_test, earlier_entry_wakes_the_waiting_thread) {
    seen_on_thread.clear();
    timeout later, sooner;
    scheduler_thread runner(s);
    callback(later, s, hour, callback_argument(note, 1));
    // The thread waits for the later entry before the earlier one comes.
    ASSERT_TRUE(thread_is_blocked(runner.tid));
    auto start = std::chrono::steady_clock::now();
    callback(sooner, s, 0, callback_argument(note, 2));
    ASSERT_TRUE(wait_for_count(1, std::chrono::seconds(10)));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    EXPECT_EQ(callback_thread, runner.thread.get_id());
    EXPECT_TRUE(timeout_is_armed(later));
    EXPECT_EQ(seen_on_thread, std::vector<int>{2});
}

TEST_F(timer_test, disarmed_first_entry_is_not_replaced_by_a_later_one_early) {
    seen_on_thread.clear();
    timeout first, second;
    scheduler_thread runner(s);
    // Wide margins: the clear below must come before the first is due even on
    // a loaded machine.
    callback(first, s, time_ns_from_ms(500), callback_argument(note, 1));
    auto start = std::chrono::steady_clock::now();
    callback(second, s, time_ns_from_ms(900), callback_argument(note, 2));
    ASSERT_TRUE(thread_is_blocked(runner.tid));  // waiting for the first
    clear(first);
    ASSERT_TRUE(wait_for_count(1, std::chrono::seconds(10)));
    // Due 900 ms after arming; it may run up to half a millisecond early.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::microseconds(899000));
    EXPECT_EQ(seen_on_thread, std::vector<int>{2});
}

TEST_F(timer_test, timers_armed_from_many_threads_all_fire_once) {
    seen_on_thread.clear();
    const int threads = 4, each = 200;
    std::vector<timeout> timers(threads * each);
    {
        scheduler_thread runner(s);
        std::vector<std::thread> armers;
        for (int k = 0; k < threads; k++)
            armers.emplace_back([&, k] {
                for (int i = 0; i < each; i++) {
                    int n = k * each + i;
                    callback(timers[n], s, time_ns_from_ms(n % 7), callback_argument(note, n));
                }
            });
        for (auto& a : armers)
            a.join();
        ASSERT_TRUE(wait_for_count(timers.size(), std::chrono::seconds(20)));
    }
    std::vector<bool> once(timers.size(), false);
    for (int n : seen_on_thread) {
        ASSERT_FALSE(once[n]) << n;
        once[n] = true;
    }
    EXPECT_EQ(seen_on_thread.size(), timers.size());
    EXPECT_EQ(scheduler_size(s), 0);
}

void count_fired(int) {
    static std::atomic<int> count{0};
    count++;
}

// The thread that owns a timer may destroy it the moment the scheduler's
// thread has taken it off the queue, while that thread still runs its copy.
TEST_F(timer_test, timer_destroyed_on_its_owners_thread_as_it_fires) {
    scheduler_thread runner(s);
    for (int i = 0; i < 300; i++) {
        timeout* t = new timeout;
        callback(*t, s, 0, callback_argument(count_fired, i));
        while (timeout_is_armed(*t))
            std::this_thread::yield();
        delete t;
    }
    EXPECT_EQ(scheduler_size(s), 0);
}

TEST_F(timer_test, a_timer_weeks_ahead_does_not_fire_on_the_thread) {
    seen_on_thread.clear();
    timeout far, near;
    scheduler_thread runner(s);
    callback(far, s, time_ns_from_seconds(30 * 86400), callback_argument(note, 1));
    callback(near, s, time_ns_from_ms(50), callback_argument(note, 2));
    ASSERT_TRUE(wait_for_count(1, std::chrono::seconds(10)));
    // Timers run in the order they are due: one due later than the near one
    // runs after the far one would have, had it been taken as due.
    timeout marker;
    callback(marker, s, time_ns_from_ms(100), callback_argument(note, 3));
    ASSERT_TRUE(wait_for_count(2, std::chrono::seconds(10)));
    std::lock_guard<std::mutex> g(seen_lock);
    EXPECT_EQ(seen_on_thread, (std::vector<int>{2, 3}));
    EXPECT_TRUE(timeout_is_armed(far));
}

timeout* busy_timer;
std::atomic<int> busy_turns{0};
void rearm_busy(int n) {
    busy_turns = n;
    callback(*busy_timer, ctrl_scheduler, 0, callback_argument(rearm_busy, n + 1));
}

// The process ends while a scheduler thread keeps arming and running timers.
TEST(timer_exit, scheduler_thread_running_while_the_process_exits) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            single_threaded = false;
            static mutex run_lock;
            busy_timer = new timeout;
            callback(*busy_timer, ctrl_scheduler, 0, callback_argument(rearm_busy, 0));
            std::thread([] { run_scheduler_loop(ctrl_scheduler, run_lock); }).detach();
            while (busy_turns < 100)
                std::this_thread::yield();
            exit(0);
        },
        testing::ExitedWithCode(0), "");
}

// Left armed on purpose: a timer still armed at exit must not crash the
// program when the schedulers go first.
timeout armed_at_exit;
TEST(timer_exit, global_timer_left_armed) {
    callback(armed_at_exit, ctrl_scheduler, hour, callback_argument(record, 0));
    EXPECT_GE(scheduler_size(ctrl_scheduler), 1);
}

}  // namespace base_timer
}  // namespace
