// The load history: slots of six minutes, the maximum per slot, the sampler's
// six-minute figures and the public-address answer.
#include "process/load_stats.h"

#include <gtest/gtest.h>

#include <string>

namespace {
namespace process_load_stats {

// 2026-03-02 hh:mm UTC; the system time zone is GMT here.
time_ms at(int hour, int minute) {
    // The sum still fits a 32-bit int; the cast to time_ms comes before the factor of 1000 so that
    // the milliseconds are computed in the wider type.
    return time_ms(1772409600 + hour * 3600 + minute * 60) * 1000;
}

// The cases fit rounding to the nearest six minutes, (minutes + 3) / 6: 0:02 gives 5 / 6 = 0, 0:03
// gives 6 / 6 = 1, and 23:58 gives 1441 / 6 = 240, one past the last slot, so nothing is stored.
TEST(load_stats, slots_of_the_day) {
    struct {
        int hour, minute, slot;
    } cases[] = {{0, 2, 0}, {0, 3, 1}, {12, 0, 120}, {23, 56, 239}, {23, 58, -1}};
    for (auto& c : cases) {
        slot_stats s;
        set_max(s, 7, 9, at(c.hour, c.minute));
        if (c.slot < 0) {
            EXPECT_EQ(get_stats_max(s), 0) << c.hour << ":" << c.minute;
            continue;
        }
        EXPECT_EQ(s.values[c.slot], 7) << c.hour << ":" << c.minute;
        EXPECT_EQ(s.values[240 + c.slot], 9);
        // Entry 480 holds the slot written last, after the two series at 0 to 239 and 240 to 479.
        EXPECT_EQ(s.values[480], c.slot);
    }
}

TEST(load_stats, larger_value_kept_within_a_slot_replaced_in_a_new_one) {
    slot_stats s;
    set_max(s, 5, 1, at(10, 0));
    set_max(s, 3, 4, at(10, 1));
    EXPECT_EQ(s.values[100], 5);
    // Each series keeps its own maximum: the second call loses with 3 against 5 but wins with 4
    // against 1.
    EXPECT_EQ(s.values[340], 4);
    set_max(s, 1, 1, at(10, 6));  // the next slot
    set_max(s, 2, 2, at(10, 0));  // back to a slot whose index differs: a day-old value
    EXPECT_EQ(s.values[100], 2);
    EXPECT_EQ(s.values[340], 2);
    // The slot number in entry 480, here 100, must not count as a value.
    EXPECT_EQ(get_stats_max(s), 2);

    record_call_stats(str("7"), at(1, 0), 3, 3);
    EXPECT_EQ(get_domain_stats_max(str("7")), 3);
    EXPECT_EQ(get_domain_stats_max(str("never")), 0);
    record_registration_stats(at(1, 0), 10, 6);
    // The two counts land crosswise: the last argument goes to the first series, the one before it
    // to the second (240 + 10).
    EXPECT_EQ(registration_stats.values[10], 6);
    EXPECT_EQ(registration_stats.values[250], 10);
    // These statistics are global, so they are emptied for the tests that follow.
    call_stats.clear();
    clear(registration_stats);
}

TEST(load_stats, six_minutes_of_samples_fill_one_slot) {
    load_sampler = load_sampler_state();
    load_sampler.current_slot = 5;
    load_sampler.sip_packets_at_slot_end = 1000;
    // A slot takes 120 samples; these 119 leave it open, with a load sum of 118 + 90 = 208.
    for (int i = 0; i < 119; i++)
        take_load_sample(i == 17 ? 90 : 1, 0, 0, 0);
    EXPECT_EQ(load_sampler.current_slot, 5);
    take_load_sample(1, 1250, 40, 0);
    EXPECT_EQ(load_sampler.load_max[5], 90);
    // The average is rounded: the sum 209 plus half of 120 is 269, and 269 / 120 gives 2.
    EXPECT_EQ(load_sampler.load_average[5], (119 + 90 + 60) / 120);
    // Packets are passed as a running total, so the slot gets the difference 1250 - 1000.
    EXPECT_EQ(load_sampler.slot_sip_packets[5], 250);
    EXPECT_EQ(load_sampler.slot_web_requests[5], 40);
    EXPECT_EQ(load_sampler.current_slot, 6);
    EXPECT_EQ(get_traffic_max(), 250);

    // Half-way round the slot is taken from the clock again; at the end it wraps.
    load_sampler.current_slot = 119;
    for (int i = 0; i < 120; i++)
        take_load_sample(0, 1250, 40, 12 * 60 + 30);
    // Counting on from 119 would give 120; minute 750 of the day gives (750 + 3) / 6 = 125
    // instead.
    EXPECT_EQ(load_sampler.current_slot, 125);
    load_sampler.current_slot = 239;
    for (int i = 0; i < 120; i++)
        take_load_sample(0, 1250, 40, 0);
    EXPECT_EQ(load_sampler.current_slot, 0);
}

TEST(load_stats, public_address_answers) {
    struct {
        int status;
        const char* body;
        // Empty where the answer must be refused.
        const char* ip;
    } cases[] = {
        {200, "203.0.113.7\n", "203.0.113.7"},
        {200, "{\"ip\":\"203.0.113.8\"}", "203.0.113.8"},
        {200, "{\"ip\":\"2001:db8::1\"}", "2001:db8::1"},
        {200, "0.0.0.0", ""},
        {200, "{\"ip\":\"0.0.0.0\"}", ""},
        {200, "{\"ip\":7}", ""},
        {200, "<html>", ""},
        {200, "<p>198.51.100.2</p>", ""},
        {200, "203.0.113.7 is yours", ""},
        {200, "203.0.113", ""},
        {200, "999.0.113.7", ""},
        {200, "::", ""},
        {200, "{\"ip\":\"203.0.113.7x\"}", ""},
        {404, "203.0.113.7", ""},
    };
    for (auto& c : cases) {
        str ip = public_ip_from_answer(c.status, str(c.body));
        EXPECT_EQ(std::string(str_data(ip), size_t(str_length(ip))), c.ip) << c.body;
    }
}

}  // namespace process_load_stats
}  // namespace
