// Processor masks of the RTP thread.
#include "process/threads.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "store/settings_catalogue.h"
#include "support/log_capture.h"
#include "support/shell.h"
#include "store/settings_registry.h"

namespace {
namespace process_threads {

TEST(threads, affinity_mask_text) {
    struct {
        const char* text;
        uint32_t mask;
    } cases[] = {
        {"", 1},
        {"3", 3},
        {" \t12 ", 12},
        {"-5", 0},
        {"0x3", 1},
        {"abc", 1},
        {"4294967295", 0xFFFFFFFF},
    };
    for (auto& c : cases)
        EXPECT_EQ(affinity_mask_of(str(c.text)), c.mask) << c.text;
}

void set_affinity_setting(const char* value) {
    int slot = 0;
    while (!str_equals_cstr(str(setting_catalogue[slot].name), "affinity_mask"))
        slot++;
    registry.names[slot] = str(setting_catalogue[slot].name);
    registry.values[slot] = str(value);
}

// The calling thread's processors as taskset lists them ("0-3,6").
std::string taskset_list() {
    std::string out = run_command("taskset -cp " + std::to_string(gettid()));
    size_t colon = out.rfind(": ");
    if (colon == std::string::npos) return "no list in: " + out;
    out = out.substr(colon + 2);
    while (!out.empty() && (out.back() == '\n' || out.back() == ' '))
        out.pop_back();
    return out;
}

// The lines of a test, captured from the memory log.
struct captured_lines {
    captured_lines() {
        logging_active = true;
        set_log_level(LOG_GENERAL, str("5"));
        set_log_max_entries(-1);
        restart_log_capture();
    }
    ~captured_lines() {
        restart_log_capture();
        set_log_max_entries(0);
        set_log_level(LOG_GENERAL, str("0"));
        logging_active = false;
    }
};

// The processors a thread that applied the setting's mask runs on; the line
// logged says the same.
cpu_set_t mask_of_thread_after(const char* setting) {
    set_affinity_setting(setting);
    cpu_set_t seen;
    CPU_ZERO(&seen);
    captured_lines capture;
    std::string listed;
    std::thread t([&] {
        set_cpu_affinity();
        sched_getaffinity(0, sizeof seen, &seen);
        listed = taskset_list();
    });
    t.join();
    EXPECT_EQ(captured_log_lines(),
              std::vector<std::string>{"RTP thread runs on processors " + listed})
        << '"' << setting << '"';
    return seen;
}

TEST(threads, rtp_thread_processors) {
    cpu_set_t process;
    ASSERT_EQ(sched_getaffinity(0, sizeof process, &process), 0);
    int last = -1;
    for (int i = 0; i < 32; i++)
        if (CPU_ISSET(i, &process)) last = i;
    ASSERT_GE(last, 0);
    cpu_set_t only_last;
    CPU_ZERO(&only_last);
    CPU_SET(last, &only_last);
    std::string last_mask = std::to_string(uint32_t(1) << last);

    // Empty or blank: the process's processors, as taskset gave them; a
    // mask: its processors alone.
    struct {
        std::string setting;
        const cpu_set_t* expected;
    } cases[] = {
        {"", &process},
        {" ", &process},
        {last_mask, &only_last},
    };
    for (auto& c : cases) {
        cpu_set_t seen = mask_of_thread_after(c.setting.c_str());
        EXPECT_TRUE(CPU_EQUAL(&seen, c.expected)) << '"' << c.setting << '"';
    }
    set_affinity_setting("");
}

// What the kernel gave, read back: real-time round-robin where the process
// may have it, else the failure with the policy the thread keeps.
TEST(threads, rtp_scheduling_says_what_was_given) {
    captured_lines capture;
    bool round_robin = false;
    int policy = -1;
    sched_param given = {};
    std::thread t([&] {
        round_robin = set_rtp_scheduling();
        policy = sched_getscheduler(0);
        sched_getparam(0, &given);
    });
    t.join();
    EXPECT_EQ(round_robin, policy == SCHED_RR);
    std::vector<std::string> lines = captured_log_lines();
    ASSERT_EQ(lines.size(), 1u);
    if (round_robin) {
        EXPECT_EQ(lines[0],
                  "Set scheduling priority to " + std::to_string(given.sched_priority) + " (SCHED_RR)");
    } else {
        EXPECT_EQ(lines[0].rfind("Could not set scheduling priority: ", 0), 0u) << lines[0];
        EXPECT_NE(lines[0].find("; the RTP thread runs SCHED_OTHER priority 0"), std::string::npos)
            << lines[0];
    }
}

}  // namespace process_threads
}  // namespace
