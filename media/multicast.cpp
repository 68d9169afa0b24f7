// The media's multicast sockets: sending for paging ports, and receiving
// sockets that hear one group (and one source) only.
#include "media/multicast.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

#include "base/log.h"
#include "base/mutex.h"
#include "base/text_utils.h"
#include "link/srv_registry.h"
#include "net/interfaces.h"
#include "net/run_locks.h"
#include "sip/callport/call_port.h"

// Keeps the shared sending sockets, one list per address family, and opens receiving sockets
// joined to a single group. An address is a byte string whose length tells its family: 4 for IPv4,
// 16 for IPv6. That length picks the socket list, the join call and the range test.
// setup_multicast_ports fills the lists that send_multicast walks, while a receiver belongs to its
// caller and never enters them.
std::vector<UDP> mcast_sockets4;
std::vector<UDP> mcast_sockets6;

namespace {

void close_all(std::vector<UDP>& sockets) {
    for (UDP& u : sockets)
        close_udp(u);
    sockets.clear();
}

// Port 0 lets the system choose the port. An address that cannot be opened is left out and the
// remaining ones still get their sockets.
void open_into(std::vector<UDP>& sockets, const ip_adr& bind_address) {
    UDP u;
    if (open_udp(u, 0, bind_address, true)) sockets.push_back(u);
}

// Only the groups this socket joined reach it, not those of every socket
// bound to the same port.
void deliver_own_groups_only(int s, bool ipv6) {
    int off = 0;
    if (ipv6)
        setsockopt(s, IPPROTO_IPV6, IPV6_MULTICAST_ALL, &off, sizeof off);
    else
        setsockopt(s, IPPROTO_IP, IP_MULTICAST_ALL, &off, sizeof off);
}

bool join_ipv4(int s, const ip_adr& group, const ip_adr& source, const ip_adr& interface) {
    in_addr local;
    local.s_addr = htonl(INADDR_ANY);
    // The address bytes are already in network order, so they are copied without conversion. With
    // any other length INADDR_ANY stays and the kernel picks the interface.
    if (str_length(interface) == 4) memcpy(&local, str_data(interface), 4);
    // Only a 4-byte source makes the join source-specific; otherwise the group is joined for all
    // senders.
    if (str_length(source) == 4) {
        ip_mreq_source request;
        memset(&request, 0, sizeof request);
        memcpy(&request.imr_multiaddr, str_data(group), 4);
        memcpy(&request.imr_sourceaddr, str_data(source), 4);
        request.imr_interface = local;
        return setsockopt(s, IPPROTO_IP, IP_ADD_SOURCE_MEMBERSHIP, &request, sizeof request) == 0;
    }
    ip_mreq request;
    memset(&request, 0, sizeof request);
    memcpy(&request.imr_multiaddr, str_data(group), 4);
    request.imr_interface = local;
    return setsockopt(s, IPPROTO_IP, IP_ADD_MEMBERSHIP, &request, sizeof request) == 0;
}

bool join_ipv6(int s, const ip_adr& group, const ip_adr& source) {
    if (str_length(source) == 16) {
        // This request carries full socket addresses, so both need their family set. The interface
        // index stays 0 from the memset, which leaves the choice to the kernel.
        group_source_req request;
        memset(&request, 0, sizeof request);
        auto* g = reinterpret_cast<sockaddr_in6*>(&request.gsr_group);
        g->sin6_family = AF_INET6;
        memcpy(&g->sin6_addr, str_data(group), 16);
        auto* from = reinterpret_cast<sockaddr_in6*>(&request.gsr_source);
        from->sin6_family = AF_INET6;
        memcpy(&from->sin6_addr, str_data(source), 16);
        return setsockopt(s, IPPROTO_IPV6, MCAST_JOIN_SOURCE_GROUP, &request, sizeof request) == 0;
    }
    ipv6_mreq request;
    memset(&request, 0, sizeof request);
    memcpy(&request.ipv6mr_multiaddr, str_data(group), 16);
    return setsockopt(s, IPPROTO_IPV6, IPV6_JOIN_GROUP, &request, sizeof request) == 0;
}

}  // namespace

