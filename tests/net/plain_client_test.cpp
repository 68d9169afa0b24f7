// The plain TCP client on loopback: order of data, connecting without DNS,
// names through the internal link, lost connections starting over.
#include "net/plain_client.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <string>
#include <vector>

#include "base/format.h"
#include "net/web_client.h"

namespace {

std::string text(const str& s) {
    return std::string(str_data(s), size_t(str_length(s)));
}

std::vector<std::vector<std::string>> dns_requests;
void fake_dns(const str& name, const str& reference, const str& type) {
    dns_requests.push_back({text(name), text(reference), text(type)});
}

void run_loop(int ms) {
    time_ns deadline = time_ns_now() + time_ns_from_ms(ms);
    while (time_ns_now() < deadline) {
        std::vector<pollfd> entries;
        plain_client_prepare(entries);
        if (poll(entries.data(), nfds_t(entries.size()), 10) > 0)
            plain_client_handle(entries.data(), entries.size());
    }
}

std::string drain(tcp_handle& h) {
    std::string got;
    pollfd p{tcp_descriptor(h), POLLIN, 0};
    while (poll(&p, 1, 200) == 1) {
        bool closed;
        str piece = tcp_receive(h, closed);
        got += text(piece);
        if (closed) break;
    }
    return got;
}

TEST(PlainClient, SendsInOrderAndStartsOverWhenLost) {
    tcp_listener l;
    ASSERT_TRUE(open_tcp_listener(l, 0, false, parse_ip_adr(str("127.0.0.1"))));
    int port = tcp_listener_port(l);
    send_plain(0, str("127.0.0.1"), port, str("first line\r\n"));
    send_plain(0, str("127.0.0.1"), port, str("second line\r\n"));
    str key = str_format("127.0.0.1:%d", port);
    ASSERT_EQ(plain_connections.count(key), 1u);
    EXPECT_EQ(plain_connections[key].state, 2);  // an address text: no DNS request
    run_loop(100);
    EXPECT_EQ(plain_connections[key].state, 3);
    tcp_handle server;
    tcp_accept(server, l);
    ASSERT_TRUE(tcp_is_open(server));
    send_plain(0, str("127.0.0.1"), port, str("third line\r\n"));
    run_loop(50);
    EXPECT_EQ(drain(server), "first line\r\nsecond line\r\nthird line\r\n");

    // The receiver goes away: the record is disposed of, new data starts over.
    tcp_release(server);
    run_loop(100);
    EXPECT_EQ(plain_connections.count(key), 0u);
    send_plain(0, str("127.0.0.1"), port, str("fourth line\r\n"));
    run_loop(100);
    tcp_accept(server, l);
    ASSERT_TRUE(tcp_is_open(server));
    EXPECT_EQ(drain(server), "fourth line\r\n");
    tcp_release(server);
    run_loop(100);
}

TEST(PlainClient, RefusedConnectionIsLost) {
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
    run_loop(100);
    EXPECT_EQ(plain_connections.count(key), 0u);  // lost and disposed of
    // The next data starts a new connection, which a listener now takes.
    tcp_listener l;
    ASSERT_TRUE(open_tcp_listener(l, port, false, parse_ip_adr(str("127.0.0.1"))));
    send_plain(0, str("127.0.0.1"), port, str("taken\r\n"));
    run_loop(100);
    tcp_handle server;
    tcp_accept(server, l);
    EXPECT_EQ(drain(server), "taken\r\n");
    tcp_release(server);
    run_loop(100);
}

TEST(PlainClient, NamesThroughTheLink) {
    post_dns_request = fake_dns;
    tcp_listener l;
    ASSERT_TRUE(open_tcp_listener(l, 0, false, parse_ip_adr(str("127.0.0.1"))));
    int port = tcp_listener_port(l);
    send_plain(3, str("cdr.example.test"), port, str("record\r\n"));
    str key = str_format("cdr.example.test:%d", port);
    ASSERT_EQ(dns_requests.size(), 1u);
    EXPECT_EQ(dns_requests[0],
              (std::vector<std::string>{"cdr.example.test", "pc " + text(key), "a"}));
    plain_connection& c = plain_connections[key];
    plain_on_dns_response(c, str("a"), str("cdr.example.test"), str_empty);
    ASSERT_EQ(dns_requests.size(), 2u);
    EXPECT_EQ(dns_requests[1][2], "aaaa");
    plain_on_dns_response(c, str("aaaa"), str("cdr.example.test"), str("127.0.0.1"));
    EXPECT_EQ(c.state, 2);
    plain_on_dns_response(c, str("a"), str("cdr.example.test"),
                          str("10.9.9.9"));  // late answer: ignored
    EXPECT_EQ(text(print_adr_port(c.destination)), text(str_format("127.0.0.1:%d", port)));
    run_loop(100);
    tcp_handle server;
    tcp_accept(server, l);
    EXPECT_EQ(drain(server), "record\r\n");

    send_plain(0, str("nowhere.test"), 9, str("lost\r\n"));
    str nowhere("nowhere.test:9");
    plain_on_dns_response(plain_connections[nowhere], str("a"), str("nowhere.test"), str_empty);
    plain_on_dns_response(plain_connections[nowhere], str("aaaa"), str("nowhere.test"), str_empty);
    EXPECT_EQ(plain_connections[nowhere].state, 4);
    run_loop(30);
    EXPECT_EQ(plain_connections.count(nowhere), 0u);
    send_plain(0, str_empty, 9, str("x"));
    EXPECT_EQ(plain_connections.count(str(":9")), 0u);
    post_dns_request = nullptr;
}

}  // namespace
