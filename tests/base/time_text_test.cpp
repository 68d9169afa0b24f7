// Text forms of time values and the clock diagnostics.
#include "base/time_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/log.h"
#include "base/log_memory.h"
#include "support/hex.h"
#include "support/log_capture.h"

namespace {
namespace base_time_text {

TEST(time_text, milliseconds_as_seconds_dot_ms) {
    struct {
        time_ms t;
        const char* text;
    } cases[] = {{0, "0.0"},       {1000, "1.0"},     {12005, "12.5"},
                 {12050, "12.50"}, {12999, "12.999"}, {1766000000123ull, "1766000000.123"}};
    for (auto& c : cases) {
        EXPECT_EQ(text_of(time_ms_format(c.t)), c.text);
        EXPECT_EQ(time_ms_parse(str(c.text)), c.t) << c.text;
    }
    struct {
        const char* text;
        time_ms t;
    } parses[] = {{"42", 42000}, {"", 0}, {"abc", 0}, {"7..250", 7250}, {" +3.5", 3005}};
    for (auto& c : parses)
        EXPECT_EQ(time_ms_parse(str(c.text)), c.t) << c.text;
}

TEST(time_text, nanoseconds_as_hex) {
    struct {
        time_ns t;
        const char* hex;
    } cases[] = {{1, "0100000000000000"},
                 {0x0123456789abcdefll, "efcdab8967452301"},
                 {-1, "ffffffffffffffff"},
                 {0, "0000000000000000"}};
    for (auto& c : cases) {
        EXPECT_EQ(text_of(time_ns_to_hex(c.t)), c.hex);
        EXPECT_EQ(time_ns_from_hex(str(c.hex)), c.t) << c.hex;
    }
    const char* bad[] = {"010000000000000", "01000000000000000", "0100000000000g00", ""};
    for (const char* b : bad)
        EXPECT_EQ(time_ns_from_hex(str(b)), 0) << b;
}

TEST(time_text, clock_diagnostics_are_logged) {
    int saved_precision = clock_precision_us;
    restart_log_capture();
    logging_active = true;
    set_log_max_entries(-1);
    set_log_level(LOG_GENERAL, str("8"));
    clock_precision_us = 4;
    log_clock_precision();
    log_tick(1);
    set_log_level(LOG_GENERAL, str("7"));
    log_clock_precision();
    logging_active = false;
    std::vector<log_entry> entries(get_log_entries().entries.begin(),
                                   get_log_entries().entries.end());
    clear_log();
    set_log_level(LOG_GENERAL, str("0"));
    set_log_max_entries(0);
    clock_precision_us = saved_precision;
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(text_of(entries[0].message), "Scheduler precision is 4 us");
    EXPECT_EQ(entries[0].level, 8);
    EXPECT_EQ(text_of(entries[1].message), "tick: 0100000000000000");
    EXPECT_EQ(entries[1].level, 5);
}

}  // namespace base_time_text
}  // namespace
