// Multicast sockets: the sending lists built from the settings, paging sent
// over loopback to a joined group, and receiving sockets that hear their
// group, and their source, only.
#include "media/multicast.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <string>
#include <vector>

#include "net/interfaces.h"
#include "tests/media/port_media_fixture.h"

namespace {
namespace media_multicast {

// The fixture keeps process-wide state from leaking between tests. The address family switches and
// both socket lists are globals, so the switches are saved once the base fixture is set up and put
// back on the way out.
class multicast : public port_media_test {
  protected:
    void SetUp() override {
        port_media_test::SetUp();
        saved4 = use_ipv4;
        saved6 = use_ipv6;
    }
    void TearDown() override {
        use_ipv4 = saved4;
        use_ipv6 = saved6;
        // Closing comes before clearing, because the list entries are the handles through which
        // the sockets are reached.
        for (UDP& u : mcast_sockets4)
            close_udp(u);
        for (UDP& u : mcast_sockets6)
            close_udp(u);
        mcast_sockets4.clear();
        mcast_sockets6.clear();
        port_media_test::TearDown();
    }
    bool saved4 = true, saved6 = true;
};

ip_adr ip(const char* text) {
    return parse_ip_adr(str(text));
}

// Joins the addresses in list order with single spaces, and gives "" for an empty list. One string
// comparison thus checks count, order and duplicates together.
std::string bound_addresses(const std::vector<UDP>& sockets) {
    std::string out;
    for (const UDP& u : sockets) {
        if (!out.empty()) out += " ";
        out += text_of(print_ip_adr(get_udp_local(u).ip, false));
    }
    return out;
}

// Asks the kernel rather than the settings. A failed call leaves -1 for IPv6 and 0 for IPv4, and
// neither equals an expected value, which is 1 or more.
int ttl_of(const UDP& u) {
    int value = -1;
    socklen_t length = sizeof value;
    if (u.body->ipv6) {
        getsockopt(udp_socket(u), IPPROTO_IPV6, IPV6_MULTICAST_HOPS, &value, &length);
    } else {
        unsigned char ttl = 0;
        // The length must shrink with the variable. Left at the size of an int, it would let the
        // kernel write past the single byte.
        length = sizeof ttl;
        getsockopt(udp_socket(u), IPPROTO_IP, IP_MULTICAST_TTL, &ttl, &length);
        value = ttl;
    }
    return value;
}

TEST_F(multicast, sending_sockets_from_the_settings) {
    struct {
        const char* addresses;
        const char* ttl;
        bool ipv4, ipv6;
        const char* bound4;
        const char* bound6;
        int expected_ttl;  // -1: the default (1)
    } cases[] = {
        {"", "", true, true, "0.0.0.0", "::", -1},
        {"", "", true, false, "0.0.0.0", "", -1},
        {"", "", false, true, "", "::", -1},
        {"  ", "0", true, true, "0.0.0.0", "::", -1},
        {"127.0.0.1", "-3", true, true, "127.0.0.1", "", -1},
        {"127.0.0.1 ::1", "5", true, true, "127.0.0.1", "::1", 5},
        {"::1 127.0.0.1 127.0.0.1", "16", true, false, "127.0.0.1 127.0.0.1", "::1", 16},
        {"", "x", true, true, "0.0.0.0", "::", -1},
    };
    for (auto& c : cases) {
        use_ipv4 = c.ipv4;
        use_ipv6 = c.ipv6;
        set_setting("mcast_addresses", c.addresses);
        set_setting("mcast_ttl", c.ttl);
        setup_multicast_ports();
        EXPECT_EQ(bound_addresses(mcast_sockets4), c.bound4) << c.addresses;
        EXPECT_EQ(bound_addresses(mcast_sockets6), c.bound6) << c.addresses;
        for (std::vector<UDP>* list : {&mcast_sockets4, &mcast_sockets6})
            for (UDP& u : *list) {
                EXPECT_TRUE(udp_is_open(u));
                EXPECT_NE(get_udp_port(u), 0);
                EXPECT_EQ(ttl_of(u), c.expected_ttl < 0 ? 1 : c.expected_ttl) << c.addresses;
            }
    }
    // A rebuild closes what the last one opened.
    UDP old = mcast_sockets4.front();
    // The last case left an IPv4 socket in the list, so front() was valid. The copy outlives the
    // list entry and still shows whether its socket was closed.
    set_setting("mcast_addresses", "");
    setup_multicast_ports();
    EXPECT_FALSE(udp_is_open(old));
}

TEST_F(multicast, address_tests) {
    struct {
        const char* address;
        bool is_multicast;
    } cases[] = {
        {"224.0.0.1", true}, {"239.255.255.255", true}, {"223.255.255.255", false},
        {"240.0.0.1", false}, {"127.0.0.1", false},     {"ff02::1", true},
        {"fe80::1", false},   {"::1", false},           {"", false},
    };
    for (auto& c : cases)
        EXPECT_EQ(is_multicast_address(ip(c.address)), c.is_multicast) << c.address;

    adr_port from;
    adr_port_init(from, ip("192.0.2.7"), 4000);
    EXPECT_TRUE(is_configured_sender(str(), from));
    EXPECT_TRUE(is_configured_sender(ip("192.0.2.7"), from));
    EXPECT_FALSE(is_configured_sender(ip("192.0.2.8"), from));
    EXPECT_FALSE(is_configured_sender(ip("::ffff:192.0.2.7"), from));

    UDP u;
    EXPECT_FALSE(open_multicast_receiver(u, 0, ip("127.0.0.1"), str(), str()));
    EXPECT_FALSE(udp_is_open(u));
}

// A receiver joined to a group on loopback; skips when the kernel gives no
// multicast on loopback here.
#define OPEN_RECEIVER(u, group, source)                                                     \
    if (!open_multicast_receiver(u, 0, ip(group), source, ip("127.0.0.1")))                 \
    GTEST_SKIP() << "no multicast on loopback"

TEST_F(multicast, paging_reaches_the_joined_group) {
    UDP receiver;
    OPEN_RECEIVER(receiver, "239.77.1.1", str());
    // The receiver was opened with port 0, so the port the system picked has to be read back
    // before anything can be sent to it.
    int port = get_udp_port(receiver);
    use_ipv4 = true;
    set_setting("mcast_addresses", "127.0.0.1");
    set_setting("mcast_ttl", "");
    setup_multicast_ports();
    ASSERT_EQ(mcast_sockets4.size(), 1u);

    call_port& paging = new_port("paging@multicast");
    adr_port_init(paging.rtp_destination, ip("239.77.1.1"), port);
    send_multicast(paging, str("page 1"));
    adr_port from;
    EXPECT_EQ(receive_one(receiver, 2000, &from), "page 1");
    EXPECT_EQ(text_of(print_ip_adr(from.ip, false)), "127.0.0.1");
    // A duplicate of page 1 would be queued ahead of this page and be read in its place.
    send_multicast(paging, str("page 2"));
    EXPECT_EQ(receive_one(receiver, 2000), "page 2");

    // Unicast to the same port, and another group, never reach it.
    UDP other;
    ASSERT_TRUE(open_udp(other, 0, ip("127.0.0.1"), true));
    adr_port unicast;
    adr_port_init(unicast, ip("127.0.0.1"), port);
    set_destination(other, unicast);
    send_udp(other, str("unicast"));
    // The port stays the same and just the group changes, so silence here shows that the group is
    // checked too.
    adr_port_init(paging.rtp_destination, ip("239.77.1.2"), port);
    send_multicast(paging, str("other group"));
    // One wait covers both datagrams, since either one getting through would be returned instead
    // of "".
    EXPECT_EQ(receive_one(receiver, 100), "");

    // An IPv6 destination takes the IPv6 list, here empty: nothing is sent.
    adr_port_init(paging.rtp_destination, ip("ff15::1"), port);
    send_multicast(paging, str("v6"));
    EXPECT_EQ(receive_one(receiver, 50), "");
}

TEST_F(multicast, source_specific_receiver_hears_its_source_only) {
    UDP receiver;
    OPEN_RECEIVER(receiver, "239.77.2.1", ip("127.0.0.2"));
    adr_port group;
    adr_port_init(group, ip("239.77.2.1"), get_udp_port(receiver));
    struct {
        const char* sender;
        bool heard;
    } cases[] = {
        {"127.0.0.1", false},
        {"127.0.0.2", true},
        {"127.0.0.3", false},
    };
    for (auto& c : cases) {
        UDP sender;
        ASSERT_TRUE(open_udp(sender, 0, ip(c.sender), true));
        set_destination(sender, group);
        // The payload is the sender's own address, so the text received tells who was heard.
        send_udp(sender, str(c.sender));
        // Datagrams arrive in order: a marker from the source behind each
        // one shows whether it was dropped.
        UDP marker;
        ASSERT_TRUE(open_udp(marker, 0, ip("127.0.0.2"), true));
        set_destination(marker, group);
        send_udp(marker, str("marker"));
        std::string first = receive_one(receiver, 2000);
        EXPECT_EQ(first, c.heard ? std::string(c.sender) : std::string("marker")) << c.sender;
        if (c.heard) {
            EXPECT_EQ(receive_one(receiver, 2000), "marker");
        }
    }
}

}  // namespace media_multicast
}  // namespace
