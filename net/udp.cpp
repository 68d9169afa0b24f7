// UDP sockets for SIP, DNS, media, SNMP, NTP, TFTP, DHCP and remote syslog:
// open and bind, receive one datagram, send to the handle's destination.
#include "net/udp.h"

#include <arpa/inet.h>
#include <linux/errqueue.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/log.h"
#include "net/socket_options.h"

std::atomic<uint32_t> udp_sockets_changed{0};

namespace {

udp_body* new_body() {
    udp_body* b = new udp_body;
    b->references = 1;
    return b;
}

void release_body(udp_body*& b) {
    if (!b) return;
    if (--b->references <= 0) {
        if (b->socket >= 0) {
            close(b->socket);
            udp_sockets_changed.fetch_add(1, std::memory_order_relaxed);
        }
        delete b;
    }
    b = nullptr;
}

bool body_is_open(const udp_body* b) {
    return b && is_usable_descriptor(b->socket);
}

// A copy of a handle shares the body only while its socket is open.
udp_body* share_body(udp_body* other) {
    if (!body_is_open(other)) return new_body();
    other->references++;
    return other;
}

// A peer usually sends many datagrams in a row: its address is kept rather
// than built again when it has not changed.
void set_source(adr_port& source, const void* address, int length, int port) {
    if (!str_equals_bytes(source.ip, address, length)) source.ip = str(address, length);
    source.port = port;
}

void take_source(const sockaddr_storage& ss, socklen_t length, adr_port& source, bool log_size) {
    if (ss.ss_family == AF_INET6 && length == sizeof(sockaddr_in6)) {
        auto* a = reinterpret_cast<const sockaddr_in6*>(&ss);
        set_source(source, &a->sin6_addr, 16, ntohs(a->sin6_port));
    } else if (ss.ss_family == AF_INET && length == sizeof(sockaddr_in)) {
        auto* a = reinterpret_cast<const sockaddr_in*>(&ss);
        set_source(source, &a->sin_addr, 4, ntohs(a->sin_port));
    } else {
        if (log_size) log_format(LOG_GENERAL, 0, "UDP: from size = %d", int(length));
        clear_adr_port(source);
    }
}

// The receive errors named in the log; any other is logged by its number.
const struct {
    int error;
    const char* format;  // %s: the peer the error concerns
} receive_errors[] = {
    {EBADF, "UDP: recvfrom %s returns EBADF"},
    {ECONNREFUSED, "UDP: recvfrom returns ECONNREFUSED %s"},
    {ENOTCONN, "UDP: recvfrom %s returns ENOTCONN"},
    {ENOTSOCK, "UDP: recvfrom %s returns ENOTSOCK"},
    {EAGAIN, "UDP: recvfrom %s returns EAGAIN"},
    {EINTR, "UDP: recvfrom %s returns EINTR"},
    {EFAULT, "UDP: recvfrom %s returns EFAULT"},
    {EINVAL, "UDP: recvfrom %s returns EINVAL"},
    {ENOENT, "UDP: recvfrom %s returns ENOENT"},
};

}  // namespace

UDP::UDP() : body(new_body()) {}

UDP::UDP(const UDP& other) : body(share_body(other.body)) {}

UDP& UDP::operator=(const UDP& other) {
    if (this == &other) return *this;
    release_body(body);
    body = share_body(other.body);
    return *this;
}

UDP::~UDP() {
    release_body(body);
}

bool udp_is_open(const UDP& u) {
    return body_is_open(u.body);
}

void reset_udp(UDP& u) {
    release_body(u.body);
    u.body = new_body();
}

void close_udp(UDP& u) {
    if (!u.body) return;
    if (u.body->socket >= 0) {
        close(u.body->socket);
        udp_sockets_changed.fetch_add(1, std::memory_order_relaxed);
    }
    u.body->socket = -1;
    clear_adr_port(u.body->destination);
    clear_adr_port(u.body->local);
    u.body->ipv6 = false;
}

