// The 24-hour load history. Everything runs in the control half under
// ctrl_run_mutex; the SIP and web counters are read as whole 64-bit values.
#include "process/load_stats.h"

#include <arpa/inet.h>

#include <string>

#include "base/json.h"
#include "base/mutex.h"
#include "base/timer.h"
#include "net/interfaces.h"
#include "net/ip_address.h"
#include "net/run_locks.h"
#include "net/web_client.h"
#include "process/load_charts.h"
#include "process/neighbour_calls.h"
#include "process/periodic_jobs.h"
#include "sip/sip_threads.h"
#include "store/settings_registry.h"

std::map<str, slot_stats, str_less_fn> call_stats;
slot_stats registration_stats;
load_sampler_state load_sampler;

namespace {

timeout sampler_timer;

// Every new and removed leg asks; the zone's local minute changes only at a
// minute's end (zone offsets change on whole minutes), so the last answer
// serves until then or until the zone setting changes.
int minute_of_day(time_ms t) {
    static int64_t cached_minute = -1;
    static str cached_zone;
    static int cached_value = 0;
    str zone = get_system_timezone();
    int64_t minute_number = int64_t(t) / 60000;
    if (minute_number == cached_minute && str_equals(zone, cached_zone)) return cached_value;
    int hour, minute;
    zone_local_time(t, zone, hour, minute);
    cached_minute = minute_number;
    cached_zone = zone;
    cached_value = hour * 60 + minute;
    return cached_value;
}

bool is_usable_public_ip(const ip_adr& ip) {
    return (str_length(ip) == 4 && !str_equals(ip, ip_any4)) ||
           (str_length(ip) == 16 && !str_equals(ip, ip_any6));
}

// At the end of the day's last slot: the report with the five charts.
void send_performance_report() {
    str addresses = read_setting("email_list_performance");
    if (!str_equals_cstr(read_setting("email_cpu_report"), "false") && !str_is_empty(addresses))
        email_performance_report_now(addresses, draw_load_chart(),
                                     draw_domain_stats_chart(str_empty), draw_system_stats_chart(),
                                     render_call_statistics_now(), draw_traffic_chart());
    clear_call_statistics_picture_now();
}

// A text that is exactly one IPv4 or IPv6 address, other than the all-zero
// one. parse_ip_adr takes what it can of any text, so "<html>...1.2.3.4"
// would otherwise pass as some address.
bool is_public_ip_text(const str& text) {
    std::string c(str_data(text), size_t(str_length(text)));
    unsigned char bytes[16];
    if (c.find('\0') != std::string::npos) return false;
    if (inet_pton(AF_INET, c.c_str(), bytes) != 1 && inet_pton(AF_INET6, c.c_str(), bytes) != 1)
        return false;
    return is_usable_public_ip(parse_ip_adr(text));
}

void on_public_ip_answer(const str&, const str&, const str&, int status, const str& body,
                         const http_header_list&) {
    ip_adr ip = parse_ip_adr(public_ip_from_answer(status, body));
    if (is_usable_public_ip(ip)) set_public_ip(ip);
}

}  // namespace

void clear(slot_stats& stats) {
    for (int32_t& v : stats.values)
        v = 0;
}

int stats_slot_of_minute(int minute) {
    return (minute * 240 + 720) / 1440;
}

void set_max(slot_stats& stats, int value1, int value2, time_ms t) {
    mutex_must_own(ctrl_run_mutex, "set_max", 1);
    int slot = stats_slot_of_minute(minute_of_day(t));
    if (slot < 0 || slot >= stats_slots) return;
    int32_t* v = stats.values;
    if (slot == v[2 * stats_slots]) {
        if (value1 > v[slot]) v[slot] = value1;
        if (value2 > v[stats_slots + slot]) v[stats_slots + slot] = value2;
    } else {
        v[slot] = value1;
        v[stats_slots + slot] = value2;
        v[2 * stats_slots] = slot;
    }
}

