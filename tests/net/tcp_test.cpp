// TCP listeners and connections on loopback: accept, connect, queued
// sending, receiving, closing, black-listed sources and bounded queues.
#include "net/tcp.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "base/log.h"
#include "base/time_values.h"
#include "net/black_white.h"

namespace {
namespace net_tcp {

const ip_adr loopback = parse_ip_adr(str("127.0.0.1"));

bool wait_for(int fd, short events, int ms = 2000) {
    pollfd p{fd, events, 0};
    return poll(&p, 1, ms) == 1;
}

adr_port listener_endpoint(const tcp_listener& l) {
    adr_port a;
    adr_port_init(a, loopback, tcp_listener_port(l));
    return a;
}

// Connects a client handle to the listener and accepts the server side.
void connect_pair(tcp_listener& l, tcp_handle& client, tcp_handle& server) {
    tcp_connect(client, listener_endpoint(l), false, true);
    ASSERT_TRUE(tcp_is_open(client));
    ASSERT_TRUE(wait_for(tcp_listener_socket(l), POLLIN));
    tcp_accept(server, l);
    ASSERT_TRUE(tcp_is_open(server));
    ASSERT_TRUE(wait_for(tcp_descriptor(client), POLLOUT));
}

// Reads until n bytes arrived or the connection closed.
std::string receive_bytes(tcp_handle& h, size_t n) {
    std::string got;
    while (got.size() < n && wait_for(tcp_descriptor(h), POLLIN)) {
        bool closed;
        str piece = tcp_receive(h, closed);
        got.append(str_data(piece), size_t(str_length(piece)));
        if (closed) break;
    }
    return got;
}

// A connection on the IPv4 loopback address, both ends open.
struct TcpPair : testing::Test {
    tcp_listener l;
    tcp_handle client, server;
    void SetUp() override {
        ASSERT_TRUE(open_tcp_listener(l, 0, false, loopback));
        connect_pair(l, client, server);
    }
};

TEST_F(TcpPair, ConnectSendReceiveClose) {
    // Nothing sent yet: no data, and the connection is not taken as closed.
    bool closed = true;
    EXPECT_TRUE(str_is_empty(tcp_receive(server, closed)));
    EXPECT_FALSE(closed);

    EXPECT_TRUE(tcp_send(client, str_empty));  // nothing queued: nothing to do
    ASSERT_TRUE(tcp_send(client, str("hello ")));
    ASSERT_TRUE(tcp_append(client, str("world")));
    EXPECT_TRUE(has_pending_output(client));
    ASSERT_TRUE(tcp_send(client, str_empty));
    EXPECT_FALSE(has_pending_output(client));
    EXPECT_EQ(receive_bytes(server, 11), "hello world");

    EXPECT_TRUE(adr_port_equals(tcp_peer(server), tcp_local(client)));
    EXPECT_TRUE(adr_port_equals(tcp_peer(client), listener_endpoint(l)));

    tcp_release(client);
    EXPECT_EQ(client.connection, nullptr);
    ASSERT_TRUE(wait_for(tcp_descriptor(server), POLLIN));
    EXPECT_TRUE(str_is_empty(tcp_receive(server, closed)));
    EXPECT_TRUE(closed);
}

TEST_F(TcpPair, QueuedSendingInPieces) {
    std::string item(40000, 'q');
    ASSERT_TRUE(tcp_append(client, str(item.data(), int(item.size()))));
    ASSERT_TRUE(tcp_append(client, str(item.data(), int(item.size()))));
    ASSERT_TRUE(tcp_append(client, str(item.data(), int(item.size()))));
    ASSERT_TRUE(tcp_send(client, str_empty));
    // Two items went into the output; at most 65536 bytes were sent.
    EXPECT_EQ(client.connection->send_queue.size(), 1u);
    EXPECT_GE(str_length(client.connection->output), 80000 - 65536);
    while (has_pending_output(client)) {
        ASSERT_TRUE(wait_for(tcp_descriptor(client), POLLOUT));
        ASSERT_TRUE(tcp_send(client, str_empty));
    }
    EXPECT_EQ(receive_bytes(server, 120000).size(), 120000u);
}

TEST_F(TcpPair, PeerThatStopsReading) {
    long saved = tcp_queue_limit;
    tcp_queue_limit = 4 * 1024 * 1024;
    std::string chunk(65536, 'x');
    str piece(chunk.data(), int(chunk.size()));
    // The kernel buffers fill up: sends would block, data stays queued.
    int calls = 0;
    while (!has_pending_output(client) || calls < 64) {
        ASSERT_TRUE(tcp_send(client, piece)) << calls;
        if (++calls > 2000) break;
    }
    EXPECT_TRUE(has_pending_output(client));
    EXPECT_TRUE(tcp_is_open(client));
    // Past the bound the connection is closed instead of growing.
    bool refused = false;
    for (int i = 0; i < 200 && !refused; i++)
        refused = !tcp_send(client, piece);
    EXPECT_TRUE(refused);
    EXPECT_FALSE(tcp_is_open(client));
    EXPECT_FALSE(has_pending_output(client));
    tcp_queue_limit = saved;
}

TEST_F(TcpPair, SendErrorClosesTheConnection) {
    set_tcp_linger(server);
    tcp_release(server);  // reset
    std::string chunk(1000, 'x');
    // Once the reset has arrived, the next sends fail.
    pollfd reset{tcp_descriptor(client), POLLIN, 0};
    ASSERT_EQ(poll(&reset, 1, 20000), 1);
    bool failed = false;
    for (int i = 0; i < 3 && !failed; i++)
        failed = !tcp_send(client, str(chunk.data(), int(chunk.size())));
    EXPECT_TRUE(failed);
    EXPECT_FALSE(tcp_is_open(client));
    EXPECT_FALSE(has_pending_output(client));
}

TEST(Tcp, AcceptChecksTheAddressLists) {
    tcp_listener l;
    ASSERT_TRUE(open_tcp_listener(l, 0, false, str_empty));  // IPv4 any-address
    adr_port black;
    adr_port_init(black, loopback, 0);
    bw_add_source(black, 32, false, 0);
    tcp_handle client, server;
    tcp_connect(client, listener_endpoint(l), false, true);
    ASSERT_TRUE(wait_for(tcp_listener_socket(l), POLLIN));
    tcp_accept(server, l);
    EXPECT_FALSE(tcp_is_open(server));
    bw_sub_source(black, 32);

    tcp_connect(client, listener_endpoint(l), false, true);
    ASSERT_TRUE(wait_for(tcp_listener_socket(l), POLLIN));
    tcp_accept(server, l);
    ASSERT_TRUE(tcp_is_open(server));
    // Accepted on the any-address: the local address towards the peer.
    adr_port local = tcp_local(server);
    EXPECT_TRUE(adr_port_equals(local, listener_endpoint(l)));
}

TEST(Tcp, HandlesAndListeners) {
    tcp_listener l;
    ASSERT_TRUE(open_tcp_listener(l, 0, true, loopback));
    // Listeners take the largest backlog the system allows; a larger one
    // asked for is clamped to it.
    EXPECT_EQ(l.body->backlog, system_listen_backlog());
    EXPECT_GE(system_listen_backlog(), 128);
    set_listen_backlog(l, 100);
    EXPECT_EQ(l.body->backlog, 100);
    set_listen_backlog(l, 1 << 30);
    EXPECT_EQ(l.body->backlog, system_listen_backlog());
    tcp_handle client, server;
    connect_pair(l, client, server);
    EXPECT_TRUE(server.connection->sip);
    {
        tcp_handle copy = server;
        EXPECT_EQ(server.connection->references, 2);
        tcp_release(server);
        EXPECT_EQ(server.connection, nullptr);
        tcp_release(server);  // again: nothing
        EXPECT_TRUE(tcp_is_open(copy));
    }
    // The listener's socket stays open while an accepted connection holds it.
    tcp_listener other;
    ASSERT_TRUE(open_tcp_listener(other, 0, false, loopback));
    int port = tcp_listener_port(other);
    tcp_handle c2, s2;
    connect_pair(other, c2, s2);
    int socket = tcp_listener_socket(other);
    other = tcp_listener();
    tcp_listener rebind;
    EXPECT_FALSE(open_tcp_listener(rebind, port, false, loopback));  // still listening
    tcp_release(s2);
    EXPECT_NE(socket, -1);
    EXPECT_TRUE(open_tcp_listener(rebind, port, false, loopback));

    tcp_handle empty;
    EXPECT_FALSE(tcp_send(empty, str("x")));
    EXPECT_FALSE(tcp_is_open(empty));
    EXPECT_EQ(tcp_descriptor(empty), -1);
    adr_port nowhere;
    adr_port_init(nowhere, loopback, 1);
    tcp_connect(empty, nowhere, false, true);  // refused later, not at once
    bool closed = false;
    ASSERT_TRUE(wait_for(tcp_descriptor(empty), POLLIN | POLLOUT));
    tcp_receive(empty, closed);
    EXPECT_TRUE(closed);
}

// A burst of connections waits in the accept queue; accepting takes one at a
// time until the queue is empty, and the listener counts its open
// connections in all and by source address until they are released.
TEST(Tcp, BurstWaitsForAcceptAndIsCounted) {
    tcp_listener l;
    ASSERT_TRUE(open_tcp_listener(l, 0, false, loopback));
    const int burst = 300;
    std::vector<int> clients;
    for (int i = 0; i < burst; i++) {
        int s = socket(AF_INET, SOCK_STREAM, 0);
        ASSERT_GE(s, 0);
        sockaddr_in from = {};
        from.sin_family = AF_INET;
        from.sin_addr.s_addr = htonl(0x7f000002 + uint32_t(i % 3));  // 127.0.0.2 to .4
        ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&from), sizeof from), 0);
        sockaddr_in to = {};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(uint16_t(tcp_listener_port(l)));
        // A blocking connect completes once the kernel queued the connection.
        ASSERT_EQ(connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to), 0) << i;
        clients.push_back(s);
    }
    std::vector<tcp_handle> accepted;
    for (;;) {
        tcp_handle h;
        tcp_accepted result = tcp_accept(h, l);
        if (result == tcp_accepted::none_waiting) break;
        ASSERT_EQ(result, tcp_accepted::open);
        accepted.push_back(h);
    }
    EXPECT_EQ(accepted.size(), size_t(burst));
    EXPECT_EQ(tcp_listener_connections(l), burst);
    EXPECT_EQ(tcp_source_connections(l, parse_ip_adr(str("127.0.0.3"))), burst / 3);
    EXPECT_EQ(tcp_source_connections(l, parse_ip_adr(str("127.0.0.9"))), 0);
    for (size_t i = 0; i < accepted.size(); i += 3)
        tcp_release(accepted[i]);
    EXPECT_EQ(tcp_listener_connections(l), burst - burst / 3);
    accepted.clear();
    EXPECT_EQ(tcp_listener_connections(l), 0);
    EXPECT_EQ(tcp_source_connections(l, parse_ip_adr(str("127.0.0.3"))), 0);
    EXPECT_TRUE(l.body->sources.empty());
    for (int s : clients)
        close(s);
}

