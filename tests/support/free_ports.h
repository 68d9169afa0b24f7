// Loopback port numbers that are free at the moment, for tests that open
// listeners or start peers.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>

namespace free_ports_detail {

// Whether the address and port can be bound now with the socket type.
inline bool bindable(int family, int type, int port) {
    int s = socket(family, type, 0);
    if (s < 0) return false;
    bool ok;
    if (family == AF_INET) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(uint16_t(port));
        ok = bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    } else {
        sockaddr_in6 a{};
        a.sin6_family = AF_INET6;
        a.sin6_addr = in6addr_loopback;
        a.sin6_port = htons(uint16_t(port));
        ok = bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    close(s);
    return ok;
}

// The lowest port the kernel hands out to client sockets.
inline int ephemeral_low() {
    int low = 32768, high = 60999;
    if (FILE* f = fopen("/proc/sys/net/ipv4/ip_local_port_range", "r")) {
        if (fscanf(f, "%d %d", &low, &high) != 2) low = 32768;
        fclose(f);
    }
    return low;
}

}  // namespace free_ports_detail

// A port of 127.0.0.1 that is free for both UDP and TCP (and for TCP on ::1
// when asked). It is taken below the kernel's range for client sockets, so a
// connection of a test running in parallel is never given the same number
// between this choice and its use; tests in parallel start at different
// places of that range.
inline int free_loopback_port(bool also_ipv6 = false) {
    using namespace free_ports_detail;
    const int first = 10000;
    int span = ephemeral_low() - first;
    if (span < 1000) span = 0;
    static std::atomic<unsigned> turn{0};
    unsigned start = unsigned(getpid()) * 7919u + unsigned(time(nullptr)) * 31u +
                     turn.fetch_add(97u);
    for (int attempt = 0; span > 0 && attempt < span; attempt++) {
        int port = first + int((start + unsigned(attempt)) % unsigned(span));
        if (bindable(AF_INET, SOCK_STREAM, port) && bindable(AF_INET, SOCK_DGRAM, port) &&
            (!also_ipv6 || bindable(AF_INET6, SOCK_STREAM, port)))
            return port;
    }
    // No room below the client range: a port the kernel chooses.
    for (;;) {
        int s = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t n = sizeof a;
        bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
        getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
        close(s);
        int port = ntohs(a.sin_port);
        if (bindable(AF_INET, SOCK_STREAM, port) &&
            (!also_ipv6 || bindable(AF_INET6, SOCK_STREAM, port)))
            return port;
    }
}

// An even port of 127.0.0.1 with the three above it free for UDP too: a sipp
// phone's audio RTP and RTCP and its video RTP and RTCP.
inline int free_media_ports() {
    using free_ports_detail::bindable;
    for (;;) {
        int port = free_loopback_port();
        if (port % 2 == 0 && bindable(AF_INET, SOCK_DGRAM, port + 1) &&
            bindable(AF_INET, SOCK_DGRAM, port + 2) && bindable(AF_INET, SOCK_DGRAM, port + 3))
            return port;
    }
}

// A free loopback port whose next one is free too, for TCP and UDP: a
// baresip told to listen on the first opens its TLS listener on the next.
inline int free_loopback_port_pair() {
    using namespace free_ports_detail;
    for (;;) {
        int port = free_loopback_port();
        if (bindable(AF_INET, SOCK_STREAM, port + 1) && bindable(AF_INET, SOCK_DGRAM, port + 1))
            return port;
    }
}

// One datagram "probe" to the loopback port: what a capture started by a
// test waits to see before the test sends what it counts.
inline void send_loopback_probe(int port) {
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    if (s < 0) return;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(uint16_t(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sendto(s, "probe", 5, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    close(s);
}
