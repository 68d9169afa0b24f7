// korvane-sipd run by a peer test: its arguments, its standard input for
// server-bound bodies and commands, and its output lines (with the log
// lines of --log when asked for) read as they come.
#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

// korvane-sipd as a child process with a pipe on each side.
struct harness {
    // Every line read so far, for checks of what came before.
    std::string seen;
    pid_t pid = -1;
    int input = -1;
    int output = -1;
    std::string pending;

    // with_log: standard error (the log lines of --log) joins standard
    // output. launcher: a command that runs the harness in its place (for
    // example nsenter into a private network), empty for none.
    explicit harness(const std::vector<std::string>& arguments, bool with_log = false,
                     const std::vector<std::string>& launcher = {}) {
        int in[2], out[2];
        if (pipe(in) != 0 || pipe(out) != 0) return;
        pid = fork();
        if (pid == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            if (with_log) dup2(out[1], 2);
            close(in[1]);
            close(out[0]);
            std::vector<char*> argv;
            for (const std::string& a : launcher)
                argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(const_cast<char*>(KORVANE_SIPD));
            for (const std::string& a : arguments)
                argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            if (launcher.empty())
                execv(KORVANE_SIPD, argv.data());
            else
                execvp(argv[0], argv.data());
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        input = in[1];
        output = out[0];
    }
    ~harness() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
        if (input >= 0) close(input);
        if (output >= 0) close(output);
    }
    void send(const std::string& line) {
        std::string l = line + "\n";
        ASSERT_EQ(write(input, l.data(), l.size()), ssize_t(l.size()));
    }
    // The next line that the test accepts, or "" after timeout_ms.
    template <class Test>
    std::string wait_line(Test accepts, int timeout_ms) {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        for (;;) {
            size_t nl;
            while ((nl = pending.find('\n')) != std::string::npos) {
                std::string line = pending.substr(0, nl);
                pending.erase(0, nl + 1);
                seen += line + "\n";
                if (accepts(line)) return line;
            }
            int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(
                               end - std::chrono::steady_clock::now())
                               .count());
            if (left <= 0) return std::string();
            pollfd p{output, POLLIN, 0};
            if (poll(&p, 1, left) <= 0) return std::string();
            char buffer[4096];
            ssize_t got = read(output, buffer, sizeof buffer);
            if (got <= 0) return std::string();
            pending.append(buffer, size_t(got));
        }
    }
    // The next line that starts with prefix, or "" after timeout_ms. The
    // default is long enough for a machine under full load: a line that
    // comes ends the wait at once.
    std::string wait_for(const std::string& prefix, int timeout_ms = 30000) {
        return wait_line([&](const std::string& l) { return l.rfind(prefix, 0) == 0; }, timeout_ms);
    }
    // The next line that holds the text anywhere, or "" after timeout_ms.
    std::string wait_for_text(const std::string& text, int timeout_ms = 30000) {
        return wait_line([&](const std::string& l) { return l.find(text) != std::string::npos; },
                         timeout_ms);
    }
    long counter(const std::string& name) {
        send("counters");
        std::string line = wait_for("COUNTERS");
        size_t at = line.find(name + "=");
        return at == std::string::npos ? -1 : atol(line.c_str() + at + name.size() + 1);
    }
};

