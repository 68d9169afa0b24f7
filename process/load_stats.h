// The 24-hour load history in 240 slots of six minutes: calls and legs per
// key, registrations, and the load sampler's rings of media load, SIP
// messages and web requests.
#pragma once

#include <cstdint>
#include <map>

#include "base/str.h"
#include "base/time_values.h"

const int stats_slots = 240;

// Series 1 in 0..239, series 2 in 240..479, the last slot written in 480.
struct slot_stats {
    int32_t values[2 * stats_slots + 1] = {};
};

extern std::map<str, slot_stats, str_less_fn> call_stats;
extern slot_stats registration_stats;

// The load sampler's state.
struct load_sampler_state {
    int samples[120] = {};
    int fill = 0;
    int load_max[stats_slots] = {};
    int load_average[stats_slots] = {};
    int slot_sip_packets[stats_slots] = {};
    int slot_web_requests[stats_slots] = {};
    int current_slot = 0;
    uint64_t sip_packets_at_slot_end = 0;
    uint64_t web_requests_at_slot_end = 0;
    time_ns next_due = 0;
    int public_ip_countdown = 0;
    int billing_countdown = 0;
};
extern load_sampler_state load_sampler;

void clear(slot_stats& stats);
// The slot of a minute of the day, 240 for 23:57 to 23:59.
int stats_slot_of_minute(int minute);
// Records one sample at t; caller holds ctrl_run_mutex.
void set_max(slot_stats& stats, int value1, int value2, time_ms t);
void record_call_stats(const str& key, time_ms t, int calls, int legs);
void record_registration_stats(time_ms t, int all_rows, int bindings);
int get_stats_max(const slot_stats& stats);
int get_domain_stats_max(const str& key);
int get_system_stats_max();
int get_traffic_max();

void start_load_sampler();
void sample_load();
// One 3-second sample with the counters read at that moment; the caller arms
// the next run.
void take_load_sample(int rtp_load, uint64_t sip_packets, uint64_t web_requests, int minute_of_day);

// Asks the public-address service at url (HTTP or HTTPS, the host by name
// or address) for this system's public address, which becomes the public
// IP (set_public_ip) when the answer holds a usable one. Returns at once;
// the answer arrives through the control main loop. Caller holds
// ctrl_run_mutex.
void fetch_public_ip(const str& url);
// The address that a public-address service answered: a bare address or a
// JSON object with a string member "ip"; empty when the answer has none.
str public_ip_from_answer(int status, const str& body);