void record_call_stats(const str& key, time_ms t, int calls, int legs) {
    set_max(call_stats[key], calls, legs, t);
}

void record_registration_stats(time_ms t, int all_rows, int bindings) {
    set_max(registration_stats, bindings, all_rows, t);
}

int get_stats_max(const slot_stats& stats) {
    int m = 0;
    for (int i = 0; i < 2 * stats_slots; i++)
        if (stats.values[i] > m) m = stats.values[i];
    return m;
}

int get_domain_stats_max(const str& key) {
    auto it = call_stats.find(key);
    return it == call_stats.end() ? 0 : get_stats_max(it->second);
}

int get_system_stats_max() {
    return get_stats_max(registration_stats);
}

int get_traffic_max() {
    int m = 0;
    for (int i = 0; i < stats_slots; i++) {
        if (load_sampler.slot_sip_packets[i] > m) m = load_sampler.slot_sip_packets[i];
        if (load_sampler.slot_web_requests[i] > m) m = load_sampler.slot_web_requests[i];
    }
    return m;
}

void start_load_sampler() {
    load_sampler = load_sampler_state();
    load_sampler.current_slot = minute_of_day(time_ms_now()) * 240 / 1440;
    callback(sampler_timer, ctrl_scheduler, time_ns_from_seconds(3),
             callback_argument(sample_load));
}

void take_load_sample(int rtp_load, uint64_t sip_packets, uint64_t web_requests, int minute) {
    load_sampler_state& s = load_sampler;
    s.samples[s.fill++] = rtp_load;
    if (s.fill < 120) return;
    s.fill = 0;
    int max = 0, sum = 0;
    for (int sample : s.samples) {
        if (sample > max) max = sample;
        sum += sample;
    }
    int slot = s.current_slot;
    s.load_max[slot] = max;
    s.load_average[slot] = (sum + 60) / 120;
    s.slot_sip_packets[slot] = int(uint32_t(sip_packets - s.sip_packets_at_slot_end));
    s.slot_web_requests[slot] = int(uint32_t(web_requests - s.web_requests_at_slot_end));
    s.sip_packets_at_slot_end = sip_packets;
    s.web_requests_at_slot_end = web_requests;
    s.current_slot = slot + 1;
    if (s.current_slot == stats_slots) {
        s.current_slot = 0;
        send_performance_report();
    } else if (s.current_slot == stats_slots / 2) {
        s.current_slot = minute * 240 / 1440;
    }
}

void sample_load() {
    take_load_sample(take_rtp_load_sample(), sip_packets_received_count(),
                     web_requests_received_count(), minute_of_day(time_ms_now()));
    load_sampler_state& s = load_sampler;
    int interval = str_to_int(read_setting("ip_public_ip_interval"));
    str url = read_setting("ip_public_ip_service_url");
    if (interval > 5 && !str_is_empty(url)) {
        s.public_ip_countdown += 3;
        if (s.public_ip_countdown >= interval) {
            s.public_ip_countdown -= interval;
            fetch_public_ip(url);
        }
    }
    s.billing_countdown += 3;
    if (s.billing_countdown >= 60) {
        s.billing_countdown = 0;
        start_next_billing_job_now();
    }
    if (s.next_due == 0) s.next_due = time_ns_now();
    s.next_due += time_ns_from_seconds(3);
    sampler_timer.callback(ctrl_scheduler, s.next_due, callback_argument(sample_load));
}

void fetch_public_ip(const str& url) {
    get_url(0, str_empty, url, on_public_ip_answer);
}

str public_ip_from_answer(int status, const str& body) {
    if (status < 200 || status > 299) return str_empty;
    str text = str_trim(body, str_whitespace);
    if (str_length(text) == 0) return str_empty;
    if (str_char_at(text, 0) != '{') return is_public_ip_text(text) ? text : str_empty;
    json object = json_from_text(text);
    if (!json_has_string(object, str("ip"))) return str_empty;
    str ip = json_get_string(object, str("ip"));
    return is_public_ip_text(ip) ? ip : str_empty;
}
