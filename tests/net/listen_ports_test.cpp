// Listening ports kept in step with their settings, SNMP and TFTP sockets,
// and the system's web address as seen from a peer.
#include "net/listen_ports.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "base/format.h"
#include "net/interfaces.h"
#include "support/free_ports.h"
#include "support/hex.h"
#include "support/log_capture.h"

namespace {
namespace net_listen_ports {

// Shared by the tests of this file and never emptied between them, so a test has to set or blank
// each port it depends on; a leftover value would open an extra listener.
std::map<std::string, std::string> settings;
// Looking up an unknown name inserts an empty text, so a setting that was never made reads as
// blank.
str fake_setting(const char* name) {
    return str(settings[name].c_str());
}

int free_port() {
    return free_loopback_port();
}

TEST(ListenPorts, ExpandAndParse) {
    // The family flags decide what a bare port expands to: "80" gives one entry for each enabled
    // family, hence two here and a single one after use_ipv6 is switched off.
    use_ipv4 = use_ipv6 = true;
    std::list<str> out;
    // Blanks and line ends both separate items. The results use a slash before the port and drop
    // the brackets, so the colons of an IPv6 address cannot be confused with a port separator.
    expand_listen_addresses(str("80 192.168.1.5:8080\n[2001:db8::5]:443"), out);
    std::string joined;
    for (const str& s : out)
        joined += text_of(s) + ",";
    EXPECT_EQ(joined, "0.0.0.0/80,[::]/80,192.168.1.5/8080,2001:db8::5/443,");
    use_ipv6 = false;
    out.clear();
    expand_listen_addresses(str("80"), out);
    EXPECT_EQ(out.size(), 1u);

    // A port of 0 or above 65535 is replaced by the default, which depends on the tls flag: 0
    // without TLS becomes 80, 70000 with TLS becomes 443.
    struct {
        const char* item;
        bool tls;
        const char* printed;
    } cases[] = {{"0.0.0.0/8080", false, "0.0.0.0:8080"},
                 {"192.168.1.5/0", false, "192.168.1.5:80"},
                 {"192.168.1.5/70000", true, "192.168.1.5:443"},
                 {"2001:db8::5/5061", true, "[2001:db8::5]:5061"}};
    for (auto& c : cases)
        EXPECT_EQ(text_of(print_adr_port(parse_listen_item(str(c.item), c.tls))), c.printed);
}

TEST(ListenPorts, ListenersFollowTheSettings) {
    use_ipv4 = true;
    use_ipv6 = false;
    read_listen_setting = fake_setting;
    int web = free_port(), web2 = free_port(), secure = free_port(), ldap = free_port();
    // Naming the address keeps each setting to one loopback listener, which the counts below rely
    // on.
    settings["ip_http_port"] = "127.0.0.1:" + std::to_string(web);
    settings["ip_https_port"] = "127.0.0.1:" + std::to_string(secure);
    settings["ip_ldap_port"] = "127.0.0.1:" + std::to_string(ldap);
    settings["ip_ldaps_port"] = "";
    http_set_port();
    // Three settings hold a port; the blank ip_ldaps_port opens nothing.
    ASSERT_EQ(listen_ports.size(), 3u);
    int https_socket = -1;
    // HTTPS is the only TLS listener here, so the flag is enough to find it. Its socket is
    // remembered to check later that changing other ports did not reopen it.
    for (auto& p : listen_ports)
        if (p.tls) https_socket = tcp_listener_socket(p.listener);
    EXPECT_EQ(text_of(http_identity(parse_ip_adr(str("127.0.0.1")), false)),
              "127.0.0.1:" + std::to_string(web));

    // A new web port replaces the old one; the others stay untouched.
    settings["ip_http_port"] = "127.0.0.1:" + std::to_string(web2);
    settings["ip_ldap_port"] = "";
    http_set_port();
    ASSERT_EQ(listen_ports.size(), 2u);
    // With LDAP gone, the one listener without TLS must be the web port, now at its new number.
    for (auto& p : listen_ports) {
        if (p.tls)
            EXPECT_EQ(tcp_listener_socket(p.listener), https_socket);
        else
            EXPECT_EQ(tcp_listener_port(p.listener), web2);
    }
    // At the default port the address stands alone.
    for (auto& p : listen_ports)
        if (p.tls) p.listener.body->port = 443;
    // Only the stored port number was changed to 443; nothing was bound there, which would
    // normally need special rights.
    EXPECT_EQ(text_of(http_identity(parse_ip_adr(str("127.0.0.1")), true)), "127.0.0.1");

    // A port that cannot be opened is dropped and tried again later.
    tcp_listener taken;
    // Port 0 lets the system choose. The listener stays open during the next http_set_port, so the
    // LDAPS setting names a port that is already in use.
    ASSERT_TRUE(open_tcp_listener(taken, 0, false, parse_ip_adr(str("127.0.0.1"))));
    settings["ip_ldaps_port"] = "127.0.0.1:" + std::to_string(tcp_listener_port(taken));
    http_set_port();
    // Web and HTTPS remain; the failed LDAPS port leaves no entry behind.
    EXPECT_EQ(listen_ports.size(), 2u);
    settings["ip_http_port"] = settings["ip_https_port"] = settings["ip_ldaps_port"] = "";
    http_set_port();
    EXPECT_TRUE(listen_ports.empty());
}

// The check runs every 120 seconds: a missing port is said once, and again
// only after it was set and then taken away.
TEST(ListenPorts, MissingPortsSaidOnce) {
    use_ipv4 = true;
    use_ipv6 = false;
    read_listen_setting = fake_setting;
    // These log switches are global, so they are turned off again at the end of the test.
    logging_active = true;
    set_log_level(LOG_GENERAL, str("5"));
    set_log_max_entries(-1);
    // Counts only lines equal to the whole text; a line that merely contains it is not counted.
    auto said = [](const std::string& text) {
        int n = 0;
        for (const std::string& line : captured_log_lines())
            if (line == text) n++;
        return n;
    };
    const std::string no_web = "Web access(HTTP/HTTPS) to the PBX is not available";
    const std::string no_ldap = "LDAP to the PBX is not available";
    settings["ip_ldaps_port"] = settings["ip_https_port"] = "";
    // The second round opens both ports again before removing them, which must make each message
    // due once more.
    for (int round = 0; round < 2; round++) {
        settings["ip_http_port"] = "127.0.0.1:" + std::to_string(free_port());
        settings["ip_ldap_port"] = "127.0.0.1:" + std::to_string(free_port());
        http_set_port();
        // Restarted after the ports were opened, so that only lines from the checks without ports
        // are counted.
        restart_log_capture();
        settings["ip_http_port"] = settings["ip_ldap_port"] = "";
        // Three checks in a row must give one line; without a memory of what was said there would
        // be three.
        for (int i = 0; i < 3; i++)
            http_set_port();
        EXPECT_EQ(said(no_web), 1) << round;
        EXPECT_EQ(said(no_ldap), 1) << round;
    }
    restart_log_capture();
    set_log_max_entries(0);
    set_log_level(LOG_GENERAL, str("0"));
    logging_active = false;
    EXPECT_TRUE(listen_ports.empty());
}

TEST(ListenPorts, UdpServices) {
    use_ipv4 = true;
    read_listen_setting = fake_setting;
    // Opened on port 0 to learn a free number, then closed so that the SNMP socket can take that
    // port.
    UDP probe;
    open_udp(probe, 0, parse_ip_adr(str("127.0.0.1")), false);
    int port = get_udp_port(probe);
    close_udp(probe);
    settings["ip_snmp_port"] = "127.0.0.1:" + std::to_string(port);
    settings["ip_tftp_port"] = "";
    snmp_set_port();
    tftp_set_port();
    ASSERT_EQ(snmp_sockets.size(), 1u);
    EXPECT_EQ(get_udp_port(snmp_sockets.front()), port);
    EXPECT_TRUE(tftp_sockets.empty());
    int socket = udp_socket(snmp_sockets.front());
    snmp_set_port();  // unchanged text: nothing happens
    EXPECT_EQ(udp_socket(snmp_sockets.front()), socket);
}

TEST(ListenPorts, BothFamiliesOnLoopback) {
    use_ipv4 = use_ipv6 = true;
    read_listen_setting = fake_setting;
    int web = free_port();
    tcp_listener probe;
    // Tries the same port on ::1 that the test uses later, so a machine without IPv6 loopback
    // skips the test and does not fail it.
    if (!open_tcp_listener(probe, web, false, parse_ip_adr(str("::1"))))
        GTEST_SKIP() << "no IPv6 loopback";
    // Gives the port back; http_set_port could not open it while the probe held it.
    probe = tcp_listener();
    std::string port = std::to_string(web);
    settings["ip_http_port"] = "127.0.0.1:" + port + " [::1]:" + port;
    settings["ip_https_port"] = settings["ip_ldap_port"] = settings["ip_ldaps_port"] = "";
    http_set_port();
    // The listeners keep the order of the setting, so back() is the IPv6 one.
    ASSERT_EQ(listen_ports.size(), 2u);
    EXPECT_EQ(text_of(print_ip_adr(tcp_listener_address(listen_ports.back().listener), true)),
              "[::1]");
    EXPECT_EQ(text_of(http_identity(parse_ip_adr(str("::1")), false)), "[::1]:" + port);
    EXPECT_EQ(text_of(http_identity(parse_ip_adr(str("127.0.0.1")), false)), "127.0.0.1:" + port);
    // An unchanged setting leaves both listeners as they are.
    int socket6 = tcp_listener_socket(listen_ports.back().listener);
    http_set_port();
    ASSERT_EQ(listen_ports.size(), 2u);
    EXPECT_EQ(tcp_listener_socket(listen_ports.back().listener), socket6);
    settings["ip_http_port"] = "";
    http_set_port();
    EXPECT_TRUE(listen_ports.empty());
    use_ipv6 = false;
}

}  // namespace net_listen_ports
}  // namespace
