// A hotel link whose connection is one end of a socket pair: what the
// exchange sends is read at the other end.
#pragma once

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "interfaces/connectors/pms_links.h"
#include "interfaces/connectors/pms_messages.h"

struct pms_socket_link {
    pms_link link;
    int peer = -1;

    explicit pms_socket_link(int domain = 0, const char* dmm = "rln") {
        int pair[2];
        if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) return;
        fcntl(pair[0], F_SETFL, O_NONBLOCK);
        fcntl(pair[1], F_SETFL, O_NONBLOCK);
        tcp_connection* c = new tcp_connection;
        c->socket = pair[0];
        c->references = 1;
        link.connection.connection = c;
        link.domain = domain;
        link.dmm = str(dmm);
        peer = pair[1];
    }
    ~pms_socket_link() {
        if (peer >= 0) close(peer);
    }
    pms_socket_link(const pms_socket_link&) = delete;
    pms_socket_link& operator=(const pms_socket_link&) = delete;

    // Everything sent so far.
    std::string sent() const {
        std::string out;
        char buffer[4096];
        ssize_t n;
        while ((n = read(peer, buffer, sizeof buffer)) > 0)
            out.append(buffer, size_t(n));
        return out;
    }
};

// The frame of a text as the PMS writes it: STX, text, ETX and the
// exclusive-or of the text and ETX.
inline std::string uhll_frame(const std::string& text) {
    unsigned char check = 0x03;
    for (char c : text)
        check = static_cast<unsigned char>(check ^ static_cast<unsigned char>(c));
    return "\x02" + text + "\x03" + std::string(1, static_cast<char>(check));
}