void setup_multicast_ports() {
    mutex_must_own(srv_run_mutex, "setup_multicast_ports", 1);
    // Emptying both lists first makes a repeated call replace the sockets instead of adding to
    // them.
    close_all(mcast_sockets4);
    close_all(mcast_sockets6);
    // The setting indexes are looked up once, on the first call; the values are read anew each
    // time.
    static const int addresses_index = srv_setting_index("mcast_addresses");
    static const int ttl_index = srv_setting_index("mcast_ttl");
    str addresses = srv_read_registry(addresses_index);
    if (str_is_empty(str_trim(addresses, str_whitespace))) {
        if (use_ipv4) open_into(mcast_sockets4, ip_any4);
        if (use_ipv6) open_into(mcast_sockets6, ip_any6);
    } else {
        for (const str& text : split_to_list(addresses, ' ')) {
            ip_adr address = parse_ip_adr(text);
            open_into(str_length(address) == 16 ? mcast_sockets6 : mcast_sockets4, address);
        }
    }
    str ttl_text = srv_read_registry(ttl_index);
    int ttl = str_to_int(ttl_text);
    // Without a positive TTL the new sockets stay open with the TTL they were created with.
    if (str_is_empty(ttl_text) || ttl <= 0) return;
    for (UDP& u : mcast_sockets4)
        set_udp_multicast_ttl(u, ttl);
    for (UDP& u : mcast_sockets6)
        set_udp_multicast_ttl(u, ttl);
}

void send_multicast(call_port& port, const str& packet) {
    std::vector<UDP>& sockets =
        str_length(port.rtp_destination.ip) == 16 ? mcast_sockets6 : mcast_sockets4;
    // Each socket sends its own copy: three configured IPv4 addresses put three datagrams on the
    // network per packet.
    for (UDP& u : sockets) {
        // Ports share these sockets, so the destination may still be another port's. It is set
        // only on a change, which spares a steady stream the work.
        if (!adr_port_equals(u.body->destination, port.rtp_destination))
            set_destination(u, port.rtp_destination);
        send_udp(u, packet);
    }
}

bool is_multicast_address(const ip_adr& address) {
    // The top four bits must be 1110, a first byte of 224 to 239: 239 is 0xEF and masks to 0xE0,
    // while 192 is 0xC0 and fails.
    if (str_length(address) == 4) return (str_char_at(address, 0) & 0xF0) == 0xE0;
    if (str_length(address) == 16) return str_char_at(address, 0) == 0xFF;
    return false;
}

bool open_multicast_receiver(UDP& u, int port, const ip_adr& group, const ip_adr& source,
                             const ip_adr& interface) {
    // Tested before anything is opened, so a refused group leaves u untouched.
    if (!is_multicast_address(group)) {
        log_format(LOG_MEDIA, 2, "Not a multicast group: %s", print_ip_adr(group, true));
        return false;
    }
    if (!open_udp(u, port, group, true)) return false;
    bool ipv6 = str_length(group) == 16;
    int s = udp_socket(u);
    // Set before the join, so that memberships of other sockets cannot bring in datagrams in
    // between.
    deliver_own_groups_only(s, ipv6);
    // The interface matters for IPv4 only; the IPv6 join does not take it.
    bool joined = ipv6 ? join_ipv6(s, group, source) : join_ipv4(s, group, source, interface);
    if (!joined) {
        log_format(LOG_MEDIA, 2, "Could not join multicast group %s", print_ip_adr(group, true));
        close_udp(u);
        return false;
    }
    log_format(LOG_MEDIA, 8, "Joined multicast group %s", print_ip_adr(group, true));
    return true;
}

bool is_configured_sender(const ip_adr& configured, const adr_port& from) {
    return str_is_empty(configured) || str_equals(configured, from.ip);
}
