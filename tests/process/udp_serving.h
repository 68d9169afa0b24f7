// Serving a UDP socket of the control half in a test: waiting for one
// datagram while an outside program, started through a pipe, sends it.
#pragma once

#include <poll.h>

#include <cstdio>
#include <string>

#include "net/udp.h"

// The next datagram on the socket, waiting up to wait_ms; false when none.
inline bool wait_datagram(UDP& u, str& datagram, adr_port& source, int wait_ms = 5000) {
    pollfd p = {udp_socket(u), POLLIN, 0};
    if (poll(&p, 1, wait_ms) <= 0) return false;
    receive_udp(u, datagram, source);
    return true;
}

// An outside program whose standard output (and error) is read at the end.
struct peer_program {
    FILE* pipe;
    explicit peer_program(const std::string& command) {
        pipe = popen((command + " 2>&1").c_str(), "r");
    }
    // Everything the program wrote, once it has ended; its exit status in
    // status.
    std::string finish(int& status) {
        std::string out;
        char buffer[4096];
        size_t n;
        while (pipe && (n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
            out.append(buffer, n);
        status = pipe ? pclose(pipe) : -1;
        pipe = nullptr;
        return out;
    }
    ~peer_program() {
        if (pipe) pclose(pipe);
    }
};
