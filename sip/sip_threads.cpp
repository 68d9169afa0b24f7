// The SIP thread and the SIP timer thread. The SIP thread polls the UDP SIP
// sockets, the SIP listeners, the TCP/TLS connections (for writing too
// while output waits), the DNS client's sockets and the server-bound queue
// of internal messages, with srv_run_mutex released only around its poll
// and between two messages of the queue. It drains that queue itself, so a
// message of the control half and the SIP it makes leave from the thread
// that owns the sockets; the SIP timer thread runs only the server timers.
#include "sip/sip_threads.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <memory>
#include <vector>

#include "base/mutex.h"
#include "base/timer.h"
#include "link/post_batch.h"
#include "link/server_queue.h"
#include "net/dns_client.h"
#include "net/run_locks.h"
#include "sip/callport/call_port.h"
#include "sip/transport/sip_connection.h"
#include "sip/transport/sip_receive.h"
#include "sip/transport/sip_sockets.h"

namespace {

// A DNS request made on another thread brings a new socket, which the SIP
// loop picks up at its next pass, so its wait stays short.
const int sip_wait_ms = 100;
const int largest_datagram = 65536;
// A readable UDP socket is read up to this many times before the loop polls
// again: under load one poll serves a batch of datagrams, and the other
// sockets still get their turn.
const int udp_batch = 64;

enum target_kind {
    target_wakeup,
    target_queue,
    target_udp,
    target_listener,
    target_connection,
    target_dns
};

struct poll_target {
    target_kind kind;
    std::shared_ptr<sip_connection> connection;
};

int wakeup_descriptor() {
    static const int fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    return fd;
}

// The loop's lists keep their room from pass to pass.
std::vector<pollfd> entries;
std::vector<poll_target> targets;
std::vector<pollfd> dns_descriptors;
unsigned char datagram_buffer[largest_datagram];

void add(int fd, short events, target_kind kind, const std::shared_ptr<sip_connection>& c = {}) {
    entries.push_back(pollfd{fd, events, 0});
    targets.push_back(poll_target{kind, c});
}

void serve(const pollfd& entry, poll_target& target) {
    switch (target.kind) {
        case target_wakeup: {
            uint64_t count;
            if (read(entry.fd, &count, sizeof count) < 0) return;
            return;
        }
        case target_queue:
            // Releases srv_run_mutex between messages; the entries served
            // after it check that their socket or connection is still there.
            dravel_soap();
            return;
        case target_udp: {
            sip_udp_socket* s = find_sip_udp_socket_by_descriptor(entry.fd);
            if (!s) return;
            str data;
            adr_port source;
            receive_udp_into(s->udp, data, source, datagram_buffer, largest_datagram);
            if (!str_is_empty(data)) handle_sip_datagram(*s, data, source);
            for (int i = 1; i < udp_batch; i++) {
                // A handler may have closed or reopened the SIP sockets.
                s = find_sip_udp_socket_by_descriptor(entry.fd);
                if (!s ||
                    !receive_udp_waiting(s->udp, data, source, datagram_buffer, largest_datagram))
                    return;
                if (!str_is_empty(data)) handle_sip_datagram(*s, data, source);
            }
            return;
        }
        case target_listener:
            for (sip_listener& l : sip_listeners)
                if (tcp_listener_socket(l.listener) == entry.fd) {
                    accept_sip_connections(l);
                    return;
                }
            return;
        case target_connection: {
            std::shared_ptr<sip_connection>& c = target.connection;
            auto it = sip_connections.find(c->key);
            if (it == sip_connections.end() || it->second != c) return;
            if (entry.revents & POLLOUT) flush_sip_connection(c);
            if (entry.revents & (POLLIN | POLLHUP | POLLERR)) handle_sip_socket_input(c);
            return;
        }
        case target_dns:
            dns_socket_ready(global_dns_resolver, entry.fd, entry.revents);
            return;
    }
}

}  // namespace

void noop_hook() {}

void init_call_ports() {
    build_call_ports();
}

void open_dns_client_sockets() {}

void wake_sip_loop() {
    uint64_t one = 1;
    if (write(wakeup_descriptor(), &one, sizeof one) < 0) return;
}

void sip_loop_turn(int wait_ms) {
    entries.clear();
    targets.clear();
    add(wakeup_descriptor(), POLLIN, target_wakeup);
    // Before the sockets: the answers the control half made leave before
    // new requests are read.
    add(server_queue_descriptor(), POLLIN, target_queue);
    for (const sip_udp_socket& s : sip_udp_sockets)
        add(udp_socket(s.udp), POLLIN, target_udp);
    for (const sip_listener& l : sip_listeners)
        add(tcp_listener_poll_descriptor(l.listener), POLLIN, target_listener);
    for (auto& [key, c] : sip_connections)
        add(tcp_descriptor(c->tcp), short(POLLIN | (has_pending_output(c->tcp) ? POLLOUT : 0)),
            target_connection, c);
    dns_descriptors.clear();
    dns_socket_descriptors(global_dns_resolver, dns_descriptors);
    for (const pollfd& d : dns_descriptors)
        add(d.fd, d.events, target_dns);

    mutex_unlock(srv_run_mutex, "sip_loop_turn", 1);
    int count = poll(entries.data(), nfds_t(entries.size()), wait_ms);
    mutex_lock(srv_run_mutex, "sip_loop_turn", 2);
    noop_hook();
    {
        // What the turn posts to the control half wakes it once, at the end.
        post_batch pass;
        for (size_t i = 0; count > 0 && i < entries.size(); i++)
            if (entries[i].revents) serve(entries[i], targets[i]);
    }
    // The connections' references end with the pass.
    targets.clear();
}

void run_dravel_sip() {
    mutex_lock(srv_run_mutex, "run_dravel_sip", 1);
    for (;;)
        sip_loop_turn(sip_wait_ms);
}

void run_dravel_sip_timer() {
    run_scheduler_loop(sip_timer_scheduler, srv_run_mutex);
}
