// One pass of the control main loop's part for the HTTP client in the tests:
// its connections polled for at most wait_ms and served, then the control
// timers that are due.
#pragma once

#include <poll.h>

#include <vector>

#include "base/timer.h"
#include "net/web_client.h"

inline void run_web_client_pass(int wait_ms) {
    std::vector<pollfd> entries;
    web_client_prepare(entries);
    if (poll(entries.data(), nfds_t(entries.size()), wait_ms) > 0)
        web_client_handle(entries.data(), entries.size());
    time_ns now;
    int sequence;
    while (delay(ctrl_scheduler, now, sequence) == 0)
        next(ctrl_scheduler);
}

// Ends every queue with its kept-alive connection, secure ones with their
// engine, and leaves the client without a TLS engine.
inline void close_web_client_queues() {
    for (auto& [key, q] : web_queues) {
        if (q.tls) web_tls->close(q.tls);
        q.tls = nullptr;
        tcp_release(q.connection);
    }
    web_queues.clear();
    web_tls = nullptr;
}
