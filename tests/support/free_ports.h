// Loopback port numbers that are free at the moment, for tests that open
// listeners or start peers.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

// A port of 127.0.0.1 that is free for both UDP and TCP.
inline int free_loopback_port() {
    for (;;) {
        int s = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t n = sizeof a;
        bind(s, (sockaddr*)&a, sizeof a);
        getsockname(s, (sockaddr*)&a, &n);
        close(s);
        int stream = socket(AF_INET, SOCK_STREAM, 0);
        bool free = bind(stream, (sockaddr*)&a, sizeof a) == 0;
        close(stream);
        if (free) return ntohs(a.sin_port);
    }
}
