// SIP sockets on loopback: opened and closed from the port settings, the
// identity they present, and one pass of the SIP loop answering over UDP and
// TCP.
#include "sip/transport/sip_sockets.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "base/log.h"
#include "base/log_memory.h"
#include "net/interfaces.h"
#include "sip/sip_message.h"
#include "sip/sip_threads.h"
#include "sip/sip_transport.h"
#include "sip/transport/sip_connection.h"
#include "support/free_ports.h"
#include "support/hex.h"
#include "support/log_capture.h"
#include "tests/sip/transport/server_settings.h"

namespace {
namespace sip_transport_sip_sockets {

sockaddr_in loopback(int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

// The SIP sockets of a test, closed again at its end.
struct sip_ports : server_settings {
    sip_ports() {
        use_ipv4 = true;
        use_ipv6 = false;
    }
    ~sip_ports() {
        set("ip_sip_udp_port", "");
        set("ip_sip_tcp_port", "");
        set("ip_sip_tls_port", "");
        sip_set_port();
        clear_sip_connections();
    }
};

// Runs passes of the SIP loop until the socket has something to read.
std::string receive_with_loop(int fd) {
    for (int i = 0; i < 50; i++) {
        sip_loop_turn(20);
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 0) == 1) {
            char buffer[65536];
            ssize_t got = recv(fd, buffer, sizeof buffer, 0);
            return got > 0 ? std::string(buffer, size_t(got)) : std::string();
        }
    }
    return std::string();
}

TEST(sip_sockets, opened_kept_and_closed_from_the_settings) {
    sip_ports ports;
    int a = free_loopback_port(), b = free_loopback_port();
    std::string udp = std::to_string(a) + " 127.0.0.1:" + std::to_string(b) + " bad 70000 127.0.0.1";
    ports.set("ip_sip_udp_port", udp.c_str());
    ports.set("ip_sip_tcp_port", std::to_string(a).c_str());
    sip_set_port();
    ASSERT_EQ(sip_udp_sockets.size(), 2u);
    EXPECT_EQ(text_of(sip_udp_sockets[0].key), "udp:0.0.0.0:" + std::to_string(a));
    EXPECT_EQ(text_of(sip_udp_sockets[1].key), "udp:127.0.0.1:" + std::to_string(b));
    ASSERT_EQ(sip_listeners.size(), 1u);
    EXPECT_EQ(sip_listeners[0].transport, 2);
    int kept = udp_socket(sip_udp_sockets[1].udp);

    ports.set("ip_sip_udp_port", ("127.0.0.1:" + std::to_string(b)).c_str());
    ports.set("ip_sip_tcp_port", "");
    sip_set_port();
    ASSERT_EQ(sip_udp_sockets.size(), 1u);
    EXPECT_EQ(udp_socket(sip_udp_sockets[0].udp), kept) << "a listed socket stays open";
    EXPECT_TRUE(sip_listeners.empty());

    logging_active = true;
    set_log_level(LOG_SIP, str("1"));
    set_log_max_entries(-1);
    restart_log_capture();
    ports.set("ip_sip_udp_port", "");
    sip_set_port();
    EXPECT_TRUE(sip_udp_sockets.empty());
    ASSERT_FALSE(get_log_entries().entries.empty());
    EXPECT_EQ(text_of(get_log_entries().entries.back().message), "SIP: No SIP ports are configured");
    set_log_level(LOG_SIP, str("0"));
}

TEST(sip_sockets, identity_towards_a_destination) {
    sip_ports ports;
    int a = free_loopback_port(), b = free_loopback_port(), t = free_loopback_port();
    ports.set("ip_sip_udp_port", (std::to_string(a) + " 127.0.0.1:" + std::to_string(b)).c_str());
    ports.set("ip_sip_tcp_port", std::to_string(t).c_str());
    sip_set_port();
    ip_adr loop = parse_ip_adr(str("127.0.0.1"));
    transport_code udp, tcp, tls;
    transport_set(udp, 1);
    transport_set(tcp, 2);
    transport_set(tls, 3);
    const struct {
        const char* name;
        std::string connection;
        transport_code transport;
        std::string expected;
    } cases[] = {
        {"named any-address socket", "udp:0.0.0.0:" + std::to_string(a), udp,
         "127.0.0.1:" + std::to_string(a)},
        {"named bound socket", "udp:127.0.0.1:" + std::to_string(b), udp,
         "127.0.0.1:" + std::to_string(b)},
        {"unnamed udp", "", udp, "127.0.0.1:" + std::to_string(a)},
        {"unknown name", "udp:10.1.1.1:1", udp, "127.0.0.1:" + std::to_string(a)},
        {"tcp listener", "", tcp, "127.0.0.1:" + std::to_string(t)},
        {"no tls listener", "", tls, "127.0.0.1:5061"},
    };
    for (const auto& c : cases) {
        adr_port id = sip_identity(str(c.connection.c_str()), c.transport, loop);
        EXPECT_EQ(text_of(print_adr_port(id)), c.expected) << c.name;
    }
}

TEST(sip_sockets, contact_of_a_socket_key) {
    sip_ports ports;
    int a = free_loopback_port();
    ports.set("ip_sip_udp_port", std::to_string(a).c_str());
    sip_set_port();
    uri u = sip_get_contact(str(("udp:0.0.0.0:" + std::to_string(a)).c_str()));
    EXPECT_EQ(text_of(uri_print(u)), "sip:{x-pre-adr}:{x-pre-port}");
    uri none = sip_get_contact(str("10.9.9.9:1"));
    EXPECT_EQ(text_of(uri_scheme(none)), "sip");
    EXPECT_TRUE(str_is_empty(uri_host(none)));
}

TEST(sip_sockets, loop_answers_over_udp) {
    sip_ports ports;
    int a = free_loopback_port();
    ports.set("ip_sip_udp_port", ("127.0.0.1:" + std::to_string(a)).c_str());
    sip_set_port();
    int peer = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in from = loopback(0);
    bind(peer, (sockaddr*)&from, sizeof from);
    sockaddr_in to = loopback(a);
    const struct {
        const char* name;
        std::string datagram;
        std::string answer_start;
    } cases[] = {
        {"options",
         "OPTIONS sip:pbx SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:1;branch=z9hG4bK-1;rport\r\nFrom: "
         "<sip:a@h>;tag=1\r\nTo: <sip:b@h>\r\nCall-ID: u1\r\nCSeq: 1 OPTIONS\r\nMax-Forwards: 70\r\n\r\n",
         "SIP/2.0 200 Ok\r\n"},
        {"body beyond the datagram",
         "OPTIONS sip:pbx SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:1;branch=z9hG4bK-2;rport\r\nFrom: "
         "<sip:a@h>;tag=1\r\nTo: <sip:b@h>\r\nCall-ID: u2\r\nCSeq: 1 OPTIONS\r\nMax-Forwards: 70\r\nContent-Length: "
         "900\r\n\r\nshort",
         "SIP/2.0 400 Bad Content-Length\r\n"},
        {"stun", std::string("\x00\x01\x00\x00", 4) + "0123456789abcdef", std::string("\x01\x01", 2)},
    };
    for (const auto& c : cases) {
        sendto(peer, c.datagram.data(), c.datagram.size(), 0, (sockaddr*)&to, sizeof to);
        std::string answer = receive_with_loop(peer);
        EXPECT_EQ(answer.substr(0, c.answer_start.size()), c.answer_start) << c.name;
        if (c.name[0] == 'o') {
            EXPECT_NE(answer.find(";rport="), std::string::npos) << answer;
        }
    }
    // A keep-alive gets nothing back.
    sendto(peer, "\r\n\r\n", 4, 0, (sockaddr*)&to, sizeof to);
    sip_loop_turn(20);
    pollfd p{peer, POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, 50), 0);
    close(peer);
}

