// Multicast sockets of the media: the process-wide sending sockets of the
// paging ports, rebuilt from mcast_addresses and mcast_ttl, and receiving
// sockets that take a stream only from its group (and source).
#pragma once

#include <vector>

#include "base/str.h"
#include "net/ip_address.h"
#include "net/udp.h"

struct call_port;

// The sending sockets by address family; need srv_run_mutex.
extern std::vector<UDP> mcast_sockets4;
extern std::vector<UDP> mcast_sockets6;

// Rebuilds both lists: one socket per address of mcast_addresses (each
// bound to it, any port), or with none one per family in use bound to the
// any-address; an mcast_ttl above 0 becomes their TTL or hop limit.
void setup_multicast_ports();
// Sends the packet on every socket of the family of the port's
// rtp_destination, aimed at it.
void send_multicast(call_port& port, const str& packet);

// Opens a socket for a stream sent to a multicast group on the port: bound
// to the group itself, so datagrams to any other address of the port never
// arrive, with only the groups this socket joined delivered to it, and
// joined to the group; with a source the join is source-specific and the
// kernel drops every other sender. An IPv4 join goes through the interface
// of the local address given (empty: the kernel's choice). False, closed,
// when the group is no multicast address or the join fails.
bool open_multicast_receiver(UDP& u, int port, const ip_adr& group, const ip_adr& source,
                             const ip_adr& interface);
// Whether a datagram from `from` comes from the configured sender address;
// with none configured every sender is.
bool is_configured_sender(const ip_adr& configured, const adr_port& from);
// A multicast group address of either family.
bool is_multicast_address(const ip_adr& address);
