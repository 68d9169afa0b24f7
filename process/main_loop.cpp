// The control main loop. Owners of control-half sockets are listed below in
// poll order; the loop asks each for its descriptors, waits in one poll with
// ctrl_run_mutex released, and hands the ready entries back to their owners.
#include "process/main_loop.h"

#include <cerrno>
#include <set>

#include "base/log.h"
#include "base/mutex.h"
#include "base/timer.h"
#include "interfaces/mail_queue.h"
#include "net/interfaces.h"
#include "net/listen_ports.h"
#include "net/run_locks.h"
#include "process/control_sockets.h"
#include "process/load_stats.h"
#include "process/neighbour_calls.h"
#include "process/periodic_jobs.h"
#include "process/store_access.h"
#include "process/threads.h"
#include "sip/sip_threads.h"

namespace {

const int wait_ms = 10000;

unsigned idle_passes = 0;

}  // namespace

void poll_add(poll_set& set, int fd, bool read, bool write) {
    if (!is_valid_fd(fd) || (!read && !write)) return;
    pollfd entry = {};
    entry.fd = fd;
    entry.events = short((read ? POLLIN : 0) | (write ? POLLOUT : 0));
    set.entries.push_back(entry);
}

// A hang-up or error counts as readable, so that the owner's read sees the
// end of the connection.
bool poll_readable(const poll_set& set, size_t index) {
    return index < set.entries.size() &&
           (set.entries[index].revents & (POLLIN | POLLHUP | POLLERR)) != 0;
}

bool poll_writable(const poll_set& set, size_t index) {
    return index < set.entries.size() && (set.entries[index].revents & (POLLOUT | POLLERR)) != 0;
}

int run_poll_pass(const poll_owner* owners, int owner_count, int wait) {
    poll_set set;
    std::vector<size_t> bounds(size_t(owner_count) + 1, 0);
    for (int i = 0; i < owner_count; i++) {
        owners[i].collect(set);
        bounds[size_t(i) + 1] = set.entries.size();
    }
    mutex_must_own(ctrl_run_mutex, "run_server", 1);
    mutex_unlock(ctrl_run_mutex, "run_server", 2);
    int count = poll(set.entries.data(), nfds_t(set.entries.size()), wait);
    int error = errno;
    mutex_lock(ctrl_run_mutex, "run_server", 3);
    noop_hook();
    if (count > 0) {
        for (int i = 0; i < owner_count; i++)
            owners[i].handle(set, bounds[size_t(i)], bounds[size_t(i) + 1]);
    } else if (count < 0 && error != EINTR && error != EBADF && error != ETIMEDOUT) {
        log_format(LOG_GENERAL, 4, "select returns error %d", error);
    }
    errno = error;
    return count;
}

str start_notice_text(const std::vector<str>& addresses) {
    std::set<str, str_less_fn> ordered(addresses.begin(), addresses.end());
    str joined;
    for (const str& a : ordered) {
        if (!str_is_empty(joined)) str_append(joined, str_space);
        str_append(joined, a);
    }
    return str_format("PBX system has been started with version %S built on %S at %S on %s.",
                      KORVANE_VERSION, __DATE__, __TIME__, joined);
}

void run_server() {
    open_ntp_sockets_at_start();
    clear_restart_request();
    init_csta_sessions_at_start();
    start_threads();
    init_trunks_at_start();
    mutex_lock(ctrl_run_mutex, "run_server", 4);
    load_mail_queue();
    std::vector<str> addresses;
    for (auto& entry : get_system_ip_addresses())
        addresses.push_back(entry.second);
    notify_admins_of_start(start_notice_text(addresses));
    post_replicate_domains();
    arm_keep_alive_timer(10);
    start_load_sampler();
    http_set_port();
    snmp_set_port();
    tftp_set_port();
    start_reading_large_tables();
    open_dhcp_monitor_at_start();
    start_pms_links_at_start();
    for (;;) {
        int count = run_poll_pass(control_poll_owners, control_poll_owner_count, wait_ms);
        if (count > 0) {
            idle_passes = 0;
        } else if (count == 0) {
            if (idle_passes > 0 && idle_passes % 60 == 0)
                log_format(LOG_GENERAL, 8, "HTTP/NTP/SNMP client waited for %d s",
                           int(idle_passes + 1) * 10);
            idle_passes++;
        }
    }
}
