// The RTP thread's loop and load. Two accumulations of work and wait time:
// one the thread itself uses for overload preemption (per window of more
// than a second), one the control half's load statistics read and restart
// every few seconds; neither starves the other.
//
// The media sockets (512 ports with IPv4 and IPv6, RTP and RTCP: up to 2048
// descriptors) are watched with epoll, so that a wake costs in proportion to
// the sockets that are ready, not to all of them. Their list is collected
// again at once when a UDP socket was opened or closed, and otherwise every
// 100 ms (a port that ends without closing its sockets keeps them in the set
// no longer).
#include "sip/rtp_thread.h"

#include <sys/epoll.h>

#include <algorithm>
#include <atomic>

#include "base/log.h"
#include "base/mutex.h"
#include "base/timer.h"
#include "link/srv_registry.h"
#include "net/run_locks.h"
#include "net/udp.h"
#include "sip/sip_threads.h"
#include "sip/sip_transport.h"

rtp_thread_hook_table rtp_thread_hooks = {};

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

// The epoll set of the RTP thread and, sorted, the descriptors in it.
int watcher = -1;
std::vector<int> watched;
std::vector<int> collected;
const int most_ready = 256;
epoll_event ready_events[most_ready];
const time_ns refresh_period = 100 * 1000 * 1000LL;
const time_ns sweep_period = 10 * 1000 * 1000LL;  // the clock period

void watch(int fd, short events) {
    epoll_event e{};
    e.events = uint32_t(events);
    e.data.fd = fd;
    epoll_ctl(watcher, EPOLL_CTL_ADD, fd, &e);
}

// Takes a descriptor that is no longer listed out of the set. Its socket may
// have been closed since the last collection (leaving the set by itself) and
// its number given to a file of another thread, which the set does not hold:
// the call then fails and changes nothing. ThreadSanitizer sees a use of a
// descriptor number after its close (tests/tsan.supp names this function).
[[gnu::noinline]] void unwatch_unlisted(int fd) {
    epoll_ctl(watcher, EPOLL_CTL_DEL, fd, nullptr);
}

// Collects the descriptors and brings the set up to date: those no longer
// listed leave it, new ones join. A descriptor number closed and opened again
// in between is still in `watched` but left the set with its close: `all`
// adds every listed one again (the set refuses the ones it holds).
void refresh_watched(bool all) {
    media_entries.clear();
    if (rtp_thread_hooks.collect_descriptors) rtp_thread_hooks.collect_descriptors(media_entries);
    collected.clear();
    for (const pollfd& e : media_entries) collected.push_back(e.fd);
    std::sort(collected.begin(), collected.end());
    for (int fd : watched)
        if (!std::binary_search(collected.begin(), collected.end(), fd))
            unwatch_unlisted(fd);
    for (const pollfd& e : media_entries)
        if (all || !std::binary_search(watched.begin(), watched.end(), e.fd)) watch(e.fd, e.events);
    watched.swap(collected);
}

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
    if (current_usage < threshold || !rtp_thread_hooks.preempt_for_load) return;
    if (last_preemption != 0 && time_ns_to_us(wait_end - last_preemption) <= preemption_pause_us)
        return;
    int port = rtp_thread_hooks.preempt_for_load(current_usage, threshold);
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
    watcher = epoll_create1(EPOLL_CLOEXEC);
    if (watcher < 0) log_format(LOG_GENERAL, 0, "RTP thread: no epoll set, media sockets unread");
    time_ns work_start = time_ns_now();
    time_ns refreshed = 0, swept = 0;
    uint32_t changes = udp_sockets_changed.load(std::memory_order_relaxed);
    bool sweep_owed = true;
    for (;;) {
        time_ns now;
        int sequence;
        int64_t due;
        while ((due = delay(rtp_scheduler, now, sequence)) == 0)
            next(rtp_scheduler);
        int wait_ms = due < 0 || due > longest_wait_ms ? longest_wait_ms : int(due);
        time_ns next_timer = due < 0 ? 0 : now + time_ns_from_ms(int(due));
        uint32_t changes_now = udp_sockets_changed.load(std::memory_order_relaxed);
        if (changes_now != changes) sweep_owed = true;
        if (changes_now != changes || refreshed == 0 || now - refreshed >= refresh_period) {
            // Adding every descriptor again costs a system call each: at
            // most once a period, however often calls start and end.
            bool all = sweep_owed && (swept == 0 || now - swept >= sweep_period);
            refresh_watched(all);
            if (all) {
                swept = now;
                sweep_owed = false;
            }
            changes = changes_now;
            refreshed = now;
        }
        mutex_unlock(srv_run_mutex, "run_dravel_rtp", 2);
        time_ns wait_start = time_ns_now();
        // Without a set (no descriptors left to make one) the wait is a
        // plain sleep, so the clock still runs.
        int count = watcher >= 0 ? epoll_wait(watcher, ready_events, most_ready, wait_ms)
                                 : poll(nullptr, 0, wait_ms);
        time_ns wait_end = time_ns_now();
        mutex_lock(srv_run_mutex, "run_dravel_rtp", 3);
        performance_statistics(work_start, wait_start, wait_end);
        noop_hook();
        work_start = wait_end;
        for (int i = 0; i < count && rtp_thread_hooks.descriptor_ready; i++) {
            // The clock goes first: a batch of ready sockets that runs past
            // the next timer's due time stops there; the sockets left are
            // still ready at the next wait.
            if ((i & 15) == 15 && next_timer != 0 && time_ns_now() >= next_timer) break;
            pollfd entry{ready_events[i].data.fd, POLLIN, short(ready_events[i].events)};
            rtp_thread_hooks.descriptor_ready(entry, wait_end);
        }
    }
}
