// Small socket helpers shared by the UDP and TCP code.
#pragma once

#include "net/ip_address.h"

struct sockaddr_storage;

bool set_nonblocking(int descriptor);
// select() polls descriptors below 1024 only.
inline bool is_usable_descriptor(int descriptor) {
    return descriptor >= 0 && descriptor < 1024;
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
