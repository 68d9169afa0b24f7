// Small socket helpers shared by the UDP and TCP code.
#pragma once

#include <poll.h>

#include "net/ip_address.h"

struct sockaddr_storage;

bool set_nonblocking(int descriptor);
// The loops poll their sockets, so every descriptor the kernel gives is
// served, 1024 and above too.
inline bool is_usable_descriptor(int descriptor) {
    return descriptor >= 0;
}
// The events of a polled entry as select would report them: a hang-up or an
// error counts as readable, an error as writable when writing was asked for.
inline bool poll_entry_readable(const pollfd& entry) {
    return (entry.revents & (POLLIN | POLLHUP | POLLERR)) != 0;
}
inline bool poll_entry_writable(const pollfd& entry) {
    return (entry.events & POLLOUT) != 0 && (entry.revents & (POLLOUT | POLLERR)) != 0;
}
// The socket address of an endpoint, IPv6 for a 16-byte address and IPv4
// otherwise; returns the length of the record.
int make_sockaddr(const adr_port& endpoint, sockaddr_storage& out);
// The endpoint of a socket address of either family; false for any other.
bool read_sockaddr(const sockaddr_storage& address, adr_port& out);
// The type-of-service byte; an IPv6 socket also gets it as its traffic
// class, which is what its IPv6 packets carry.
bool set_traffic_class(int descriptor, bool ipv6, int value);
// The local endpoint a socket is bound to.
bool read_socket_name(int descriptor, adr_port& out);
