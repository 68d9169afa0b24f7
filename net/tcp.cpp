// TCP listeners and connections for the web, LDAP, CSTA, SIP, SMTP, HTTP
// client and other links: accept with the address lists, connect, queued
// non-blocking sending, receiving.
#include "net/tcp.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/files.h"
#include "base/log.h"
#include "base/time_values.h"
#include "net/black_white.h"
#include "net/interfaces.h"
#include "net/socket_options.h"
#include "net/udp.h"

// A peer that stops reading must not grow memory without limit.
long tcp_queue_limit = 16 * 1024 * 1024;

namespace {

const int receive_size = 32768;
const int send_size = 65536;
const int output_fill = 65535;

tcp_socket_body* new_listener_body() {
    tcp_socket_body* b = new tcp_socket_body;
    b->references = 1;
    return b;
}

void release_listener_body(tcp_socket_body*& b) {
    if (!b) return;
    if (--b->references <= 0) {
        if (is_usable_descriptor(b->socket)) close(b->socket);
        delete b;
    }
    b = nullptr;
}

// Closes the connection's socket and drops whatever was waiting to be sent.
void shut_connection(tcp_connection* c) {
    if (c->socket >= 0) close(c->socket);
    c->socket = -1;
    c->send_queue.clear();
    c->queued_bytes = 0;
    str_clear(c->output);
}

}  // namespace

tcp_listener::tcp_listener() : body(new_listener_body()) {}

tcp_listener::tcp_listener(const tcp_listener& other) : body(other.body) {
    if (body) body->references++;
}

tcp_listener& tcp_listener::operator=(const tcp_listener& other) {
    if (this == &other) return *this;
    release_listener_body(body);
    body = other.body;
    if (body) body->references++;
    return *this;
}

tcp_listener::~tcp_listener() {
    release_listener_body(body);
}

tcp_handle::tcp_handle(const tcp_handle& other) : connection(other.connection) {
    if (connection) connection->references++;
}

tcp_handle& tcp_handle::operator=(const tcp_handle& other) {
    if (this == &other) return *this;
    tcp_release(*this);
    connection = other.connection;
    if (connection) connection->references++;
    return *this;
}

tcp_handle::~tcp_handle() {
    tcp_release(*this);
}

