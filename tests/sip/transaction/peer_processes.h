// Outside programs of the transaction peer tests: a shell command run in the
// background, and the wait until it listens.
#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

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

// Waits until something has bound the loopback port, UDP or TCP.
inline bool wait_until_bound(int port, bool tcp = false) {
    for (int i = 0; i < 500; i++) {
        if (!free_ports_detail::bindable(AF_INET, tcp ? SOCK_STREAM : SOCK_DGRAM, port))
            return true;
        poll(nullptr, 0, 10);
    }
    return false;
}