TEST(Tcp, BothFamiliesOnLoopback) {
    const ip_adr loopback6 = parse_ip_adr(str("::1"));
    tcp_listener l;
    if (!open_tcp_listener(l, 0, false, loopback6)) GTEST_SKIP() << "no IPv6 loopback";
    adr_port to;
    adr_port_init(to, loopback6, tcp_listener_port(l));
    tcp_handle client, server;
    tcp_connect(client, to, false, true);
    ASSERT_TRUE(tcp_is_open(client));
    ASSERT_TRUE(wait_for(tcp_listener_socket(l), POLLIN));
    tcp_accept(server, l);
    ASSERT_TRUE(tcp_is_open(server));
    EXPECT_TRUE(adr_port_equals(tcp_peer(server), tcp_local(client)));
    EXPECT_TRUE(adr_port_equals(tcp_local(server), to));
    ASSERT_TRUE(wait_for(tcp_descriptor(client), POLLOUT));
    ASSERT_TRUE(tcp_send(client, str("over six")));
    EXPECT_EQ(receive_bytes(server, 8), "over six");

    // The address lists hold IPv6 sources too.
    adr_port black;
    adr_port_init(black, loopback6, 0);
    bw_add_source(black, 128, false, 0);
    tcp_handle refused;
    tcp_connect(client, to, false, true);
    ASSERT_TRUE(wait_for(tcp_listener_socket(l), POLLIN));
    tcp_accept(refused, l);
    EXPECT_FALSE(tcp_is_open(refused));
    bw_sub_source(black, 128);

    // The IPv6 any-address is IPv6 only, so an IPv4 listener shares its port.
    // The port the kernel picks for IPv6 may be held for IPv4 by another
    // program's socket at that moment: a few ports are tried.
    bool shared = false;
    for (int attempt = 0; attempt < 20 && !shared; attempt++) {
        tcp_listener any6, any4;
        ASSERT_TRUE(open_tcp_listener(any6, 0, false, ip_any6));
        shared = open_tcp_listener(any4, tcp_listener_port(any6), false, ip_any4);
    }
    EXPECT_TRUE(shared);
}

}  // namespace net_tcp
}  // namespace

