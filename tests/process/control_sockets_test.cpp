// The ports of the web and LDAP listeners as the provisioning asks for them,
// from the control half and from another thread; the listeners under a burst
// of connections and under a flood of idle ones.
#include "process/control_sockets.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/timer.h"
#include "net/listen_ports.h"
#include "process/main_loop.h"
#include "store/settings_catalogue.h"
#include "store/settings_registry.h"
#include "support/hex.h"
#include "web/server/http_connection.h"

namespace {
namespace process_control_sockets {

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
    // The setting http_threads as the loaded registry has it, put back after.
    void SetUp() override {
        saved_name = registry.names[limit_slot];
        saved_limit = registry.values[limit_slot];
        registry.names[limit_slot] = str("http_threads");
    }
    void TearDown() override {
        registry.names[limit_slot] = saved_name;
        registry.values[limit_slot] = saved_limit;
        while (!connection_table.empty())
            delete_connection(connection_table.begin()->first);
        for (int c : clients)
            close(c);
        listen_ports.clear();
        run_poll_pass(control_poll_owners, control_poll_owner_count, 0);
    }
    const int limit_slot = [] {
        int slot = 0;
        while (slot < setting_slots - 1 &&
               strcmp(setting_catalogue[slot].name, "http_threads") != 0)
            slot++;
        return slot;
    }();
    str saved_name, saved_limit;
    std::vector<int> clients;
};

// A client connection from the source address to the listener's port, the
// connect started without waiting; -1 when the source cannot be bound.
int connect_from(const char* source, const listen_port& l) {
    sockaddr_storage from = {}, to = {};
    socklen_t length;
    bool v6 = str_length(tcp_listener_address(l.listener)) == 16;
    if (v6) {
        auto& f = reinterpret_cast<sockaddr_in6&>(from);
        auto& t = reinterpret_cast<sockaddr_in6&>(to);
        f.sin6_family = t.sin6_family = AF_INET6;
        inet_pton(AF_INET6, source, &f.sin6_addr);
        t.sin6_addr = in6addr_loopback;
        t.sin6_port = htons(uint16_t(tcp_listener_port(l.listener)));
        length = sizeof(sockaddr_in6);
    } else {
        auto& f = reinterpret_cast<sockaddr_in&>(from);
        auto& t = reinterpret_cast<sockaddr_in&>(to);
        f.sin_family = t.sin_family = AF_INET;
        inet_pton(AF_INET, source, &f.sin_addr);
        t.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        t.sin_port = htons(uint16_t(tcp_listener_port(l.listener)));
        length = sizeof(sockaddr_in);
    }
    int s = socket(from.ss_family, SOCK_STREAM, 0);
    if (s < 0) return -1;
    fcntl(s, F_SETFL, O_NONBLOCK);
    if (bind(s, reinterpret_cast<sockaddr*>(&from), length) != 0) {
        close(s);
        return -1;
    }
    connect(s, reinterpret_cast<sockaddr*>(&to), length);
    return s;
}

int local_port(int s) {
    sockaddr_storage a = {};
    socklen_t length = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &length);
    return ntohs(a.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6&>(a).sin6_port
                                         : reinterpret_cast<sockaddr_in&>(a).sin_port);
}

// The server closed the client's connection (end of data or a reset).
bool closed_by_server(int s) {
    pollfd p{s, POLLIN, 0};
    if (poll(&p, 1, 0) != 1) return false;
    char byte;
    return read(s, &byte, 1) <= 0;
}

// The client ports of the connections the web server holds.
std::set<int> held_ports() {
    std::set<int> ports;
    for (auto& [id, c] : connection_table)
        ports.insert(tcp_peer(c.tcp).port);
    return ports;
}

// Runs the control main loop until every client of held is held by the web
// server and every client of refused was closed; false when that did not
// happen within twenty seconds.
bool serve_until(const std::vector<int>& held, const std::vector<int>& refused) {
    time_ns deadline = time_ns_now() + time_ns_from_ms(20000);
    std::set<int> closed;
    for (;;) {
        for (int s : refused)
            if (!closed.count(s) && closed_by_server(s)) closed.insert(s);
        std::set<int> ports = held_ports();
        bool all_held = true;
        for (int s : held)
            all_held = all_held && ports.count(local_port(s)) > 0;
        if (all_held && closed.size() == refused.size()) return true;
        if (time_ns_now() >= deadline) return false;
        run_poll_pass(control_poll_owners, control_poll_owner_count, 10);
    }
}