namespace {

// The common start of an open: the port checked, a previous socket closed
// and the receive clock unset. Null when the open cannot go on.
udp_body* start_open(UDP& u, int port) {
    if (port < 0 || port > 65535) {
        log_format(LOG_GENERAL, 0, "UDP: Illegal port number");
        return nullptr;
    }
    if (!u.body) return nullptr;
    close_udp(u);
    u.body->clock_offset = 0;
    u.body->clock_unset = true;
    return u.body;
}

}  // namespace

bool open_udp(UDP& u, int port, const ip_adr& bind_address, bool verbose) {
    udp_body* b = start_open(u, port);
    if (!b) return false;
    str printable = str_is_empty(bind_address) ? str_empty : print_ip_adr(bind_address, true);
    b->ipv6 = str_length(bind_address) == 16;
    const char* family = b->ipv6 ? "UDP(IPv6)" : "UDP(IPv4)";
    int s = socket(b->ipv6 ? AF_INET6 : AF_INET, SOCK_DGRAM, 0);
    if (!is_usable_descriptor(s)) {
        if (s >= 0) close(s);
        log_format(LOG_GENERAL, 0, "%S: Could not open socket", family);
        return false;
    }
    set_nonblocking(s);
    int on = 1;
    // Errors from peers (ICMP) are queued so that a receive names the peer.
    if (b->ipv6) {
        setsockopt(s, IPPROTO_IPV6, IPV6_RECVERR, &on, sizeof on);
        if (str_equals(bind_address, ip_any6))
            setsockopt(s, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
    } else {
        setsockopt(s, IPPROTO_IP, IP_RECVERR, &on, sizeof on);
    }
    // An IPv4 bind address that is no 4-byte address binds the any-address.
    adr_port where;
    adr_port_init(where, b->ipv6 || str_length(bind_address) == 4 ? bind_address : str_empty, port);
    sockaddr_storage a;
    int a_length = make_sockaddr(where, a);
    if (bind(s, reinterpret_cast<sockaddr*>(&a), socklen_t(a_length)) != 0) {
        int error = errno;
        if (verbose) {
            if (b->ipv6 && str_is_empty(printable))
                log_format(LOG_GENERAL, 0, "UDP(IPv6): bind() to port %d failed (errno=%d)", port,
                           error);
            else if (b->ipv6)
                log_format(LOG_GENERAL, 0, "UDP(IPv6): bind() to port %s:%d failed (errno=%d)",
                           printable, port, error);
            else if (str_is_empty(printable))
                log_format(LOG_GENERAL, 0, "UDP(IPv4): bind() to port %d failed", port);
            else
                log_format(LOG_GENERAL, 0, "UDP(IPv4): bind() to port %s:%d failed", printable,
                           port);
        } else {
            log_format(LOG_GENERAL, 9, "%S: bind() to port %d failed", family, port);
        }
        close(s);
        b->socket = -1;
        return false;
    }
    b->socket = s;
    udp_sockets_changed.fetch_add(1, std::memory_order_relaxed);
    b->local.ip = bind_address;
    int level = verbose ? 7 : 9;
    if (port > 0) {
        b->local.port = port;
        log_format(LOG_GENERAL, level, "%S: Opening socket on %s:%d", family, printable, port);
        return true;
    }
    log_format(LOG_GENERAL, level, "%S: Opening socket on %s", family, printable);
    adr_port name;
    if (!read_socket_name(s, name)) return false;
    b->local.port = name.port;
    return true;
}

bool open_udp_broadcast(UDP& u, int port) {
    udp_body* b = start_open(u, port);
    if (!b) return false;
    int s = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (!is_usable_descriptor(s)) {
        if (s >= 0) close(s);
        log_format(LOG_GENERAL, 0, "UDP(IPv4): Could not open broadcast socket");
        return false;
    }
    int on = 1;
    setsockopt(s, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    set_nonblocking(s);
    // The DHCP listener always binds the server port; the argument is only
    // range-checked and recorded.
    sockaddr_in a;
    memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_port = htons(67);
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        log_format(LOG_GENERAL, 0, "UDP(IPv4): bind() to broadcast port %d failed", port);
        close(s);
        b->socket = -1;
        return false;
    }
    b->socket = s;
    udp_sockets_changed.fetch_add(1, std::memory_order_relaxed);
    adr_port_init(b->local, ip_any4, port);
    log_format(LOG_GENERAL, 7, "UDP(IPv4): Opening broadcast socket on %d", port);
    return true;
}

void receive_udp(UDP& u, str& data, adr_port& source) {
    unsigned char buffer[65536];
    receive_udp_into(u, data, source, buffer, sizeof buffer);
}

namespace {

// One recvfrom; false (data and source cleared) on an error, whose number
// is in error.
bool read_datagram(UDP& u, str& data, adr_port& source, unsigned char* buffer, int size,
                   int& error) {
    sockaddr_storage ss;
    socklen_t length = sizeof ss;
    ssize_t got = recvfrom(u.body->socket, buffer, size_t(size), MSG_DONTWAIT,
                           reinterpret_cast<sockaddr*>(&ss), &length);
    if (got >= 0) {
        take_source(ss, length, source, true);
        if (got > 0)
            data = str(buffer, int(got));
        else
            str_clear(data);
        return true;
    }
    error = errno;
    str_clear(data);
    clear_adr_port(source);
    return false;
}

// The error of a failed read: a queued error report is taken off the socket
// (its address names the peer the error concerns) and the error logged.
void report_receive_error(UDP& u, adr_port& source, int error) {
    char control[512];
    msghdr m;
    memset(&m, 0, sizeof m);
    sockaddr_storage offender;
    m.msg_name = &offender;
    m.msg_namelen = sizeof offender;
    m.msg_control = control;
    m.msg_controllen = sizeof control;
    if (recvmsg(u.body->socket, &m, MSG_ERRQUEUE | MSG_DONTWAIT) >= 0)
        take_source(offender, m.msg_namelen, source, false);
    if (!log_enabled(LOG_GENERAL, 5)) return;
    str peer = print_adr_port(source);
    for (auto& e : receive_errors) {
        if (e.error != error) continue;
        log_format(LOG_GENERAL, 5, e.format, peer);
        return;
    }
    log_format(LOG_GENERAL, 5, "UDP: recvfrom %s returns error %d", peer, error);
}

}  // namespace

bool receive_udp_waiting(UDP& u, str& data, adr_port& source, unsigned char* buffer, int size) {
    str_clear(data);
    clear_adr_port(source);
    if (!u.body) return false;
    int error = 0;
    if (read_datagram(u, data, source, buffer, size, error)) return true;
    if (error == EAGAIN || error == EWOULDBLOCK) return false;
    report_receive_error(u, source, error);
    return true;
}

void receive_udp_into(UDP& u, str& data, adr_port& source, unsigned char* buffer, int size) {
    if (!u.body) return;
    int error = 0;
    if (read_datagram(u, data, source, buffer, size, error)) return;
    report_receive_error(u, source, error);
}


void set_udp_receive_buffer(UDP& u, int bytes) {
    if (!u.body) return;
    int current = 0;
    socklen_t length = sizeof current;
    // The kernel reports twice what was set; a larger buffer stays.
    if (getsockopt(u.body->socket, SOL_SOCKET, SO_RCVBUF, &current, &length) == 0 &&
        current >= 2 * bytes)
        return;
    setsockopt(u.body->socket, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
}

bool set_destination(UDP& u, const adr_port& destination) {
    if (!u.body) {
        log_format(LOG_GENERAL, 0, "UDP::set destination: No socket");
        return false;
    }
    u.body->destination = destination;
    return true;
}

bool udp_sendto(UDP& u, const void* bytes, int length) {
    if (!u.body || u.body->destination.port == 0) return false;
    sockaddr_storage a;
    int a_length = make_sockaddr(u.body->destination, a);
    return sendto(u.body->socket, bytes, size_t(length), 0, reinterpret_cast<sockaddr*>(&a),
                  socklen_t(a_length)) == length;
}

bool send_udp(UDP& u, const str& data, bool) {
    if (str_is_empty(data)) return false;
    return udp_sendto(u, str_data(data), str_length(data));
}

bool send_udp_bytes(UDP& u, const str& data, int length) {
    if (str_is_empty(data) || length <= 0) return false;
    if (length > str_length(data)) length = str_length(data);
    return udp_sendto(u, str_data(data), length);
}

bool send_udp_part(UDP& u, const str& data, int length, bool) {
    return send_udp_bytes(u, data, length);
}

int tos_from_text(const str& text) {
    int n = str_length(text);
    int value = 0;
    auto lower = [&](int i) { return char(str_char_at(text, i) | 0x20); };
    int i = 0;
    if (i < n && (str_char_at(text, i) == ' ' || str_char_at(text, i) == '-')) i++;
    bool digits = i < n;
    for (int k = i; k < n; k++)
        if (str_char_at(text, k) < '0' || str_char_at(text, k) > '9') digits = false;
    if (digits) {
        value = str_to_int(text);
    } else if (n == 3 && lower(0) == 'c' && lower(1) == 's') {
        value = (str_char_at(text, 2) - '0') << 5;
    } else if (n == 4 && lower(0) == 'a' && lower(1) == 'f') {
        value = ((str_char_at(text, 2) - '0') * 4 + (str_char_at(text, 3) - '0')) << 3;
    } else if (n == 2 && lower(0) == 'e' && lower(1) == 'f') {
        value = 184;
    }
    if (value > 224) value = 224;
    if (value < 0) value = 0;
    return value;
}

void set_udp_tos(UDP& u, const str& tos) {
    int value = tos_from_text(tos);
    if (!u.body || !set_traffic_class(u.body->socket, u.body->ipv6, value))
        log_format(LOG_GENERAL, 1, "UDP: TOS could not be set");
}

void set_udp_multicast_ttl(UDP& u, int value) {
    if (!u.body) return;
    if (u.body->ipv6) {
        setsockopt(u.body->socket, IPPROTO_IPV6, IPV6_MULTICAST_HOPS, &value, sizeof value);
    } else {
        unsigned char ttl = (unsigned char)value;
        setsockopt(u.body->socket, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl);
    }
}

bool join_multicast_group(UDP& u, const ip_adr& group, const ip_adr& interface) {
    ip_mreq request;
    memset(&request, 0, sizeof request);
    if (str_length(group) >= 4) memcpy(&request.imr_multiaddr, str_data(group), 4);
    if (str_length(interface) >= 4)
        memcpy(&request.imr_interface, str_data(interface), 4);
    else
        request.imr_interface.s_addr = htonl(INADDR_ANY);
    bool ok = u.body && setsockopt(u.body->socket, IPPROTO_IP, IP_ADD_MEMBERSHIP, &request,
                                   sizeof request) == 0;
    if (ok)
        log_format(LOG_GENERAL, 8, "Joined multicast group %s", print_ip_adr(group, true));
    else
        log_format(LOG_GENERAL, 0, "Could not join multicast group %s", print_ip_adr(group, true));
    return ok;
}

adr_port get_udp_local(const UDP& u) {
    if (!udp_is_open(u)) return adr_port();
    return u.body->local;
}

int get_udp_port(const UDP& u) {
    return udp_is_open(u) ? u.body->local.port : 0;
}

time_ns get_udp_receive_time(UDP& u) {
    time_ns now = time_ns_now();
    if (!udp_is_open(u)) return now;
    timeval stamp;
    if (ioctl(u.body->socket, SIOCGSTAMP, &stamp) != 0) return now;
    time_ns kernel = time_ns(stamp.tv_sec) * 1000000000 + time_ns(stamp.tv_usec) * 1000;
    if (u.body->clock_unset) {
        u.body->clock_offset = now - kernel;
        u.body->clock_unset = false;
    }
    return kernel + u.body->clock_offset;
}
