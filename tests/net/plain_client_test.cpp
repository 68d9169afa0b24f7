// The plain TCP client on loopback: order of data, connecting without DNS,
// names through the internal link, lost connections starting over.
#include "net/plain_client.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <string>
#include <vector>

#include "base/format.h"
#include "net/web_client.h"
#include "support/hex.h"

namespace {
namespace net_plain_client {

std::vector<std::vector<std::string>> dns_requests;
void fake_dns(const str& name, const str& reference, const str& type) {
    dns_requests.push_back({text_of(name), text_of(reference), text_of(type)});
}

// Long enough for a loaded machine; the waits end as soon as the event comes.
const int patience_ms = 10000;

// One pass of the control main loop's duties for the plain client.
void loop_pass(int ms) {
    std::vector<pollfd> entries;
    plain_client_prepare(entries);
    if (poll(entries.data(), nfds_t(entries.size()), ms) > 0)
        plain_client_handle(entries.data(), entries.size());
}

// Runs the loop until the condition holds; false when it never did.
template <class F>
bool run_until(F condition) {
    time_ns deadline = time_ns_now() + time_ns_from_ms(patience_ms);
    while (!condition()) {
        if (time_ns_now() >= deadline) return false;
        loop_pass(10);
    }
    return true;
}

int state_of(const str& key) {
    auto it = plain_connections.find(key);
    return it == plain_connections.end() ? -1 : it->second.state;
}

// Accepts the client's connection on the listener once it arrives.
bool accept_client(tcp_handle& server, tcp_listener& l) {
    pollfd p{tcp_listener_socket(l), POLLIN, 0};
    if (!run_until([&] { return poll(&p, 1, 0) == 1; })) return false;
    tcp_accept(server, l);
    return tcp_is_open(server);
}

// What the server receives while the loop runs, until the expected length
// arrived or the client closed.
std::string receive(tcp_handle& h, size_t expected) {
    std::string got;
    bool closed = false;
    pollfd p{tcp_descriptor(h), POLLIN, 0};
    run_until([&] {
        while (!closed && got.size() < expected && poll(&p, 1, 0) == 1)
            got += text_of(tcp_receive(h, closed));
        return closed || got.size() >= expected;
    });
    return got;
}

// The connections and the link's DNS hook are process-wide: each test
// leaves neither behind.
class PlainClient : public testing::Test {
  protected:
    void SetUp() override { dns_requests.clear(); }
    void TearDown() override {
        post_dns_request = nullptr;
        for (auto& [key, c] : plain_connections)
            tcp_release(c.connection);
        plain_connections.clear();
    }
};

TEST_F(PlainClient, SendsInOrderAndStartsOverWhenLost) {
    tcp_listener l;
    ASSERT_TRUE(open_tcp_listener(l, 0, false, parse_ip_adr(str("127.0.0.1"))));
    int port = tcp_listener_port(l);
    send_plain(0, str("127.0.0.1"), port, str("first line\r\n"));
    send_plain(0, str("127.0.0.1"), port, str("second line\r\n"));
    str key = str_format("127.0.0.1:%d", port);
    ASSERT_EQ(plain_connections.count(key), 1u);
    EXPECT_EQ(plain_connections[key].state, 2);  // an address text: no DNS request
    EXPECT_TRUE(run_until([&] { return state_of(key) == 3; }));
    tcp_handle server;
    ASSERT_TRUE(accept_client(server, l));
    send_plain(0, str("127.0.0.1"), port, str("third line\r\n"));
    std::string all = "first line\r\nsecond line\r\nthird line\r\n";
    EXPECT_EQ(receive(server, all.size()), all);

    // The receiver goes away: the record is disposed of, new data starts over.
    tcp_release(server);
    EXPECT_TRUE(run_until([&] { return plain_connections.count(key) == 0; }));
    send_plain(0, str("127.0.0.1"), port, str("fourth line\r\n"));
    ASSERT_TRUE(accept_client(server, l));
    EXPECT_EQ(receive(server, 13), "fourth line\r\n");
    tcp_release(server);
    EXPECT_TRUE(run_until([&] { return plain_connections.count(key) == 0; }));
}

TEST_F(PlainClient, RefusedConnectionIsLost) {
    // A port nobody listens on: the connect fails after it was started.
    int port;
    {
        tcp_listener probe;
        ASSERT_TRUE(open_tcp_listener(probe, 0, false, parse_ip_adr(str("127.0.0.1"))));
        port = tcp_listener_port(probe);
    }
    str key = str_format("127.0.0.1:%d", port);
    send_plain(0, str("127.0.0.1"), port, str("refused\r\n"));
    send_plain(0, str("127.0.0.1"), port, str("queued while connecting\r\n"));
    // Lost and disposed of.
    EXPECT_TRUE(run_until([&] { return plain_connections.count(key) == 0; }));
    // The next data starts a new connection, which a listener now takes.
    tcp_listener l;
    ASSERT_TRUE(open_tcp_listener(l, port, false, parse_ip_adr(str("127.0.0.1"))));
    send_plain(0, str("127.0.0.1"), port, str("taken\r\n"));
    tcp_handle server;
    ASSERT_TRUE(accept_client(server, l));
    EXPECT_EQ(receive(server, 7), "taken\r\n");
    tcp_release(server);
    EXPECT_TRUE(run_until([&] { return plain_connections.count(key) == 0; }));
}

TEST_F(PlainClient, NamesThroughTheLink) {
    post_dns_request = fake_dns;
    tcp_listener l;
    ASSERT_TRUE(open_tcp_listener(l, 0, false, parse_ip_adr(str("127.0.0.1"))));
    int port = tcp_listener_port(l);
    send_plain(3, str("cdr.example.test"), port, str("record\r\n"));
    str key = str_format("cdr.example.test:%d", port);
    ASSERT_EQ(dns_requests.size(), 1u);
    EXPECT_EQ(dns_requests[0],
              (std::vector<std::string>{"cdr.example.test", "pc " + text_of(key), "a"}));
    plain_connection& c = plain_connections[key];
    plain_on_dns_response(c, str("a"), str("cdr.example.test"), str_empty);
    ASSERT_EQ(dns_requests.size(), 2u);
    EXPECT_EQ(dns_requests[1][2], "aaaa");
    plain_on_dns_response(c, str("aaaa"), str("cdr.example.test"), str("127.0.0.1"));
    EXPECT_EQ(c.state, 2);
    plain_on_dns_response(c, str("a"), str("cdr.example.test"),
                          str("10.9.9.9"));  // late answer: ignored
    EXPECT_EQ(text_of(print_adr_port(c.destination)), text_of(str_format("127.0.0.1:%d", port)));
    tcp_handle server;
    ASSERT_TRUE(accept_client(server, l));
    EXPECT_EQ(receive(server, 8), "record\r\n");
    tcp_release(server);
    EXPECT_TRUE(run_until([&] { return plain_connections.count(key) == 0; }));

    send_plain(0, str("nowhere.test"), 9, str("lost\r\n"));
    str nowhere("nowhere.test:9");
    plain_on_dns_response(plain_connections[nowhere], str("a"), str("nowhere.test"), str_empty);
    plain_on_dns_response(plain_connections[nowhere], str("aaaa"), str("nowhere.test"), str_empty);
    EXPECT_EQ(plain_connections[nowhere].state, 4);
    EXPECT_TRUE(run_until([&] { return plain_connections.count(nowhere) == 0; }));
    send_plain(0, str_empty, 9, str("x"));
    EXPECT_EQ(plain_connections.count(str(":9")), 0u);
}

}  // namespace net_plain_client
}  // namespace
