// aiosmtpd (tests/interfaces/smtp_fixture.py) for the mail tests that run
// the mail client in the test process: started on a port, saving each mail
// as a .eml file in a folder, and the client's loop run until the mails are
// there.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/time_values.h"
#include "interfaces/smtp_client.h"
#include "support/paths.h"
#include "support/shell.h"
#include "tests/net/web_client_loop.h"

namespace smtp_peer {

// Waits until something listens on the loopback port.
inline void wait_listening(int port) {
    for (int i = 0; i < 500; i++) {
        if (run_command("timeout 1 bash -c 'exec 3<>/dev/tcp/127.0.0.1/" + std::to_string(port) +
                        "' 2>/dev/null && echo up") == "up")
            return;
        usleep(20000);
    }
    ADD_FAILURE() << "no listener on " << port;
}

// The server on the port, without TLS or login, listening when this returns.
inline pid_t start_server(int port, const std::string& folder) {
    pid_t pid = fork();
    if (pid == 0) {
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        std::string script = std::string(source_dir()) + "/tests/interfaces/smtp_fixture.py";
        execl("/usr/bin/python3", "python3", script.c_str(), "plain", std::to_string(port).c_str(),
              folder.c_str(), "-", "-", (char*)nullptr);
        _exit(127);
    }
    wait_listening(port);
    return pid;
}

inline void stop_server(pid_t pid) {
    if (pid <= 0) return;
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

// The mails saved in the folder.
inline int saved_mails(const std::string& folder) {
    int n = 0;
    std::error_code ignored;
    for (auto& e : std::filesystem::directory_iterator(folder, ignored))
        n += e.path().extension() == ".eml";
    return n;
}

// The mail and web clients' part of the control loop, until the folder
// holds n mails or 20 seconds have passed.
inline bool run_until_mails(const std::string& folder, int n) {
    time_ns deadline = time_ns_now() + time_ns_from_ms(20000);
    while (saved_mails(folder) < n) {
        if (time_ns_now() > deadline) return false;
        std::vector<pollfd> entries;
        smtp_client_prepare(entries);
        if (poll(entries.data(), nfds_t(entries.size()), 10) > 0)
            smtp_client_handle(entries.data(), entries.size());
        run_web_client_pass(10);
    }
    return true;
}

}  // namespace smtp_peer
