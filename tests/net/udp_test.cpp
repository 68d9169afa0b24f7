// UDP sockets on loopback: open and bind, sharing of handles, sending and
// receiving, refusals by the peer, type of service.
#include "net/udp.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include "base/log.h"
#include "support/hex.h"

#include <cstdlib>
#include <fstream>
#include <string>

namespace {
namespace net_udp {

const ip_adr loopback4 = parse_ip_adr(str("127.0.0.1"));

bool has_ipv6() {
    std::ifstream f("/proc/net/if_inet6");
    std::string line;
    return bool(std::getline(f, line));
}

// Waits until the socket is readable, then reads one datagram.
void wait_receive(UDP& u, str& data, adr_port& source) {
    pollfd p{udp_socket(u), POLLIN, 0};
    poll(&p, 1, 2000);
    receive_udp(u, data, source);
}

adr_port endpoint(const UDP& u) {
    adr_port a;
    adr_port_init(a, loopback4, get_udp_port(u));
    return a;
}

TEST(Udp, OpenAndBind) {
    UDP u;
    EXPECT_FALSE(open_udp(u, 70000, loopback4, true));
    EXPECT_FALSE(open_udp(u, -1, loopback4, true));
    EXPECT_EQ(get_udp_port(u), 0);
    EXPECT_TRUE(adr_port_is_empty(get_udp_local(u)));

    ASSERT_TRUE(open_udp(u, 0, loopback4, true));
    int port = get_udp_port(u);
    EXPECT_GT(port, 0);
    EXPECT_TRUE(adr_port_equals(get_udp_local(u), endpoint(u)));

    // A second socket cannot take the same address and port.
    UDP other;
    EXPECT_FALSE(open_udp(other, port, loopback4, true));
    EXPECT_EQ(udp_socket(other), -1);

    // An empty bind address means the IPv4 any-address.
    UDP any;
    ASSERT_TRUE(open_udp(any, 0, str_empty, false));
    EXPECT_GT(get_udp_port(any), 0);

    if (has_ipv6()) {
        // The IPv6 any-address is IPv6 only, so both families share a port.
        UDP v4, v6;
        ASSERT_TRUE(open_udp(v4, 0, ip_any4, true));
        EXPECT_TRUE(open_udp(v6, get_udp_port(v4), ip_any6, true));
        EXPECT_TRUE(v6.body->ipv6);
    }
}

TEST(Udp, HandlesShareOpenSockets) {
    UDP a;
    UDP closed_copy = a;  // copy of a closed handle: independent
    ASSERT_TRUE(open_udp(a, 0, loopback4, true));
    EXPECT_NE(closed_copy.body, a.body);
    EXPECT_EQ(udp_socket(closed_copy), -1);

    UDP shared = a;
    EXPECT_EQ(shared.body, a.body);
    int first_port = get_udp_port(a);
    // Re-opening closes the old socket; every handle on the body sees the new one.
    ASSERT_TRUE(open_udp(a, 0, loopback4, true));
    EXPECT_EQ(udp_socket(shared), udp_socket(a));
    EXPECT_EQ(get_udp_port(shared), get_udp_port(a));
    UDP rebinder;
    EXPECT_TRUE(open_udp(rebinder, first_port, loopback4, true));  // the old port is free again

    {
        UDP assigned;
        assigned = a;
        EXPECT_EQ(assigned.body->references, 3);
    }
    EXPECT_EQ(a.body->references, 2);
    reset_udp(shared);
    EXPECT_EQ(a.body->references, 1);
    EXPECT_TRUE(udp_is_open(a));
    close_udp(a);
    EXPECT_FALSE(udp_is_open(a));
    EXPECT_TRUE(adr_port_is_empty(get_udp_local(a)));
}

TEST(Udp, SendAndReceive) {
    UDP sender, receiver;
    ASSERT_TRUE(open_udp(sender, 0, loopback4, true));
    ASSERT_TRUE(open_udp(receiver, 0, loopback4, true));

    EXPECT_FALSE(send_udp(sender, str("early")));  // no destination yet
    ASSERT_TRUE(set_destination(sender, endpoint(receiver)));
    EXPECT_FALSE(send_udp(sender, str_empty));

    str data;
    adr_port source;
    ASSERT_TRUE(send_udp(sender, str("REGISTER sip:x SIP/2.0\r\n\r\n")));
    wait_receive(receiver, data, source);
    EXPECT_EQ(text_of(data), "REGISTER sip:x SIP/2.0\r\n\r\n");
    EXPECT_TRUE(adr_port_equals(source, endpoint(sender)));
    time_ns stamp = get_udp_receive_time(receiver);
    EXPECT_LT(std::abs(stamp - time_ns_now()), time_ns_from_ms(1000));

    // The next datagram from the same peer keeps the source address as it
    // is: nothing is built for it per datagram.
    const char* source_bytes = str_data(source.ip);
    ASSERT_TRUE(send_udp_part(sender, str("0123456789"), 4));
    wait_receive(receiver, data, source);
    EXPECT_EQ(text_of(data), "0123");
    EXPECT_EQ(str_data(source.ip), source_bytes);

    // A datagram of the largest size arrives whole.
    std::string big(65507, 'b');
    ASSERT_TRUE(send_udp(sender, str(big.data(), int(big.size()))));
    wait_receive(receiver, data, source);
    EXPECT_EQ(str_length(data), 65507);

    // A zero-length datagram reads as no data, with its source.
    {
        sockaddr_in to;
        to_sockaddr_in(endpoint(receiver), to);
        ASSERT_EQ(sendto(udp_socket(sender), "", 0, 0, reinterpret_cast<sockaddr*>(&to), sizeof to),
                  0);
    }
    data = str("stale");
    wait_receive(receiver, data, source);
    EXPECT_TRUE(str_is_empty(data));
    EXPECT_TRUE(adr_port_equals(source, endpoint(sender)));

    // Nothing waiting: empty data.
    receive_udp(receiver, data, source);
    EXPECT_TRUE(str_is_empty(data));
}

TEST(Udp, RefusalNamesThePeer) {
    // The refused port lies on an address of the loopback net that no other
    // test binds, so that no other program takes it meanwhile; the sender
    // holds its own port before. A refusal is an ICMP message, which the
    // kernel may leave unsent when many go out at once: the datagram goes
    // again until one comes.
    UDP sender;
    ASSERT_TRUE(open_udp(sender, 0, loopback4, true));
    const ip_adr unused = parse_ip_adr(str("127.84.0.1"));
    UDP gone;
    ASSERT_TRUE(open_udp(gone, 0, unused, true));
    adr_port target;
    adr_port_init(target, unused, get_udp_port(gone));
    close_udp(gone);

    set_destination(sender, target);
    str data;
    adr_port source;
    bool refused = false;
    for (int attempt = 0; attempt < 10 && !refused; attempt++) {
        ASSERT_TRUE(send_udp(sender, str("OPTIONS")));
        pollfd p{udp_socket(sender), POLLIN, 0};
        if (poll(&p, 1, 1000) <= 0) continue;
        data = str("stale");
        receive_udp(sender, data, source);
        refused = str_is_empty(data);
    }
    EXPECT_TRUE(refused) << text_of(data);
    EXPECT_TRUE(adr_port_equals(source, target)) << text_of(print_adr_port(source));
    // The socket stays usable.
    UDP receiver;
    ASSERT_TRUE(open_udp(receiver, 0, loopback4, true));
    set_destination(sender, endpoint(receiver));
    ASSERT_TRUE(send_udp(sender, str("again")));
    wait_receive(receiver, data, source);
    EXPECT_EQ(text_of(data), "again");
}

TEST(Udp, TypeOfService) {
    struct {
        const char* in;
        int tos;
    } cases[] = {{"ef", 184},  {"CS5", 160}, {"af41", 136}, {"AF11", 40}, {"46", 46},
                 {"255", 224}, {"-3", 0},    {"best", 0},   {"", 0},      {" 8", 8}};
    for (auto& c : cases)
        EXPECT_EQ(tos_from_text(str(c.in)), c.tos) << c.in;

    UDP u;
    ASSERT_TRUE(open_udp(u, 0, loopback4, true));
    set_udp_tos(u, str("cs5"));
    int value = 0;
    socklen_t length = sizeof value;
    getsockopt(udp_socket(u), IPPROTO_IP, IP_TOS, &value, &length);
    EXPECT_EQ(value, 160);
}

TEST(Udp, Ipv6Loopback) {
    const ip_adr loopback6 = parse_ip_adr(str("::1"));
    UDP sender, receiver;
    if (!open_udp(receiver, 0, loopback6, true)) GTEST_SKIP() << "no IPv6 loopback";
    ASSERT_TRUE(open_udp(sender, 0, loopback6, true));
    adr_port to;
    adr_port_init(to, loopback6, get_udp_port(receiver));
    EXPECT_TRUE(adr_port_equals(get_udp_local(receiver), to));
    set_destination(sender, to);
    ASSERT_TRUE(send_udp(sender, str("OPTIONS sip:six SIP/2.0\r\n\r\n")));
    str data;
    adr_port source;
    wait_receive(receiver, data, source);
    EXPECT_EQ(text_of(data), "OPTIONS sip:six SIP/2.0\r\n\r\n");
    EXPECT_EQ(text_of(print_adr_port(source)), "[::1]:" + std::to_string(get_udp_port(sender)));

    // A refusal names the IPv6 peer as well.
    close_udp(receiver);
    ASSERT_TRUE(send_udp(sender, str("again")));
    wait_receive(sender, data, source);
    EXPECT_TRUE(str_is_empty(data));
    EXPECT_TRUE(adr_port_equals(source, to)) << text_of(print_adr_port(source));

    // The type of service marks IPv6 packets too.
    set_udp_tos(sender, str("ef"));
    int value = 0;
    socklen_t length = sizeof value;
    getsockopt(udp_socket(sender), IPPROTO_IPV6, IPV6_TCLASS, &value, &length);
    EXPECT_EQ(value, 184);
}

}  // namespace net_udp
}  // namespace
