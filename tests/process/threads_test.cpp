// Processor masks of the RTP thread.
#include "process/threads.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <string>
#include <thread>

#include "store/settings_catalogue.h"
#include "store/settings_registry.h"

namespace {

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

// The processors a thread that applied the setting's mask runs on.
cpu_set_t mask_of_thread_after(const char* setting) {
    set_affinity_setting(setting);
    cpu_set_t seen;
    CPU_ZERO(&seen);
    std::thread t([&] {
        set_cpu_affinity();
        sched_getaffinity(0, sizeof seen, &seen);
    });
    t.join();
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

}  // namespace
