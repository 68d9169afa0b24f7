// Outside programs of the transaction peer tests: a shell command run in the
// background, and the wait until it listens.
#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "support/free_ports.h"

// A shell command in the background; its exit status on finish().
struct background {
    pid_t pid = -1;
    explicit background(const std::string& command) {
        pid = fork();
        if (pid == 0) {
            execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
    }
    int finish() {
        int status = 0;
        if (pid > 0 && waitpid(pid, &status, 0) == pid) {
            pid = -1;
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        return -1;
    }
    ~background() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }
};

// Whether a socket is bound to the port (for TCP: listens on it), read from
// the kernel's tables. A probe that bound the port itself could take it
// from the peer that is just starting.
inline bool port_in_use(int port, bool tcp) {
    for (const char* table : {tcp ? "/proc/net/tcp" : "/proc/net/udp",
                              tcp ? "/proc/net/tcp6" : "/proc/net/udp6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line);
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state;
            fields >> slot >> local >> remote >> state;
            size_t colon = local.find(':');
            if (colon == std::string::npos ||
                strtol(local.c_str() + colon + 1, nullptr, 16) != long(port))
                continue;
            if (!tcp || state == "0A") return true;
        }
    }
    return false;
}

// Waits until something has bound the loopback port, UDP or TCP.
inline bool wait_until_bound(int port, bool tcp = false) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < end) {
        if (port_in_use(port, tcp)) return true;
        poll(nullptr, 0, 10);
    }
    return false;
}
