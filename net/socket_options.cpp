// Small socket helpers shared by the UDP and TCP code: non-blocking mode and
// the conversion between endpoints and socket address records.
#include "net/socket_options.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>

bool set_nonblocking(int descriptor) {
    int flags = fcntl(descriptor, F_GETFL, 0);
    if (flags < 0) return false;
    return fcntl(descriptor, F_SETFL, flags | O_NONBLOCK) == 0;
}

bool set_traffic_class(int descriptor, bool ipv6, int value) {
    if (setsockopt(descriptor, IPPROTO_IP, IP_TOS, &value, sizeof value) != 0) return false;
    return !ipv6 || setsockopt(descriptor, IPPROTO_IPV6, IPV6_TCLASS, &value, sizeof value) == 0;
}

int make_sockaddr(const adr_port& endpoint, sockaddr_storage& out) {
    if (str_length(endpoint.ip) == 16) {
        to_sockaddr_in6(endpoint, reinterpret_cast<sockaddr_in6&>(out));
        return int(sizeof(sockaddr_in6));
    }
    to_sockaddr_in(endpoint, reinterpret_cast<sockaddr_in&>(out));
    return int(sizeof(sockaddr_in));
}

bool read_sockaddr(const sockaddr_storage& address, adr_port& out) {
    if (address.ss_family == AF_INET6) {
        auto& a = reinterpret_cast<const sockaddr_in6&>(address);
        adr_port_init(out, str(&a.sin6_addr, 16), ntohs(a.sin6_port));
        return true;
    }
    if (address.ss_family == AF_INET) {
        auto& a = reinterpret_cast<const sockaddr_in&>(address);
        adr_port_init(out, str(&a.sin_addr, 4), ntohs(a.sin_port));
        return true;
    }
    return false;
}

bool read_socket_name(int descriptor, adr_port& out) {
    sockaddr_storage ss;
    socklen_t length = sizeof ss;
    if (getsockname(descriptor, reinterpret_cast<sockaddr*>(&ss), &length) != 0) return false;
    return read_sockaddr(ss, out);
}
