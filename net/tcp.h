// TCP listeners and connections: shared, reference-counted, non-blocking
// sockets with queued sending. A handle and its copies stay on one thread.
#pragma once

#include <cstdint>
#include <list>
#include <map>

#include "base/str.h"
#include "net/ip_address.h"

struct tcp_socket_body {
    int socket = -1;
    int references = 0;
    int backlog = 0;
    int port = 0;
    ip_adr address;
    bool sip = false;
    // Accepted connections that are still open, in all and by peer address.
    int connections = 0;
    std::map<str, int, str_less_fn> sources;
    // The last accept found the process (or system) out of descriptors:
    // the listener is left unpolled until then (a time_ns), for the queue
    // stays readable and would turn the loop without end.
    int64_t accept_paused_until = 0;
    // Accepts that failed for want of a descriptor.
    int64_t accepts_short_of_descriptors = 0;
};

class tcp_listener {
  public:
    tcp_listener();
    tcp_listener(const tcp_listener& other);
    tcp_listener& operator=(const tcp_listener& other);
    ~tcp_listener();

    tcp_socket_body* body;
};

struct tcp_connection {
    int socket = -1;
    int references = 0;
    std::list<str> send_queue;
    str output;
    tcp_socket_body* listener = nullptr;
    adr_port peer;
    adr_port local;
    bool sip = false;
    long queued_bytes = 0;  // bytes in send_queue
    bool counted = false;   // in its listener's counts of connections
};

class tcp_handle {
  public:
    tcp_handle() : connection(nullptr) {}
    tcp_handle(const tcp_handle& other);
    tcp_handle& operator=(const tcp_handle& other);
    ~tcp_handle();

    tcp_connection* connection;
};

// The largest listen backlog the system allows (net.core.somaxconn). Every
// listener listens with it, so a burst of connections waits for its accept
// instead of being dropped by the kernel.
int system_listen_backlog();
bool open_tcp_listener(tcp_listener& l, int port, bool sip, const ip_adr& bind_address);
// Clamped to 0 .. system_listen_backlog().
void set_listen_backlog(tcp_listener& l, int backlog);
void close_tcp_listener(tcp_listener& l);
int tcp_listener_socket(const tcp_listener& l);
// The descriptor to poll for waiting connections: -1 (not polled) while the
// listener backs off after an accept that found no descriptor free.
int tcp_listener_poll_descriptor(const tcp_listener& l);
int tcp_listener_port(const tcp_listener& l);
ip_adr tcp_listener_address(const tcp_listener& l);

enum class tcp_accepted { open, refused, none_waiting };
// Accepts one waiting connection: open; refused when it was closed at once
// (black-listed source, unusable descriptor); none_waiting when the queue is
// empty or the accept failed. An accept that fails for want of a descriptor
// (EMFILE, ENFILE, ENOBUFS, ENOMEM) pauses the listener's polling for a
// second, with a log line a pause.
tcp_accepted tcp_accept(tcp_handle& out, tcp_listener& l);
// The listener's accepted connections still open: in all, and from one
// address.
int tcp_listener_connections(const tcp_listener& l);
int tcp_source_connections(const tcp_listener& l, const ip_adr& source);
void tcp_connect(tcp_handle& h, const adr_port& destination, bool sip, bool nonblocking);
void tcp_connect_nonblocking(tcp_handle& h, const adr_port& destination, bool sip);
bool tcp_is_open(const tcp_handle& h);
int tcp_descriptor(const tcp_handle& h);
bool has_pending_output(const tcp_handle& h);
long tcp_pending_bytes(const tcp_handle& h);  // queued and not yet sent

// At most 32768 bytes. Empty with closed false: no data yet; closed true:
// the peer closed the connection or it failed.
str tcp_receive(tcp_handle& h, bool& closed);
// Queues the data and sends what the socket takes now. False when the
// connection is gone, failed (it is then closed) or its queue is full.
bool tcp_send(tcp_handle& h, const str& data);
bool tcp_append(tcp_handle& h, const str& data);

adr_port tcp_peer(const tcp_handle& h);
adr_port tcp_local(tcp_handle& h);
void tcp_release(tcp_handle& h);
void set_tcp_tos(tcp_handle& h, const str& tos);
void set_tcp_linger(tcp_handle& h);

// Bytes a connection may hold unsent before it is closed.
extern long tcp_queue_limit;
