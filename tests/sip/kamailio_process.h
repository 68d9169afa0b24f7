// kamailio as a peer of the SIP tests: one of the configurations of
// tests/sip/kamailio/ on a free loopback port, run from a scratch folder of
// its own with its log there, and stopped at the end.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/free_ports.h"
#include "support/paths.h"
#include "support/shell.h"

// A child process started with its output in a file, stopped at the end.
struct logged_process {
    pid_t pid = -1;
    void start(const std::vector<std::string>& arguments, const std::string& log) {
        pid = fork();
        if (pid == 0) {
            int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd >= 0) {
                dup2(fd, 1);
                dup2(fd, 2);
            }
            std::vector<char*> argv;
            for (const std::string& a : arguments)
                argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execvp(argv[0], argv.data());
            _exit(127);
        }
    }
    // The exit status, or -1 when it has not ended within timeout_ms.
    int wait_exit(int timeout_ms) {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        while (pid > 0) {
            int status = 0;
            pid_t done = waitpid(pid, &status, WNOHANG);
            if (done == pid) {
                pid = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
            }
            if (std::chrono::steady_clock::now() > end) return -1;
            poll(nullptr, 0, 10);
        }
        return -1;
    }
    ~logged_process() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }
};

// kamailio -f tests/sip/kamailio/<config> listening on UDP at port, with
// CTL_SOCKET and the given "-A" defines. Run as root it drops to nobody.
struct kamailio_peer {
    std::string dir;
    int port = 0;
    logged_process process;

    explicit kamailio_peer(const std::string& config, const std::vector<std::string>& defines = {}) {
        dir = run_command("mktemp -d");
        chmod(dir.c_str(), 0777);
        port = free_loopback_port();
        std::vector<std::string> arguments = {
            "kamailio", "-f", std::string(source_dir()) + "/tests/sip/kamailio/" + config,
            "-A", "CTL_SOCKET=\"unix:" + dir + "/ctl\"",
            "-l", "udp:127.0.0.1:" + std::to_string(port),
            "-D", "-E", "-Y", dir, "-w", dir, "-P", dir + "/kamailio.pid"};
        for (const std::string& d : defines) {
            arguments.push_back("-A");
            arguments.push_back(d);
        }
        if (geteuid() == 0)
            for (const char* a : {"-u", "nobody", "-g", "nogroup"})
                arguments.push_back(a);
        process.start(arguments, dir + "/kamailio.log");
    }
    ~kamailio_peer() { run_command("rm -rf " + dir); }

    // Waits for the control socket to answer; false at once when kamailio
    // ended (a faulty configuration).
    bool ready() {
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < end) {
            if (process.wait_exit(0) >= 0) return false;
            struct stat s;
            if (stat((dir + "/ctl").c_str(), &s) == 0 &&
                kamcmd("core.version").find("kamailio") != std::string::npos)
                return true;
            poll(nullptr, 0, 20);
        }
        return false;
    }
    std::string kamcmd(const std::string& command) {
        return run_command("kamcmd -s unix:" + dir + "/ctl " + command + " 2>&1");
    }
    std::string log() {
        std::ifstream in(dir + "/kamailio.log");
        std::stringstream all;
        all << in.rdbuf();
        return all.str();
    }
    // The first log line holding the text, or "" when none came within
    // timeout_ms.
    std::string wait_log(const std::string& text, int timeout_ms = 30000) {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        for (;;) {
            std::string all = log();
            size_t at = all.find(text);
            if (at != std::string::npos) {
                size_t start = all.rfind('\n', at);
                start = start == std::string::npos ? 0 : start + 1;
                return all.substr(start, all.find('\n', at) - start);
            }
            if (std::chrono::steady_clock::now() > end) return std::string();
            poll(nullptr, 0, 20);
        }
    }
};
