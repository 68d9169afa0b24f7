// The server half's thread loops. Until SIP sockets and call ports exist the
// SIP and RTP loops have nothing to poll: they wait with srv_run_mutex
// released and hold it otherwise, as their full forms will.
#include "sip/sip_threads.h"

#include <poll.h>

#include "base/mutex.h"
#include "base/timer.h"
#include "process/run_locks.h"
#include "process/threads.h"

namespace {

const int idle_wait_ms = 10000;

[[noreturn]] void run_idle_server_loop(const char* function) {
    mutex_lock(srv_run_mutex, function, 1);
    for (;;) {
        mutex_unlock(srv_run_mutex, function, 2);
        poll(nullptr, 0, idle_wait_ms);
        mutex_lock(srv_run_mutex, function, 3);
        noop_hook();
    }
}

}  // namespace

void init_call_ports() {}

// The DNS client has no sockets of its own yet.
void open_dns_client_sockets() {}

void run_dravel_sip() {
    run_idle_server_loop("run_dravel_sip");
}

void run_dravel_rtp() {
    run_idle_server_loop("run_dravel_rtp");
}

void run_dravel_sip_timer() {
    run_scheduler_loop(sip_timer_scheduler, srv_run_mutex);
}

int take_rtp_load_sample() {
    return 0;
}
