// IP address parsing and printing, endpoints, address classes and address
// lists.
#include "net/ip_address.h"

#include <gtest/gtest.h>
#include <netinet/in.h>

#include <string>

#include "support/hex.h"

namespace {
namespace net_ip_address {

std::string hex(const str& s) {
    static const char* d = "0123456789abcdef";
    std::string out;
    for (int i = 0; i < str_length(s); i++) {
        // Held as unsigned char so that both halves are valid indexes into d: 0xfe gives 15 and
        // 14, where a negative value would read before the table.
        unsigned char c = str_char_at(s, i);
        out += d[c >> 4];
        out += d[c & 15];
    }
    return out;
}

TEST(IpAddress, Parse) {
    // The length of the expected bytes tells the family: 8 hex digits for IPv4, 32 for IPv6.
    // Malformed text still yields an address: 300 is 0x12c and keeps its low byte 2c, and the
    // missing fourth number of "1.2.3" becomes 00.
    struct {
        const char* in;
        const char* bytes;
    } cases[] = {
        {"", "00000000"},
        {"1.2.3", "01020300"},
        {"300.1.1.1", "2c010101"},
        {"1..2.3.4", "01020304"},
        {"pbx.example.com", "00000000"},
        {" 10.0.0.1", "0a000001"},
        {"[::1]", "00000000000000000000000000000001"},
        {"a:b::c", "000a000b00000000000000000000000c"},
        {"1::", "00010000000000000000000000000000"},
        {"::", "00000000000000000000000000000000"},
        {"fe80::1", "fe800000000000000000000000000001"},
        {"1:2:3", "00010000000000000000000000020003"},  // no "::": zeros after the first group
        {"2001:db8:0:0:1:0:0:1", "20010db8000000000001000000000001"},
        {"12345::1", "23450000000000000000000000000001"},  // last four digits of a group
        // A "::" at either end standing for one zero group: the printed form
        // of an address whose only zero group is its first or its last.
        {"::1:2:3:4:5:6:7", "00000001000200030004000500060007"},
        {"2001:db8:1:2:3:4:5::", "20010db8000100020003000400050000"},
    };
    for (auto& c : cases)
        EXPECT_EQ(hex(parse_ip_adr(str(c.in))), c.bytes) << c.in;
    // More than eight groups: more than 16 bytes, printed as the any-address.
    str many = parse_ip_adr(str("1:2:3:4:5:6:7:8:9"));
    // The result is not cut to 16 bytes: nine groups of two bytes need 18. Code that wants an IPv6
    // address has to check the length, as the printer does here by falling back to 0.0.0.0.
    EXPECT_GT(str_length(many), 16);
    EXPECT_EQ(text_of(print_ip_adr(many, true)), "0.0.0.0");
    // Three groups before the "::" and five after it already fill the 16 bytes, so the zeros it
    // stands for make the result too long.
    EXPECT_GT(str_length(parse_ip_adr(str("1:2:3::4:5:6:7:8"))), 16);
}

TEST(IpAddress, Print) {
    struct {
        const char* in;
        bool brackets;
        const char* out;
    } cases[] = {
        {"2001:db8:0:0:1:0:0:1", false, "2001:db8::1:0:0:1"},
        {"1:0:0:2:0:0:0:3", false, "1:0:0:2::3"},
        {"1:0:2:3:4:5:6:7", false, "1::2:3:4:5:6:7"},
        {"1:2:3:4:5:6:7:8", false, "1:2:3:4:5:6:7:8"},
        {"::", false, "::"},
        {"0:0:0:0:0:0:0:1", true, "[::1]"},
        {"192.168.1.5", true, "192.168.1.5"},
    };
    for (auto& c : cases)
        EXPECT_EQ(text_of(print_ip_adr(parse_ip_adr(str(c.in)), c.brackets)), c.out) << c.in;
    // An empty address prints as the IPv4 any-address, even when brackets are asked for.
    EXPECT_EQ(text_of(print_ip_adr(str_empty, true)), "0.0.0.0");

    // Left as constructed, without adr_port_init: an endpoint starts out with no address and port
    // 0.
    adr_port a;
    EXPECT_EQ(text_of(print_adr_port(a)), "0.0.0.0:0");
    adr_port_init(a, parse_ip_adr(str("1.2.3.4")), 5060);
    EXPECT_EQ(text_of(print_adr_port(a)), "1.2.3.4:5060");
    // The number selects the transport name: 1 is udp, 3 is tls. With 0 the name is empty but its
    // colon stays.
    EXPECT_EQ(text_of(print_transport_adr_port(1, a)), "udp:1.2.3.4:5060");
    EXPECT_EQ(text_of(print_transport_adr_port(0, a)), ":1.2.3.4:5060");
    adr_port b;
    adr_port_init(b, parse_ip_adr(str("2001:db8::1")), 5061);
    // An IPv6 address gets brackets here without being asked, since its own colons would otherwise
    // run into the one before the port.
    EXPECT_EQ(text_of(print_adr_port(b)), "[2001:db8::1]:5061");
    adr_port_init(b, parse_ip_adr(str("::1")), 5061);
    EXPECT_EQ(text_of(print_transport_adr_port(3, b)), "tls:[::1]:5061");
}

TEST(IpAddress, Endpoints) {
    // An endpoint counts as empty as soon as either half is missing, so an address with port 0 is
    // as empty as a port without an address.
    adr_port empty, no_port, no_address, full;
    adr_port_init(no_port, parse_ip_adr(str("1.2.3.4")), 0);
    adr_port_init(no_address, str_empty, 5060);
    adr_port_init(full, parse_ip_adr(str("1.2.3.4")), 5060);
    EXPECT_TRUE(adr_port_is_empty(empty));
    EXPECT_TRUE(adr_port_is_empty(no_port));
    EXPECT_TRUE(adr_port_is_empty(no_address));
    EXPECT_FALSE(adr_port_is_empty(full));
    adr_port copy = full;
    EXPECT_TRUE(adr_port_equals(copy, full));
    EXPECT_FALSE(adr_port_equals(no_port, full));
    clear_adr_port(copy);
    EXPECT_TRUE(adr_port_is_empty(copy));

    sockaddr_in a4;
    // Port and address are stored in network byte order, so the checks convert them back before
    // comparing.
    to_sockaddr_in(full, a4);
    EXPECT_EQ(a4.sin_family, AF_INET);
    EXPECT_EQ(ntohs(a4.sin_port), 5060);
    EXPECT_EQ(ntohl(a4.sin_addr.s_addr), 0x01020304u);
    to_sockaddr_in(no_address, a4);
    EXPECT_EQ(a4.sin_addr.s_addr, htonl(INADDR_ANY));
    sockaddr_in6 a6;
    to_sockaddr_in6(full, a6);  // not 16 bytes: the any-address
    EXPECT_EQ(a6.sin6_family, AF_INET6);
    EXPECT_TRUE(IN6_IS_ADDR_UNSPECIFIED(&a6.sin6_addr));
}

TEST(IpAddress, TextsAndClasses) {
    // A character that is no hex digit counts as zero and raises no error: "41" is 4 * 16 + 1 =
    // 65, "Fz" is 15 * 16 + 0 = 240, "g1" is 0 * 16 + 1 = 1.
    EXPECT_EQ(hex_pair_value('4', '1'), 65);
    EXPECT_EQ(hex_pair_value('F', 'z'), 240);
    EXPECT_EQ(hex_pair_value('g', '1'), 1);

    // Stricter than parse_ip_adr: exactly four numbers up to 255 are required, though a leading
    // blank is accepted. The parser would still make an address of "1.2.3".
    struct {
        const char* in;
        bool ok;
    } texts[] = {{"1.2.3.256", false}, {"1.2.3", false},   {"1.2.3.4.5", false},
                 {"0.0.0.0", true},    {" 1.2.3.4", true}, {"1.2.3.a", false}};
    for (auto& c : texts)
        EXPECT_EQ(is_ipv4_text(str(c.in)), c.ok) << c.in;
    // Host names that parse_ip_adr would still read as some address.
    struct {
        const char* in;
        bool ok;
    } addresses[] = {{"192.0.2.7", true},           {"[2001:db8::7]", true},
                     {"2001:db8::7", true},         {"[::ffff:192.0.2.7]", true},
                     {"df7jal23ls0d.invalid", false}, {"1abc.invalid", false},
                     {"[2001:db8::zz]", false},     {"[]", false},
                     {"[1:2:3:4:5:6:7:8:9]", false}, {"", false}};
    // Brackets are optional but must enclose a complete address. The mapped form with a dotted
    // tail passes here although parse_ip_adr does not read it, so a true result does not promise
    // that the parser understands the text.
    for (auto& c : addresses)
        EXPECT_EQ(is_ip_address_text(str(c.in)), c.ok) << c.in;

    struct {
        const char* in;
        bool is_private, global;
    } classes[] = {{"10.1.1.1", true, false},        {"192.168.0.1", true, false},
                   {"172.16.0.1", true, false},      {"172.32.0.1", false, true},
                   {"169.254.1.1", true, true},      {"0.0.0.0", true, false},
                   {"255.255.255.255", true, false}, {"127.0.0.1", false, false},
                   {"127.0.0.2", false, true},       {"8.8.8.8", false, true}};
    for (auto& c : classes) {
        EXPECT_EQ(ip_adr_is_private(parse_ip_adr(str(c.in))), c.is_private) << c.in;
        EXPECT_EQ(ip_adr_is_global(parse_ip_adr(str(c.in))), c.global) << c.in;
    }
    // This check takes the four raw bytes, not a str.
    unsigned char ll[4] = {169, 254, 3, 4};
    EXPECT_TRUE(is_link_local_ipv4(ll));

    // Colons inside brackets belong to the address, so "[::1]" has no port. The two host functions
    // differ in one point: address_host_part trims blanks, get_host_part keeps them, as " host "
    // shows.
    struct {
        const char* in;
        const char* host;
        const char* port;
        const char* get_host;
    } parts[] = {
        {"[2001:db8::1]:5061", "2001:db8::1", "5061", "2001:db8::1"},
        {"host:5060", "host", "5060", "host"},
        {"host", "host", "", "host"},
        {" host ", "host", "", " host "},
        {"1.2.3.4: 80 ", "1.2.3.4", "80", "1.2.3.4"},
        {"[::1]", "::1", "", "::1"},
    };
    for (auto& c : parts) {
        EXPECT_EQ(text_of(address_host_part(str(c.in))), c.host) << c.in;
        EXPECT_EQ(text_of(address_port_part(str(c.in))), c.port) << c.in;
        EXPECT_EQ(text_of(get_port_part(str(c.in))), c.port) << c.in;
        EXPECT_EQ(text_of(get_host_part(str(c.in))), c.get_host) << c.in;
    }
}

TEST(IpAddress, AddressLists) {
    // List entries are separated by white space, and one matching entry is enough. A prefix length
    // limits the comparison to the leading bits: with /16 only 192.168 counts and 77.1 is ignored;
    // with /0 no bits are compared, yet the address must still be IPv4.
    struct {
        const char* address;
        const char* list;
        bool match;
    } cases[] = {
        {"192.168.77.1", "192.168.0.0/16", true},
        {"192.169.0.1", "192.168.0.0/16", false},
        {"8.8.8.8", "0.0.0.0/0", true},
        {"10.0.0.5", "10.0.0.5/40", true},  // length out of range: the address alone
        {"10.0.0.6", "10.0.0.5/40", false},
        {"8.8.8.8", "1.2.3.4/abc", false},  // a length that is no number matches nothing
        {"127.0.0.1", "LOCALHOST", true},
        {"127.0.0.2", "localhost", false},
        {"10.1.1.1", "10.1.1.1", true},
        {"10.1.1.2", "10.1.1.1", false},
        {"10.1.1.1", "", false},
        {"10.1.1.1", " \t1.1.1.1\r\n10.1.1.1 ", true},
        {"::ffff:10.1.1.1", "10.1.0.0/16", true},  // mapped address compared as IPv4
        {"::ffff:7f00:1", "localhost", true},
        {"::ffff:a01:101", "10.1.1.1", true},
        {"c0a8:4d01::", "192.168.0.0/16", false},  // IPv6 never by its first bytes
        {"::", "0.0.0.0/0", false},
        {"2001:db8::1", "2001:db8::1", true},
        {"2001:db8::2", "2001:db8::1", false},
    };
    for (auto& c : cases) {
        str adr = parse_ip_adr(str(c.address));
        // "::ffff:10.1.1.1" is not read by the parser; build the mapped form.
        if (std::string(c.address) == "::ffff:10.1.1.1")
            adr = str_of(std::string("\0\0\0\0\0\0\0\0\0\0\xff\xff\x0a\x01\x01\x01", 16));
        EXPECT_EQ(ip_in_list(adr, str(c.list)), c.match) << c.address << " in " << c.list;
    }
}

}  // namespace net_ip_address
}  // namespace
