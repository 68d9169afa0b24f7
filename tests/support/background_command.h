// A shell command run in the background in a process group of its own (a
// sipp phone waiting for its calls, a stand-in server): its exit code once
// it has ended. The group is stopped when this object goes first, and when
// the test program dies.
#pragma once

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

struct background_command {
    pid_t pid = -1;
    int code = -1;
    explicit background_command(const std::string& command) {
        pid = fork();
        if (pid == 0) {
            setpgid(0, 0);
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            execl("/bin/sh", "sh", "-c", command.c_str(), (char*)nullptr);
            _exit(127);
        }
        if (pid > 0) setpgid(pid, pid);
    }
    background_command(const background_command&) = delete;
    background_command& operator=(const background_command&) = delete;
    ~background_command() {
        if (pid > 0) {
            kill(-pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }
    // Whether the command ended within the seconds given; its code is then set.
    bool ended(int seconds = 30) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        for (;;) {
            int status = 0;
            if (pid > 0 && waitpid(pid, &status, WNOHANG) == pid) {
                pid = -1;
                code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            if (pid < 0) return true;
            if (std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
};
