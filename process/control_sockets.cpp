// The owners of the control half's sockets in poll order. The poll runs with
// ctrl_run_mutex released, so the control timer thread may close sockets or
// connections meanwhile: every owner finds its socket again by descriptor or
// id before it serves it.
#include "process/control_sockets.h"

#include <list>
#include <vector>

#include "base/log.h"
#include "base/mutex.h"
#include "calls/records/mongo_client.h"
#include "interfaces/connectors/pms_links.h"
#include "interfaces/imap_client.h"
#include "interfaces/smtp_client.h"
#include "net/black_white.h"
#include "net/listen_ports.h"
#include "net/loop_wake.h"
#include "net/plain_client.h"
#include "net/run_locks.h"
#include "net/udp.h"
#include "net/web_client.h"
#include "process/dhcp_monitor.h"
#include "process/main_loop.h"
#include "process/neighbour_calls.h"
#include "process/ntp_responder.h"
#include "process/stop.h"
#include "provisioning/tftp_server.h"
#include "store/settings_registry.h"
#include "web/server/http_connection.h"

namespace {

void collect_stop_pipe(poll_set& set) {
    poll_add(set, stop_pipe_descriptor(), true, false);
}

void handle_stop_pipe(const poll_set& set, size_t first, size_t end) {
    if (first == end || !poll_readable(set, first)) return;
    int number = take_stop_request();
    if (number == 0) return;
    log_format(LOG_GENERAL, 0, "Stopping on signal %d", number);
    stop_process(0);
}

void collect_loop_wake(poll_set& set) {
    poll_add(set, control_loop_wake_descriptor(), true, false);
}

void handle_loop_wake(const poll_set& set, size_t first, size_t end) {
    if (first != end && poll_readable(set, first)) take_control_loop_wake();
}

void collect_udp_list(poll_set& set, const std::list<UDP>& sockets) {
    for (const UDP& u : sockets)
        poll_add(set, udp_socket(u), true, false);
}

// The socket of the list that has the descriptor; null when it was closed.
UDP* find_udp(std::list<UDP>& sockets, int fd) {
    for (UDP& u : sockets)
        if (udp_socket(u) == fd) return &u;
    return nullptr;
}

void collect_snmp(poll_set& set) {
    collect_udp_list(set, snmp_sockets);
}

void handle_snmp(const poll_set& set, size_t first, size_t end) {
    for (size_t i = first; i < end; i++) {
        UDP* u = poll_readable(set, i) ? find_udp(snmp_sockets, set.entries[i].fd) : nullptr;
        if (!u) continue;
        str datagram;
        adr_port source;
        receive_udp(*u, datagram, source);
        if (str_length(datagram) >= 5 && bw_valid_source(source, 3))
            handle_snmp_request(*u, datagram, source);
    }
}

void collect_ntp(poll_set& set) {
    poll_add(set, udp_socket(ntp_socket_v4), true, false);
    poll_add(set, udp_socket(ntp_socket_v6), true, false);
}

void handle_ntp(const poll_set& set, size_t first, size_t end) {
    for (size_t i = first; i < end; i++) {
        if (!poll_readable(set, i)) continue;
        UDP& u = set.entries[i].fd == udp_socket(ntp_socket_v4) ? ntp_socket_v4 : ntp_socket_v6;
        if (udp_socket(u) != set.entries[i].fd) continue;
        str datagram;
        adr_port source;
        receive_udp(u, datagram, source);
        if (!str_is_empty(datagram)) handle_ntp_request(datagram, source);
    }
}

void collect_dhcp(poll_set& set) {
    poll_add(set, udp_socket(dhcp_socket), true, false);
}

void handle_dhcp(const poll_set& set, size_t first, size_t end) {
    if (first == end || !poll_readable(set, first) ||
        udp_socket(dhcp_socket) != set.entries[first].fd)
        return;
    str datagram;
    adr_port source;
    receive_udp(dhcp_socket, datagram, source);
    if (!str_is_empty(datagram)) handle_dhcp_packet(datagram);
}

void collect_tftp(poll_set& set) {
    collect_udp_list(set, tftp_sockets);
}

void handle_tftp(const poll_set& set, size_t first, size_t end) {
    for (size_t i = first; i < end; i++) {
        UDP* u = poll_readable(set, i) ? find_udp(tftp_sockets, set.entries[i].fd) : nullptr;
        if (!u) continue;
        str datagram;
        adr_port source;
        receive_udp(*u, datagram, source);
        if (bw_valid_source(source, bw_kind_provisioning)) handle_tftp_request(*u, datagram, source);
    }
}

// The TFTP transfers' own ports.
void collect_tftp_transfers(poll_set& set) {
    tftp_transfers_prepare(set.entries);
}
void handle_tftp_transfers(const poll_set& set, size_t first, size_t end) {
    tftp_transfers_handle(set.entries.data() + first, end - first);
}

// The numbers of the web connections in poll order, one per entry.
std::vector<int> polled_connections;

void collect_web_connections(poll_set& set) {
    polled_connections.clear();
    for (auto& [number, c] : connection_table) {
        int fd = tcp_descriptor(c.tcp);
        if (!is_valid_fd(fd)) continue;
        poll_add(set, fd, true, wants_write_poll(c));
        polled_connections.push_back(number);
    }
}

void handle_web_connections(const poll_set& set, size_t first, size_t end) {
    for (size_t i = first; i < end; i++) {
        http_connection* c = find_connection(polled_connections[i - first]);
        if (!c || tcp_descriptor(c->tcp) != set.entries[i].fd) continue;
        serve_web_connection(*c, poll_readable(set, i), poll_writable(set, i));
    }
}

// What get_http_port_unlocked reads: one line per listener, in list order.
struct listener_line {
    int kind;
    bool tls;
    int address_length;
    int port;
    bool operator==(const listener_line&) const = default;
};
std::vector<listener_line> published_listeners;
mutex published_listeners_mutex{lock_rank_listeners};

std::vector<listener_line> listener_lines() {
    std::vector<listener_line> lines;
    for (const listen_port& l : listen_ports)
        lines.push_back({l.kind, l.tls, str_length(tcp_listener_address(l.listener)),
                         tcp_listener_port(l.listener)});
    return lines;
}

str find_port(const std::vector<listener_line>& lines, bool ldap, bool tls, const ip_adr& address) {
    for (const listener_line& l : lines) {
        bool kind_matches = ldap ? l.kind == 3 : (l.kind == 0 || l.kind == 1);
        if (kind_matches && l.tls == tls && l.address_length == str_length(address))
            return str_from_int(l.port);
    }
    return str_empty;
}

void collect_listeners(poll_set& set) {
    std::vector<listener_line> lines = listener_lines();
    mutex_lock(published_listeners_mutex, "collect_listeners", 1);
    if (!(lines == published_listeners)) published_listeners = lines;
    mutex_unlock(published_listeners_mutex, "collect_listeners", 2);
    // A listener that found no descriptor free for its last accept is left
    // out for a while: its waiting connection would keep the loop turning.
    for (const listen_port& l : listen_ports)
        poll_add(set, tcp_listener_poll_descriptor(l.listener), true, false);
}

void handle_listeners(const poll_set& set, size_t first, size_t end) {
    for (size_t i = first; i < end; i++) {
        if (!poll_readable(set, i)) continue;
        for (listen_port& l : listen_ports)
            if (tcp_listener_socket(l.listener) == set.entries[i].fd) {
                accept_http_connection(l);
                break;
            }
    }
}

// The HTTP and plain TCP clients append their own entries and serve them by
// descriptor.
void collect_web_client(poll_set& set) {
    web_client_prepare(set.entries);
}
void handle_web_client(const poll_set& set, size_t first, size_t end) {
    web_client_handle(set.entries.data() + first, end - first);
}
void collect_plain_client(poll_set& set) {
    plain_client_prepare(set.entries);
}
void handle_plain_client(const poll_set& set, size_t first, size_t end) {
    plain_client_handle(set.entries.data() + first, end - first);
}
void collect_mongo_clients(poll_set& set) {
    mongo_client_prepare(set.entries);
}
void handle_mongo_clients(const poll_set& set, size_t first, size_t end) {
    mongo_client_handle(set.entries.data() + first, end - first);
}
void collect_smtp_clients(poll_set& set) {
    smtp_client_prepare(set.entries);
}
void handle_smtp_clients(const poll_set& set, size_t first, size_t end) {
    smtp_client_handle(set.entries.data() + first, end - first);
}
void collect_pms_links(poll_set& set) {
    pms_links_prepare(set.entries);
}
void handle_pms_links(const poll_set& set, size_t first, size_t end) {
    pms_links_handle(set.entries.data() + first, end - first);
}
void collect_imap_clients(poll_set& set) {
    imap_client_prepare(set.entries);
}
void handle_imap_clients(const poll_set& set, size_t first, size_t end) {
    imap_client_handle(set.entries.data() + first, end - first);
}

}  // namespace