TEST(sip_sockets, loop_answers_over_tcp_and_forgets_closed_connections) {
    sip_ports ports;
    int port = free_loopback_port();
    ports.set("ip_sip_tcp_port", ("127.0.0.1:" + std::to_string(port)).c_str());
    sip_set_port();
    int client = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to = loopback(port);
    ASSERT_EQ(connect(client, (sockaddr*)&to, sizeof to), 0);
    std::string request =
        "\r\n\r\nOPTIONS sip:pbx SIP/2.0\r\nVia: SIP/2.0/TCP 127.0.0.1:1;branch=z9hG4bK-3\r\nFrom: "
        "<sip:a@h>;tag=1\r\nTo: <sip:b@h>\r\nCall-ID: t1\r\nCSeq: 1 OPTIONS\r\nMax-Forwards: 70\r\nContent-Length: "
        "0\r\n\r\n";
    for (int i = 0; i < 5 && sip_connections_size() == 0; i++)
        sip_loop_turn(20);
    ASSERT_EQ(sip_connections_size(), 1);
    ASSERT_EQ(send(client, request.data(), request.size(), 0), ssize_t(request.size()));
    std::string answer;
    for (int i = 0; i < 50 && answer.find("Content-Length: 0\r\n\r\n") == std::string::npos; i++) {
        std::string piece = receive_with_loop(client);
        answer += piece;
    }
    EXPECT_EQ(answer.substr(0, 2), "\r\n") << "the ping's pong";
    EXPECT_EQ(answer.substr(2, 16), "SIP/2.0 200 Ok\r\n");
    EXPECT_GE(sip_connection_object_count(), 1);
    close(client);
    for (int i = 0; i < 10 && sip_connections_size() > 0; i++)
        sip_loop_turn(20);
    EXPECT_EQ(sip_connections_size(), 0);
    EXPECT_EQ(sip_connection_object_count(), 0);
}

}  // namespace sip_transport_sip_sockets
}  // namespace
