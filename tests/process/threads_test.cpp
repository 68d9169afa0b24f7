// Processor masks of the RTP thread.
#include "process/threads.h"

#include <gtest/gtest.h>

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

}  // namespace