// Several hundred connections at once, from a few addresses (phones after a
// power cut): every one waits in the queue and is taken and held.
TEST_F(control_sockets, a_burst_of_connections_is_accepted_whole) {
    registry.values[limit_slot] = str("500");
    add_listener("127.0.0.1", false, 0);
    std::vector<int> burst;
    for (int i = 0; i < 300; i++) {
        std::string source = "127.0.0." + std::to_string(2 + i % 6);
        int s = connect_from(source.c_str(), listen_ports.back());
        ASSERT_GE(s, 0);
        clients.push_back(s);
        burst.push_back(s);
    }
    // Each client sees its connection established while it waits in the
    // queue, and one readiness of the listener takes them all.
    for (int s : burst) {
        pollfd p{s, POLLOUT, 0};
        ASSERT_EQ(poll(&p, 1, 5000), 1) << "a connection of the burst was not queued";
    }
    run_poll_pass(control_poll_owners, control_poll_owner_count, 1000);
    EXPECT_EQ(connection_table.size(), burst.size());
    ASSERT_TRUE(serve_until(burst, {})) << connection_table.size() << " held";
    for (int s : burst)
        EXPECT_FALSE(closed_by_server(s));
}

// Idle connections from one address fill neither its listener nor the
// others: beyond a quarter of http_threads that address is refused, while
// other addresses, the other family of the web port and the LDAP port are
// served; a listener full with http_threads connections refuses more while
// the other listeners still accept.
TEST_F(control_sockets, floods_are_held_per_source_and_per_port) {
    registry.values[limit_slot] = str("40");  // ten per source
    add_listener("127.0.0.1", false, 0);
    add_listener("127.0.0.1", false, 3);
    const listen_port& web = listen_ports.front();
    const listen_port& ldap = listen_ports.back();
    auto open = [&](const char* source, const listen_port& l) {
        int s = connect_from(source, l);
        EXPECT_GE(s, 0) << source;
        clients.push_back(s);
        return s;
    };
    std::vector<int> held, refused;
    for (int i = 0; i < 30; i++)
        (i < 10 ? held : refused).push_back(open("127.0.0.2", web));
    ASSERT_TRUE(serve_until(held, refused));
    // While the flood lasts, another address reaches both listeners.
    held.push_back(open("127.0.0.3", web));
    held.push_back(open("127.0.0.3", ldap));
    ASSERT_TRUE(serve_until(held, refused));
    // Other addresses fill the web listener to its limit; one more is
    // refused there while the LDAP listener takes it.
    for (const char* source : {"127.0.0.4", "127.0.0.5"})
        for (int i = 0; i < 10; i++)
            held.push_back(open(source, web));
    for (int i = 0; i < 9; i++)
        held.push_back(open("127.0.0.6", web));
    ASSERT_TRUE(serve_until(held, refused));
    refused.push_back(open("127.0.0.7", web));
    held.push_back(open("127.0.0.7", ldap));
    ASSERT_TRUE(serve_until(held, refused));
    EXPECT_EQ(tcp_listener_connections(web.listener), 40);
    // The web port's other family has listeners of its own.
    add_listener("::1", false, 0);
    int six = connect_from("::1", listen_ports.back());
    if (six >= 0) {
        clients.push_back(six);
        held.push_back(six);
        ASSERT_TRUE(serve_until(held, refused));
    }
    for (int s : held)
        EXPECT_FALSE(closed_by_server(s));
    EXPECT_GT(int(connection_table.size()), 40);
}

TEST_F(control_sockets, listener_ports_by_family_and_tls) {
    add_listener("127.0.0.1", false, 0);
    add_listener("127.0.0.1", true, 0);
    add_listener("127.0.0.1", false, 3);
    add_listener("::1", false, 0);
    const ip_adr v4 = parse_ip_adr(str("192.0.2.1")), v6 = parse_ip_adr(str("2001:db8::1"));

    EXPECT_EQ(text_of(get_http_port(false, v4)), port_of(0));
    EXPECT_EQ(text_of(get_http_port(true, v4)), port_of(1));
    EXPECT_EQ(text_of(get_ldap_port(false, v4)), port_of(2));
    EXPECT_EQ(text_of(get_http_port(false, v6)), port_of(3));
    EXPECT_EQ(text_of(get_http_port(true, v6)), "") << "no HTTPS listener on IPv6";
    EXPECT_EQ(text_of(get_ldap_port(true, v4)), "");

    // Another thread sees the listeners once the loop has published them.
    EXPECT_EQ(text_of(get_http_port_unlocked(false, v4)), "");
    run_poll_pass(control_poll_owners, control_poll_owner_count, 0);
    std::string seen;
    std::thread([&] { seen = text_of(get_http_port_unlocked(true, v4)); }).join();
    EXPECT_EQ(seen, port_of(1));
    listen_ports.clear();
}

}  // namespace process_control_sockets
}  // namespace