bool open_tcp_listener(tcp_listener& l, int port, bool sip, const ip_adr& bind_address) {
    if (!l.body) return false;
    tcp_socket_body* b = l.body;
    if (is_usable_descriptor(b->socket)) close(b->socket);
    b->socket = -1;
    b->backlog = 0;
    b->sip = sip;
    str printable = str_is_empty(bind_address) ? str_empty : print_ip_adr(bind_address, true);
    bool v6 = str_length(bind_address) == 16;
    int s = socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
    if (!is_usable_descriptor(s)) {
        if (s >= 0) close(s);
        log_format(LOG_GENERAL, 0,
                   v6 ? "(IPv6)Could not open socket" : "TCP(IPv4):Could not open socket");
        return false;
    }
    set_nonblocking(s);
    int on = 1;
    if (str_equals(bind_address, ip_any6)) setsockopt(s, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // An IPv4 bind address that is no 4-byte address binds the any-address.
    adr_port where;
    adr_port_init(where, v6 || str_length(bind_address) == 4 ? bind_address : str_empty, port);
    sockaddr_storage a;
    int a_length = make_sockaddr(where, a);
    const char* family = v6 ? "TCP(IPv6)" : "TCP(IPv4)";
    if (bind(s, reinterpret_cast<sockaddr*>(&a), socklen_t(a_length)) != 0) {
        close(s);
        if (str_is_empty(printable))
            log_format(LOG_GENERAL, 0, "%S: Could not bind socket to port %d", family, port);
        else
            log_format(LOG_GENERAL, 0, "%S: Could not bind socket to port %d on IP %s", family,
                       port, printable);
        return false;
    }
    log_format(LOG_GENERAL, 7, "%S: Opening socket on %s:%d", family, printable, port);
    int backlog = system_listen_backlog();
    if (listen(s, backlog) != 0) {
        close(s);
        log_format(LOG_GENERAL, 0, "Could not listen");
        return false;
    }
    b->socket = s;
    b->backlog = backlog;
    b->port = port;
    b->address = bind_address;
    adr_port actual;
    // An ephemeral port: record the one the kernel chose.
    if (port == 0 && read_socket_name(s, actual)) b->port = actual.port;
    return true;
}

int system_listen_backlog() {
    static const int backlog = [] {
        str text = read_file(str("/proc/sys/net/core/somaxconn"), true);
        int64_t n = 0;
        for (int i = 0; i < str_length(text) && n <= 65535; i++) {
            unsigned char c = str_char_at(text, i);
            if (c < '0' || c > '9') break;
            n = n * 10 + (c - '0');
        }
        if (n <= 0) return int(SOMAXCONN);
        return n > 65535 ? 65535 : int(n);
    }();
    return backlog;
}

void set_listen_backlog(tcp_listener& l, int backlog) {
    if (backlog < 0) backlog = 0;
    if (backlog > system_listen_backlog()) backlog = system_listen_backlog();
    if (!l.body || !is_usable_descriptor(l.body->socket) || backlog == l.body->backlog) return;
    l.body->backlog = backlog;
    listen(l.body->socket, backlog);
}

void close_tcp_listener(tcp_listener& l) {
    if (!l.body) return;
    if (is_usable_descriptor(l.body->socket)) close(l.body->socket);
    l.body->socket = -1;
}

int tcp_listener_socket(const tcp_listener& l) {
    return l.body ? l.body->socket : -1;
}

int tcp_listener_poll_descriptor(const tcp_listener& l) {
    if (!l.body) return -1;
    if (l.body->accept_paused_until > time_ns_now()) return -1;
    return l.body->socket;
}
int tcp_listener_port(const tcp_listener& l) {
    return l.body ? l.body->port : 0;
}
ip_adr tcp_listener_address(const tcp_listener& l) {
    return l.body ? l.body->address : ip_adr();
}

tcp_accepted tcp_accept(tcp_handle& out, tcp_listener& l) {
    tcp_release(out);
    tcp_connection* c = new tcp_connection;
    c->references = 1;
    out.connection = c;
    if (!l.body) return tcp_accepted::none_waiting;
    c->listener = l.body;
    l.body->references++;
    c->sip = l.body->sip;
    sockaddr_storage ss;
    socklen_t length = sizeof ss;
    int s = accept(l.body->socket, reinterpret_cast<sockaddr*>(&ss), &length);
    if (s < 0) {
        if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
            l.body->accepts_short_of_descriptors++;
            l.body->accept_paused_until = time_ns_now() + time_ns_from_ms(1000);
            log_format(LOG_GENERAL, 1,
                       "TCP: No descriptor free to accept on port %d (%d times), pausing the "
                       "listener for a second",
                       l.body->port, int(l.body->accepts_short_of_descriptors));
        }
        return tcp_accepted::none_waiting;
    }
    if (!is_usable_descriptor(s)) {
        close(s);
        return tcp_accepted::refused;
    }
    c->socket = s;
    read_sockaddr(ss, c->peer);
    if (!bw_valid_source(c->peer, c->sip ? 2 : 3)) {
        log_format(LOG_GENERAL, 8, "Rejecting blacklisted IP address %s",
                   print_ip_adr(c->peer.ip, true));
        close(s);
        c->socket = -1;
        return tcp_accepted::refused;
    }
    c->counted = true;
    l.body->connections++;
    l.body->sources[c->peer.ip]++;
    tcp_local(out);
    set_nonblocking(s);
    return tcp_accepted::open;
}

int tcp_listener_connections(const tcp_listener& l) {
    return l.body ? l.body->connections : 0;
}

int tcp_source_connections(const tcp_listener& l, const ip_adr& source) {
    if (!l.body) return 0;
    auto it = l.body->sources.find(source);
    return it == l.body->sources.end() ? 0 : it->second;
}

void tcp_connect(tcp_handle& h, const adr_port& destination, bool sip, bool nonblocking) {
    tcp_release(h);
    tcp_connection* c = new tcp_connection;
    c->references = 1;
    h.connection = c;
    c->peer = destination;
    c->sip = sip;
    bool v6 = str_length(destination.ip) == 16;
    int s = socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
    if (!is_usable_descriptor(s)) {
        if (s >= 0) close(s);
        log_format(LOG_GENERAL, 0, "Could not open a socket for %s", print_adr_port(destination));
        return;
    }
    if (nonblocking) set_nonblocking(s);
    sockaddr_storage a;
    int a_length = make_sockaddr(destination, a);
    if (connect(s, reinterpret_cast<sockaddr*>(&a), socklen_t(a_length)) != 0 &&
        errno != EINPROGRESS) {
        log_format(LOG_GENERAL, 3, "Could not connect to %s", print_adr_port(destination));
        close(s);
        return;
    }
    c->socket = s;
}

void tcp_connect_nonblocking(tcp_handle& h, const adr_port& destination, bool sip) {
    h.connection = nullptr;
    tcp_connect(h, destination, sip, true);
}

bool tcp_is_open(const tcp_handle& h) {
    return h.connection && h.connection->socket >= 0;
}

int tcp_descriptor(const tcp_handle& h) {
    return h.connection ? h.connection->socket : -1;
}

