// A peer on a free loopback UDP port for the transaction tests, and the
// reading and answering of the requests it receives.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "net/ip_address.h"
#include "sip/sip_message.h"
#include "sip/transaction/sip_routing.h"
#include "support/free_ports.h"

// A plain UDP socket on a free loopback port standing for the peer.
struct udp_peer {
    int fd = -1;
    int port = 0;
    udp_peer() {
        port = free_loopback_port();
        fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(uint16_t(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    }
    ~udp_peer() { close(fd); }
    // Sends the text to the loopback port.
    bool send_to(int to_port, const std::string& text) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(uint16_t(to_port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return sendto(fd, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&a),
                      sizeof a) == ssize_t(text.size());
    }
    // The next datagram, or empty when none comes within the wait.
    std::string receive(int wait_ms = 2000) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, wait_ms) != 1) return std::string();
        char buffer[65536];
        ssize_t got = recv(fd, buffer, sizeof buffer, 0);
        return got > 0 ? std::string(buffer, size_t(got)) : std::string();
    }
    sip_target target() const {
        sip_target t;
        transport_set(t.transport, 1);
        adr_port_init(t.address, parse_ip_adr(str("127.0.0.1")), port);
        return t;
    }
};

// The value of a header line of a printed message ("" when absent).
inline std::string header(const std::string& message, const std::string& name) {
    size_t at = message.find("\r\n" + name + ": ");
    if (at == std::string::npos) return std::string();
    at += name.size() + 4;
    return message.substr(at, message.find("\r\n", at) - at);
}

inline std::string first_line(const std::string& message) {
    return message.substr(0, message.find("\r\n"));
}

inline std::string branch_of(const std::string& message) {
    std::string via = header(message, "Via");
    size_t at = via.find("branch=");
    if (at == std::string::npos) return std::string();
    return via.substr(at + 7, via.find(';', at) - at - 7);
}

// A response to a printed request, with the request's Via, From, Call-ID
// and CSeq, a To tag and the extra header lines.
inline std::string response_to(const std::string& req, int status, const char* reason,
                        const std::string& extra = std::string()) {
    std::string out = "SIP/2.0 " + std::to_string(status) + " " + reason + "\r\n";
    out += "Via: " + header(req, "Via") + "\r\n";
    out += "From: " + header(req, "From") + "\r\n";
    out += "To: " + header(req, "To") + ";tag=t9\r\n";
    out += "Call-ID: " + header(req, "Call-ID") + "\r\n";
    out += "CSeq: " + header(req, "CSeq") + "\r\n";
    out += extra;
    out += "Content-Length: 0\r\n\r\n";
    return out;
}
