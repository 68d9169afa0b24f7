// Local address choice, explicit routing, name servers from resolv.conf,
// neighbour table and small text helpers, with fixture host files.
#include "net/interfaces.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "base/log.h"
#include "net/host_facts.h"
#include "support/hex.h"

namespace {
namespace net_interfaces {
// Checks how the program reads network facts from its host: the local address for a destination,
// name servers and default domain, interface addresses and the neighbour table, along with some
// text helpers. Most tests write a small host file, point the matching host fact path at it and
// compare the result as text, while loopback facts come from the running system. The paths,
// address families, routing list and address cache are process-wide, so the test class saves or
// resets them around each test. A fixture file has to stay alive as long as its path is in use.
ip_adr ip(const char* t) {
    return parse_ip_adr(str(t));
}

// A fixture file that lives as long as the test.
struct fixture_file {
    std::string path;
    explicit fixture_file(const std::string& content) {
        char name[] = "/tmp/korvane_hostfact_XXXXXX";
        int fd = mkstemp(name);
        path = name;
        if (fd >= 0) {
            (void)!write(fd, content.data(), content.size());
            close(fd);
        }
    }
    // Opening with "w" empties the file but keeps its path, so a path already given to
    // set_host_fact_path goes on working and shows the new content.
    void rewrite(const std::string& content) {
        FILE* f = fopen(path.c_str(), "w");
        fwrite(content.data(), 1, content.size(), f);
        fclose(f);
    }
    ~fixture_file() { unlink(path.c_str()); }
};

// The host fact paths, address families, public address and routing list
// are process-wide: each test leaves them as it found them.
class Interfaces : public testing::Test {
  protected:
    void SetUp() override {
        // Runs over every value of the enumeration, so a host file added to it later is saved and
        // restored as well.
        for (int f = 0; f < HOST_FACT_FILES; f++)
            saved_paths[f] = host_fact_path(host_fact_file(f));
        saved_ipv4 = use_ipv4;
        saved_ipv6 = use_ipv6;
    }
    void TearDown() override {
        for (int f = 0; f < HOST_FACT_FILES; f++)
            set_host_fact_path(host_fact_file(f), saved_paths[f].c_str());
        use_ipv4 = saved_ipv4;
        use_ipv6 = saved_ipv6;
        // The public address and the routing list go back to unset, not to saved values. The cache
        // is emptied last because it may hold addresses chosen under the test's list.
        set_public_ip(ip_adr());
        update_ip_routing_list(str_empty);
        reset_ip_adr_cache();
    }
    std::string saved_paths[HOST_FACT_FILES];
    bool saved_ipv4 = false, saved_ipv6 = false;
};

TEST_F(Interfaces, ExplicitRoutingAndCache) {
    // An item is network/mask/local address, and items are separated by a space.
    update_ip_routing_list(
        str("192.168.0.0/255.255.0.0/192.168.1.10 10.9.0.0/255.255.0.0/0.0.0.0"));
    EXPECT_EQ(ip_routing_list_size(), 1);  // an any-address item is skipped
    EXPECT_EQ(text_of(print_ip_adr(get_ip_adr(ip("192.168.7.7")), false)), "192.168.1.10");
    // The second argument is the fallback: it comes back unchanged when no item matches the
    // destination, as in the later calls.
    EXPECT_EQ(text_of(print_ip_adr(get_ip_replacement(ip("192.168.8.8"), ip("1.1.1.1")), false)),
              "192.168.1.10");
    // Not routed: the kernel answers, from loopback for loopback.
    EXPECT_EQ(text_of(print_ip_adr(get_ip_adr(ip("127.0.0.1")), false)), "127.0.0.1");
    // An IPv6 destination never matches an IPv4 entry.
    EXPECT_EQ(text_of(print_ip_adr(get_ip_replacement(ip("c0a8::1"), ip("::2")), false)), "::2");
    EXPECT_EQ(text_of(print_ip_adr(get_ip_replacement(ip_any4, ip("1.1.1.1")), false)), "1.1.1.1");
    EXPECT_EQ(text_of(print_ip_adr(get_ip_replacement(ip("10.0.0.9"), ip("1.1.1.1")), false)),
              "1.1.1.1");
    int cached = ip_adr_cache_size();
    EXPECT_GE(cached, 2);

    // A new routing list empties the cache, so cached answers are looked up again.
    update_ip_routing_list(str("192.168.0.0/255.255.0.0/192.168.1.20"));
    EXPECT_EQ(ip_adr_cache_size(), 0);
    EXPECT_EQ(text_of(print_ip_adr(get_ip_adr(ip("192.168.7.7")), false)), "192.168.1.20");
    reset_ip_adr_cache();
    EXPECT_EQ(ip_adr_cache_size(), 0);

    // "public" is skipped until the public address is known.
    update_ip_routing_list(str("0.0.0.0/0.0.0.0/PUBLIC"));
    EXPECT_EQ(ip_routing_list_size(), 0);
    set_public_ip(ip("203.0.113.5"));
    EXPECT_EQ(ip_routing_list_size(), 1);
    EXPECT_EQ(text_of(print_ip_adr(get_ip_adr(ip("8.8.8.8")), false)), "203.0.113.5");
    update_ip_routing_list(str_empty);
    EXPECT_EQ(ip_routing_list_size(), 0);
}

TEST_F(Interfaces, NameServers) {
    // Holds a name server given by name, which is skipped, a repeated one, which is listed once,
    // and one set off by a tab, which is accepted. Two servers remain, in file order.
    fixture_file resolv(
        "# comment\nnameserver 10.0.0.53\nnameserver ns.example.com\nnameserver 10.0.0.53\n"
        "nameserver\t2001:db8::35\nsearch first.example\nsearch corp.example other.example\n");
    set_host_fact_path(HOST_RESOLV_CONF, resolv.path.c_str());
    auto servers = get_dns_servers();
    ASSERT_EQ(servers.size(), 2u);
    EXPECT_EQ(text_of(print_ip_adr(servers.front(), false)), "10.0.0.53");
    EXPECT_EQ(text_of(print_ip_adr(servers.back(), false)), "2001:db8::35");
    // The last search line counts, and of its domains the first.
    EXPECT_EQ(text_of(get_default_domain()), "corp.example");

    // Changes are seen at the next request.
    resolv.rewrite("nameserver 127.0.0.1\n");
    servers = get_dns_servers();
    ASSERT_EQ(servers.size(), 1u);
    EXPECT_EQ(text_of(print_ip_adr(servers.front(), false)), "127.0.0.1");
    // The rewritten file has no search line, so the earlier domain must not linger.
    EXPECT_EQ(text_of(get_default_domain()), "");

    // No name server at all: the link-local multicast resolvers.
    resolv.rewrite("search x.example\n");
    fixture_file dev("Inter-|   Receive\n face |bytes\n");
    set_host_fact_path(HOST_NET_DEV, dev.path.c_str());
    // Both families are switched on because one multicast address of each is expected, IPv6 first.
    use_ipv4 = use_ipv6 = true;
    init_ip();
    servers = get_dns_servers();
    ASSERT_EQ(servers.size(), 2u);
    EXPECT_EQ(text_of(print_ip_adr(servers.front(), false)), "ff02::1:3");
    EXPECT_EQ(text_of(print_ip_adr(servers.back(), false)), "224.0.0.252");
    use_ipv4 = use_ipv6 = false;
    set_host_fact_path(HOST_RESOLV_CONF, "/nonexistent/resolv.conf");
}

TEST_F(Interfaces, HostInterfacesAndNeighbours) {
    // The file lists one interface that exists and one that does not. Being listed is not enough:
    // an interface without an address on the system is left out of the result.
    fixture_file dev(
        "Inter-|   Receive                            |  Transmit\n"
        " face |bytes    packets errs drop fifo frame compressed multicast|bytes\n"
        "    lo: 1000 10 0 0 0 0 0 0 1000 10 0 0 0 0 0 0\n"
        "nosuch0: 1 1 0 0 0 0 0 0 1 1 0 0 0 0 0 0\n");
    set_host_fact_path(HOST_NET_DEV, dev.path.c_str());
    auto addresses = get_system_ip_addresses();
    ASSERT_EQ(addresses.count(str("lo")), 1u);
    EXPECT_EQ(text_of(addresses[str("lo")]), "127.0.0.1");
    EXPECT_EQ(addresses.count(str("nosuch0")), 0u);
    EXPECT_EQ(text_of(interface_ipv4_text(str("lo"), true)), "127.0.0.1");
    EXPECT_EQ(text_of(interface_ipv4_text(str("nosuch0"), true)), "");
    EXPECT_GT(interface_index(str("lo")), 0);
    // Index 0 stands for no such interface; real ones are above 0.
    EXPECT_EQ(interface_index(str("nosuch0")), 0);

    fixture_file arp(
        "IP address       HW type     Flags       HW address            Mask     Device\n"
        "192.168.1.1      0x1         0x2         00:1a:2b:3c:4d:5e     *        eth0\n"
        "192.168.1.2      0x1         0x0         incomplete            *        eth0\n"
        "192.168.1.2      0x1         0x2         aa:bb:cc:dd:ee:ff     *        eth0\n");
    set_host_fact_path(HOST_ARP, arp.path.c_str());
    EXPECT_EQ(text_of(mac_from_arp(ip("192.168.1.1"))), "001A2B3C4D5E");
    EXPECT_EQ(text_of(mac_from_arp(ip("192.168.1.2"))), "AABBCCDDEEFF");
    EXPECT_EQ(text_of(mac_from_arp(ip("192.168.1.3"))), "");
}

TEST_F(Interfaces, TextHelpers) {
    // The tag is found whatever its case and attributes, and the content comes back in lower case.
    EXPECT_EQ(
        text_of(extract_xml_element(str("<HTML><Title lang=x>My Page</TITLE></html>"), str("title"))),
        "my page");
    EXPECT_EQ(text_of(extract_xml_element(str("<html></html>"), str("title"))), "");
    // An empty list accepts any word, so it means no restriction.
    EXPECT_TRUE(in_word_list(str("anything"), str_empty));
    EXPECT_TRUE(in_word_list(str("b"), str("a  b c")));
    EXPECT_FALSE(in_word_list(str("B"), str("a b c")));
    EXPECT_EQ(text_of(utf8_encode_char(0x41)), "A");
    EXPECT_EQ(text_of(utf8_encode_char(0xE9)), "\xc3\xa9");
    // 0x120AC cut to 16 bits is 0x20AC, which takes three bytes in UTF-8.
    EXPECT_EQ(text_of(utf8_encode_char(0x120AC)), "\xe2\x82\xac");  // low 16 bits only
}

}  // namespace net_interfaces
}  // namespace
