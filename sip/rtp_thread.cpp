// The RTP thread's loop and load. Two accumulations of work and wait time:
// one the thread itself uses for overload preemption (per window of more
// than a second), one the control half's load statistics read and restart
// every few seconds; neither starves the other.
#include "sip/rtp_thread.h"

#include <atomic>

#include "base/mutex.h"
#include "base/timer.h"
#include "link/srv_registry.h"
#include "net/run_locks.h"
#include "sip/sip_threads.h"
#include "sip/sip_transport.h"

void (*rtp_collect_descriptors)(std::vector<pollfd>& out) = nullptr;
void (*rtp_descriptor_ready)(const pollfd& entry, time_ns arrival) = nullptr;
int (*rtp_preempt_for_load)(int usage, int threshold) = nullptr;

namespace {

// The RTP clock ticks every 10 ms; no wait is longer, so a timer armed from
// another thread is never late by more.
const int longest_wait_ms = 10;
const int64_t longest_work_us = 50000;
const int64_t preemption_window_us = 1000000;
const int64_t preemption_pause_us = 2000000;

// Microseconds of work (high half) and of wait (low half) since the last
// sample; each half stops at its largest value rather than overflow.
std::atomic<uint64_t> sampled{0};

// Under srv_run_mutex, on the RTP thread.
int64_t window_work_us = 0;
int64_t window_wait_us = 0;
int current_usage = 0;
int last_preempted_port = -1;
time_ns last_preemption = 0;

int percent(int64_t work, int64_t wait) {
    int64_t total = work + wait;
    if (total <= 0) return 0;
    return int((200 * work + total) / (2 * total));
}

void add_sample(int64_t work_us, int64_t wait_us) {
    uint64_t old = sampled.load(std::memory_order_relaxed);
    for (;;) {
        uint64_t work = (old >> 32) + uint64_t(work_us);
        uint64_t wait = (old & 0xffffffffu) + uint64_t(wait_us);
        if (work > 0xffffffffu) work = 0xffffffffu;
        if (wait > 0xffffffffu) wait = 0xffffffffu;
        if (sampled.compare_exchange_weak(old, work << 32 | wait, std::memory_order_relaxed))
            return;
    }
}

std::vector<pollfd> media_entries;

}  // namespace

void performance_statistics(time_ns work_start, time_ns wait_start, time_ns wait_end) {
    int64_t work_us = time_ns_to_us(wait_start - work_start);
    int64_t wait_us = time_ns_to_us(wait_end - wait_start);
    if (work_us < 0 || wait_us < 0 || work_us > longest_work_us) return;
    add_sample(work_us, wait_us);
    window_work_us += work_us;
    window_wait_us += wait_us;
    current_usage = percent(window_work_us, window_wait_us);
    if (window_work_us + window_wait_us <= preemption_window_us) return;
    window_work_us = 0;
    window_wait_us = 0;
    static const int limit_slot = srv_setting_index("performance_limit");
    int threshold = (str_to_int(sip_read_setting(limit_slot)) + 100) / 2;
    if (current_usage < threshold || !rtp_preempt_for_load) return;
    if (last_preemption != 0 && time_ns_to_us(wait_end - last_preemption) <= preemption_pause_us)
        return;
    int port = rtp_preempt_for_load(current_usage, threshold);
    if (port < 0) return;
    last_preempted_port = port;
    last_preemption = wait_end;
}

int take_rtp_load_sample() {
    uint64_t taken = sampled.exchange(0, std::memory_order_relaxed);
    return percent(int64_t(taken >> 32), int64_t(taken & 0xffffffffu));
}

void get_rtp_load(int& load, int& port) {
    load = current_usage;
    port = last_preempted_port;
}

void run_dravel_rtp() {
    mutex_lock(srv_run_mutex, "run_dravel_rtp", 1);
    time_ns work_start = time_ns_now();
    for (;;) {
        time_ns now;
        int sequence;
        int64_t due;
        while ((due = delay(rtp_scheduler, now, sequence)) == 0)
            next(rtp_scheduler);
        int wait_ms = due < 0 || due > longest_wait_ms ? longest_wait_ms : int(due);
        media_entries.clear();
        if (rtp_collect_descriptors) rtp_collect_descriptors(media_entries);
        mutex_unlock(srv_run_mutex, "run_dravel_rtp", 2);
        time_ns wait_start = time_ns_now();
        int count = poll(media_entries.data(), nfds_t(media_entries.size()), wait_ms);
        time_ns wait_end = time_ns_now();
        mutex_lock(srv_run_mutex, "run_dravel_rtp", 3);
        performance_statistics(work_start, wait_start, wait_end);
        noop_hook();
        work_start = wait_end;
        for (size_t i = 0; count > 0 && rtp_descriptor_ready && i < media_entries.size(); i++)
            if (media_entries[i].revents) rtp_descriptor_ready(media_entries[i], wait_end);
    }
}
