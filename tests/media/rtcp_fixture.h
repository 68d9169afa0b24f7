// Shared by the RTCP tests: SSRCs as the port holds them, and a loopback
// socket standing for the far end's RTCP port.
#pragma once

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

#include "base/str.h"
#include "media/rtcp_stats.h"
#include "net/ip_address.h"

inline str ssrc_of(uint32_t v) {
    unsigned char b[4];
    put_be32(b, v);
    return str(b, 4);
}

inline adr_port loopback(int port) {
    adr_port a;
    adr_port_init(a, parse_ip_adr(str("127.0.0.1")), port);
    return a;
}

struct rtcp_far_end {
    int fd = -1;
    int port = 0;
    rtcp_far_end() {
        fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t n = sizeof a;
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
        port = ntohs(a.sin_port);
    }
    ~rtcp_far_end() { close(fd); }
    rtcp_far_end(const rtcp_far_end&) = delete;
    rtcp_far_end& operator=(const rtcp_far_end&) = delete;
    // The next datagram, waiting up to 5 s; empty when none came.
    std::vector<unsigned char> receive() {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 5000) != 1) return {};
        std::vector<unsigned char> b(65536);
        ssize_t n = recv(fd, b.data(), b.size(), 0);
        b.resize(n > 0 ? size_t(n) : 0);
        return b;
    }
};
