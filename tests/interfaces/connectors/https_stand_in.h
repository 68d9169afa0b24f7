// A python3 stand-in for an outside HTTPS service, started by a test on a
// free loopback port: its own folder, a certificate made by openssl for
// 127.0.0.1 that the web client trusts, and the script run as
//   script port certificate key log-file [arguments...]
// until it prints "ready". Stopped, its folder removed and the trust
// dropped, when the test ends.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "crypto/tls_client_stream.h"
#include "crypto/tls_credentials.h"
#include "net/web_client.h"
#include "support/free_ports.h"
#include "support/paths.h"
#include "support/shell.h"

inline const web_tls_engine& stand_in_tls_engine() {
    static const web_tls_engine engine = {tls_client_open, tls_client_send, tls_client_receive,
                                          tls_client_peer_name, tls_client_close};
    return engine;
}

struct https_stand_in {
    int port = free_loopback_port();
    std::string dir;
    pid_t pid = -1;

    https_stand_in() {
        char name[] = "/tmp/korvane-stand-in-XXXXXX";
        dir = mkdtemp(name) ? name : "/tmp";
        run_command("cd '" + dir +
                    "' && openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 "
                    "-addext subjectAltName=IP:127.0.0.1 -keyout key.pem -out cert.pem "
                    ">/dev/null 2>&1 && openssl x509 -in cert.pem -outform der -out cert.der");
        std::ifstream in(dir + "/cert.der", std::ios::binary);
        std::stringstream der;
        der << in.rdbuf();
        std::string bytes = der.str();
        tls_add_trusted_root(str(bytes.data(), int(bytes.size())));
        web_tls = &stand_in_tls_engine();
    }
    ~https_stand_in() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
        tls_clear_trusted_roots();
        run_command("rm -rf '" + dir + "'");
    }
    https_stand_in(const https_stand_in&) = delete;
    https_stand_in& operator=(const https_stand_in&) = delete;

    std::string log() const { return dir + "/requests.log"; }
    std::string address() const { return "127.0.0.1:" + std::to_string(port); }

    // Starts tests/<script> and waits for its "ready"; false when it ended
    // first.
    bool start(const std::string& script, const std::vector<std::string>& arguments) {
        std::vector<std::string> words = {"python3",
                                          std::string(source_dir()) + "/tests/" + script,
                                          std::to_string(port),
                                          dir + "/cert.pem",
                                          dir + "/key.pem",
                                          log()};
        words.insert(words.end(), arguments.begin(), arguments.end());
        int ready[2];
        if (pipe(ready) != 0) return false;
        pid = fork();
        if (pid == 0) {
            dup2(ready[1], 1);
            int null = open("/dev/null", O_WRONLY);
            dup2(null, 2);
            std::vector<char*> argv;
            for (std::string& w : words)
                argv.push_back(w.data());
            argv.push_back(nullptr);
            execv("/usr/bin/python3", argv.data());
            _exit(127);
        }
        close(ready[1]);
        char line[8] = {};
        ssize_t got = read(ready[0], line, sizeof line - 1);
        close(ready[0]);
        return got > 0;
    }
};