// The stop request and the wake-up first, then the sockets in the order of
// service: SNMP, NTP, TFTP and its transfers, DHCP, web connections,
// listeners, the HTTP client, the plain TCP client, the MongoDB clients, the
// SMTP clients, the IMAP clients and the hotel links.
const poll_owner control_poll_owners[] = {
    {collect_stop_pipe, handle_stop_pipe},
    {collect_loop_wake, handle_loop_wake},
    {collect_snmp, handle_snmp},
    {collect_ntp, handle_ntp},
    {collect_tftp, handle_tftp},
    {collect_tftp_transfers, handle_tftp_transfers},
    {collect_dhcp, handle_dhcp},
    {collect_web_connections, handle_web_connections},
    {collect_listeners, handle_listeners},
    {collect_web_client, handle_web_client},
    {collect_plain_client, handle_plain_client},
    {collect_mongo_clients, handle_mongo_clients},
    {collect_smtp_clients, handle_smtp_clients},
    {collect_imap_clients, handle_imap_clients},
    {collect_pms_links, handle_pms_links},
};
const int control_poll_owner_count =
    int(sizeof control_poll_owners / sizeof control_poll_owners[0]);

str get_http_port(bool tls, const ip_adr& address) {
    mutex_must_own(ctrl_run_mutex, "get_http_port", 1);
    return find_port(listener_lines(), false, tls, address);
}

str get_http_port_unlocked(bool tls, const ip_adr& address) {
    mutex_lock(published_listeners_mutex, "get_http_port_unlocked", 1);
    str port = find_port(published_listeners, false, tls, address);
    mutex_unlock(published_listeners_mutex, "get_http_port_unlocked", 2);
    return port;
}

str get_ldap_port(bool tls, const ip_adr& address) {
    mutex_must_own(ctrl_run_mutex, "get_ldap_port", 1);
    return find_port(listener_lines(), true, tls, address);
}

void accept_http_connection(listen_port& l) {
    // Every connection waiting is taken now: a full accept queue drops
    // connections that their clients already believe established.
    for (int waiting = 0; waiting <= l.listener.body->backlog; waiting++)
        if (!create_http_connection(l)) break;
}
