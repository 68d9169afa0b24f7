// The server half's thread loops. Until SIP sockets and call ports exist the
// SIP loop polls only the DNS client's sockets and the RTP loop nothing; both
// wait with srv_run_mutex released and hold it otherwise.
#include "sip/sip_threads.h"

#include <poll.h>

#include <vector>

#include "base/mutex.h"
#include "base/timer.h"
#include "net/dns_client.h"
#include "net/run_locks.h"

namespace {

const int idle_wait_ms = 10000;
// A DNS request made on another thread brings a new socket; the SIP loop
// picks it up at its next pass, so its wait stays short.
const int dns_wait_ms = 100;

}  // namespace

void noop_hook() {}

void init_call_ports() {}

// The DNS client opens a socket pair per request; there is nothing to open
// in advance.
void open_dns_client_sockets() {}

void run_dravel_sip() {
    std::vector<int> descriptors;
    std::vector<pollfd> entries;
    mutex_lock(srv_run_mutex, "run_dravel_sip", 1);
    for (;;) {
        descriptors.clear();
        dns_socket_descriptors(global_dns_resolver, descriptors);
        entries.clear();
        for (int fd : descriptors)
            entries.push_back(pollfd{fd, POLLIN, 0});
        mutex_unlock(srv_run_mutex, "run_dravel_sip", 2);
        int count = poll(entries.data(), nfds_t(entries.size()), dns_wait_ms);
        mutex_lock(srv_run_mutex, "run_dravel_sip", 3);
        noop_hook();
        for (int i = 0; count > 0 && i < int(entries.size()); i++)
            if (entries[size_t(i)].revents & (POLLIN | POLLERR))
                dns_socket_readable(global_dns_resolver, entries[size_t(i)].fd);
    }
}

void run_dravel_rtp() {
    mutex_lock(srv_run_mutex, "run_dravel_rtp", 1);
    for (;;) {
        mutex_unlock(srv_run_mutex, "run_dravel_rtp", 2);
        poll(nullptr, 0, idle_wait_ms);
        mutex_lock(srv_run_mutex, "run_dravel_rtp", 3);
        noop_hook();
    }
}

void run_dravel_sip_timer() {
    run_scheduler_loop(sip_timer_scheduler, srv_run_mutex);
}

int take_rtp_load_sample() {
    return 0;
}