bool has_pending_output(const tcp_handle& h) {
    return h.connection &&
           (!h.connection->send_queue.empty() || !str_is_empty(h.connection->output));
}

long tcp_pending_bytes(const tcp_handle& h) {
    return h.connection ? h.connection->queued_bytes + str_length(h.connection->output) : 0;
}

str tcp_receive(tcp_handle& h, bool& closed) {
    closed = true;
    if (!h.connection || h.connection->socket < 0) return str_empty;
    unsigned char buffer[receive_size];
    ssize_t got = recv(h.connection->socket, buffer, sizeof buffer, 0);
    if (got > 0) {
        closed = false;
        return str(buffer, int(got));
    }
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) closed = false;
    return str_empty;
}

bool tcp_append(tcp_handle& h, const str& data) {
    tcp_connection* c = h.connection;
    if (!c) {
        log_format(LOG_GENERAL, 0,
                   "Could not append PDU because no connection reference available");
        return false;
    }
    if (str_is_empty(data)) return true;
    if (c->queued_bytes + str_length(c->output) + str_length(data) > tcp_queue_limit) {
        log_format(LOG_GENERAL, 1, "TCP: send queue to %s is full, closing the connection",
                   print_ip_adr(c->peer.ip, true));
        shut_connection(c);
        return false;
    }
    c->send_queue.push_back(data);
    c->queued_bytes += str_length(data);
    return true;
}

bool tcp_send(tcp_handle& h, const str& data) {
    tcp_connection* c = h.connection;
    if (!c) {
        log_format(LOG_GENERAL, 1, "Could not send via TCP: %d bytes, no connection",
                   str_length(data));
        return false;
    }
    if (!is_usable_descriptor(c->socket)) {
        log_format(LOG_GENERAL, 1, "Could not send via TCP: %d bytes to %s, invalid socket",
                   str_length(data), print_ip_adr(c->peer.ip, true));
        c->send_queue.clear();
        c->queued_bytes = 0;
        str_clear(c->output);
        return false;
    }
    if (!tcp_append(h, data)) return false;
    while (!c->send_queue.empty() && str_length(c->output) <= output_fill) {
        str_append(c->output, c->send_queue.front());
        c->queued_bytes -= str_length(c->send_queue.front());
        c->send_queue.pop_front();
    }
    if (str_is_empty(c->output)) return true;
    int n = str_length(c->output);
    if (n > send_size) n = send_size;
    ssize_t sent = send(c->socket, str_data(c->output), size_t(n), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (sent >= 0) {
        c->output = str_from(c->output, int(sent));
        return true;
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return true;
    // Bytes are never skipped: after a failed send the connection is closed.
    log_format(LOG_GENERAL, 5, "Could not send %d bytes to %s, error code %d",
               str_length(c->output), print_ip_adr(c->peer.ip, true), errno);
    shut_connection(c);
    return false;
}

adr_port tcp_peer(const tcp_handle& h) {
    return h.connection ? h.connection->peer : adr_port();
}

adr_port tcp_local(tcp_handle& h) {
    tcp_connection* c = h.connection;
    if (!c) return adr_port();
    adr_port local;
    if (c->local.port == 0 && c->socket >= 0 && read_socket_name(c->socket, local)) {
        if (str_equals(local.ip, ip_any4) && !str_equals(c->peer.ip, ip_any4))
            local.ip = get_ip_adr(c->peer.ip);
        c->local = local;
    }
    return c->local;
}

void tcp_release(tcp_handle& h) {
    tcp_connection* c = h.connection;
    if (!c) return;
    h.connection = nullptr;
    if (--c->references > 0) return;
    if (c->socket >= 0) close(c->socket);
    c->socket = -1;
    if (c->counted && c->listener) {
        c->listener->connections--;
        auto it = c->listener->sources.find(c->peer.ip);
        if (it != c->listener->sources.end() && --it->second <= 0) c->listener->sources.erase(it);
    }
    release_listener_body(c->listener);
    delete c;
}

void set_tcp_tos(tcp_handle& h, const str& tos) {
    int value = tos_from_text(tos);
    if (!h.connection ||
        !set_traffic_class(h.connection->socket, str_length(h.connection->peer.ip) == 16, value))
        log_format(LOG_GENERAL, 1, "TCP: TOS could not be set");
}

void set_tcp_linger(tcp_handle& h) {
    linger l;
    l.l_onoff = 1;
    l.l_linger = 0;
    if (!h.connection || setsockopt(h.connection->socket, SOL_SOCKET, SO_LINGER, &l, sizeof l) != 0)
        log_format(LOG_GENERAL, 1, "TCP: SO_LINGER could not be set, code %d", errno);
}
