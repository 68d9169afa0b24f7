// The ports of the web and LDAP listeners as the provisioning asks for them,
// from the control half and from another thread.
#include "process/control_sockets.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "net/listen_ports.h"
#include "process/main_loop.h"

namespace {

std::string text(const str& s) {
    return std::string(str_data(s), size_t(str_length(s)));
}

void add_listener(const char* address, bool tls, int kind) {
    listen_ports.emplace_back();
    listen_port& l = listen_ports.back();
    l.tls = tls;
    l.kind = kind;
    ASSERT_TRUE(open_tcp_listener(l.listener, 0, false, parse_ip_adr(str(address))));
}

std::string port_of(int index) {
    auto it = listen_ports.begin();
    std::advance(it, index);
    return std::to_string(tcp_listener_port(it->listener));
}

// The listeners and the copy the loop publishes are process-wide: the test
// leaves neither behind.
class control_sockets : public testing::Test {
  protected:
    void TearDown() override {
        listen_ports.clear();
        run_poll_pass(control_poll_owners, control_poll_owner_count, 0);
    }
};

TEST_F(control_sockets, listener_ports_by_family_and_tls) {
    add_listener("127.0.0.1", false, 0);
    add_listener("127.0.0.1", true, 0);
    add_listener("127.0.0.1", false, 3);
    add_listener("::1", false, 0);
    const ip_adr v4 = parse_ip_adr(str("192.0.2.1")), v6 = parse_ip_adr(str("2001:db8::1"));

    EXPECT_EQ(text(get_http_port(false, v4)), port_of(0));
    EXPECT_EQ(text(get_http_port(true, v4)), port_of(1));
    EXPECT_EQ(text(get_ldap_port(false, v4)), port_of(2));
    EXPECT_EQ(text(get_http_port(false, v6)), port_of(3));
    EXPECT_EQ(text(get_http_port(true, v6)), "") << "no HTTPS listener on IPv6";
    EXPECT_EQ(text(get_ldap_port(true, v4)), "");

    // Another thread sees the listeners once the loop has published them.
    EXPECT_EQ(text(get_http_port_unlocked(false, v4)), "");
    run_poll_pass(control_poll_owners, control_poll_owner_count, 0);
    std::string seen;
    std::thread([&] { seen = text(get_http_port_unlocked(true, v4)); }).join();
    EXPECT_EQ(seen, port_of(1));
    listen_ports.clear();
}

}  // namespace
