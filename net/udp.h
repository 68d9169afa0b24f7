// UDP sockets: a reference-counted handle on a non-blocking socket with its
// destination and bound address. A handle and its copies stay on one thread.
#pragma once

#include <atomic>
#include <cstdint>

#include "base/time_values.h"
#include "net/ip_address.h"

struct udp_body {
    int socket = -1;
    int references = 0;
    bool ipv6 = false;
    adr_port destination;
    adr_port local;
    int64_t clock_offset = 0;
    bool clock_unset = true;
};

class UDP {
  public:
    UDP();
    UDP(const UDP& other);
    UDP& operator=(const UDP& other);
    ~UDP();

    udp_body* body;
};

// The descriptor the owning loop polls; -1 when closed.
inline int udp_socket(const UDP& u) {
    return u.body ? u.body->socket : -1;
}
bool udp_is_open(const UDP& u);

// Counts every socket a UDP handle opened or closed, so that a loop that
// waits on many of them knows when its list of descriptors may be stale.
extern std::atomic<uint32_t> udp_sockets_changed;

void reset_udp(UDP& u);
bool open_udp(UDP& u, int port, const ip_adr& bind_address, bool verbose);
bool open_udp_broadcast(UDP& u, int port);
void close_udp(UDP& u);

// One datagram; data is empty when nothing could be read.
void receive_udp(UDP& u, str& data, adr_port& source);
void receive_udp_into(UDP& u, str& data, adr_port& source, unsigned char* buffer, int size);
// The same for draining a socket without waiting: false when no datagram is
// waiting, which is no error; true for a datagram (data may be empty for an
// empty one) or an error (data and, unless the error report names a peer,
// source empty), which is handled as receive_udp_into does.
bool receive_udp_waiting(UDP& u, str& data, adr_port& source, unsigned char* buffer, int size);
// Asks the kernel for a receive buffer of that many bytes (it may grant
// less, up to its limit); a larger one is kept.
void set_udp_receive_buffer(UDP& u, int bytes);

bool set_destination(UDP& u, const adr_port& destination);
bool send_udp(UDP& u, const str& data, bool flag = false);  // the flag has no effect
bool send_udp_bytes(UDP& u, const str& data, int length);
bool send_udp_part(UDP& u, const str& data, int length, bool flag = false);
bool udp_sendto(UDP& u, const void* bytes, int length);

int tos_from_text(const str& text);
void set_udp_tos(UDP& u, const str& tos);
void set_udp_multicast_ttl(UDP& u, int value);
bool join_multicast_group(UDP& u, const ip_adr& group, const ip_adr& interface);

adr_port get_udp_local(const UDP& u);
int get_udp_port(const UDP& u);
time_ns get_udp_receive_time(UDP& u);