namespace {
namespace net_tcp {

// An accept that finds no descriptor free pauses the listener's polling for
// a second (the waiting connection would keep it readable and turn the loop
// without end), logs, and counts; once descriptors are free again, the
// connection waiting is taken.
TEST(Tcp, AcceptOutOfDescriptorsPausesTheListener) {
    tcp_listener l;
    ASSERT_TRUE(open_tcp_listener(l, 0, false, loopback));
    int client = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to = {};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(uint16_t(tcp_listener_port(l)));
    ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    EXPECT_EQ(tcp_listener_poll_descriptor(l), tcp_listener_socket(l));

    // No descriptor free: the soft limit at the lowest one free.
    rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    int lowest_free = dup(client);
    ASSERT_GE(lowest_free, 0);
    close(lowest_free);
    rlimit tight = saved;
    tight.rlim_cur = rlim_t(lowest_free);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
    tcp_handle h;
    tcp_accepted result = tcp_accept(h, l);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
    EXPECT_EQ(result, tcp_accepted::none_waiting);
    EXPECT_EQ(l.body->accepts_short_of_descriptors, 1);
    EXPECT_EQ(tcp_listener_poll_descriptor(l), -1) << "paused";
    EXPECT_EQ(tcp_listener_socket(l), l.body->socket);

    l.body->accept_paused_until = time_ns_now();
    EXPECT_EQ(tcp_listener_poll_descriptor(l), tcp_listener_socket(l));
    EXPECT_EQ(tcp_accept(h, l), tcp_accepted::open) << "the connection still waited";
    tcp_release(h);
    close(client);
}

}  // namespace net_tcp
}  // namespace
