// The invoicing service's stand-in (invoicing_stand_in.py, Python's
// http.server) on a free loopback port, started and stopped by the test,
// and the requests it received.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "base/json.h"
#include "support/free_ports.h"
#include "support/paths.h"

// Runs a Python script as a child process that plays the invoicing service, and reads back what it
// received. The constructor starts it with a port, a log path and a mode, then blocks until the
// script reports on its standard output, so a test can connect as soon as the object exists.
// Requests reach the test through the log file, one JSON object per line, read anew on each call.
// The destructor stops the child and removes the log.
struct invoicing_request {
    std::string method, path, authorization, call, body;
};

struct invoicing_stand_in {
    int port = free_loopback_port();
    std::string log;
    pid_t pid = -1;

    explicit invoicing_stand_in(const char* mode) {
        char name[] = "/tmp/korvane-invoicing-XXXXXX";
        int fd = mkstemp(name);
        if (fd >= 0) close(fd);
        log = name;
        int ready[2];
        if (pipe(ready) != 0) return;
        pid = fork();
        if (pid == 0) {
            dup2(ready[1], 1);
            int null = open("/dev/null", O_WRONLY);
            dup2(null, 2);
            std::string script =
                std::string(source_dir()) + "/tests/calls/billing/invoicing_stand_in.py";
            execl("/usr/bin/python3", "python3", script.c_str(), std::to_string(port).c_str(),
                  log.c_str(), mode, (char*)nullptr);
            _exit(127);
        }
        // The parent has to give up its own write end: if the script dies early, the read below
        // then ends with 0 and fails the expectation instead of waiting forever.
        close(ready[1]);
        char line[8] = {};
        ssize_t got = read(ready[0], line, sizeof line - 1);  // "ready" once it listens
        close(ready[0]);
        EXPECT_GT(got, 0);
    }
    ~invoicing_stand_in() {
        // The pid stays -1 if the pipe could not be made, and kill with -1 would signal every
        // process the user may reach.
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
        unlink(log.c_str());
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port) + "/api/xml-in"; }
    std::vector<invoicing_request> requests() const {
        std::vector<invoicing_request> out;
        std::ifstream in(log);
        for (std::string line; std::getline(in, line);) {
            json j = json_from_text(str(line.data(), int(line.size())));
            auto field = [&](const char* name) {
                const str& s = json_get_string(j, str(name));
                return std::string(str_data(s), size_t(str_length(s)));
            };
            out.push_back({field("method"), field("path"), field("authorization"), field("call"),
                           field("body")});
        }
        return out;
    }
    std::vector<std::string> calls() const {
        std::vector<std::string> out;
        for (auto& r : requests())
            out.push_back(r.call);
        return out;
    }
};
