// kamailio as a peer of the SIP tests: one of the configurations of
// tests/sip/kamailio/ on a free loopback port, run from a scratch folder of
// its own with its log there, and stopped at the end.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/free_ports.h"
#include "support/paths.h"
#include "support/shell.h"
#include "tests/sip/trunk/trunk_peers.h"

// kamailio -f tests/sip/kamailio/<config> listening on UDP at port, with
// CTL_SOCKET and the given "-A" defines. Run as root it drops to nobody.
struct kamailio_peer {
    trunk_peers::scratch files;
    int port = free_loopback_port();
    trunk_peers::process kamailio;

    explicit kamailio_peer(const std::string& config,
                           const std::vector<std::string>& defines = {}) {
        std::vector<std::string> arguments = {
            "kamailio", "-f", std::string(source_dir()) + "/tests/sip/kamailio/" + config,
            "-A", "CTL_SOCKET=\"unix:" + files.dir + "/ctl\"",
            "-l", "udp:127.0.0.1:" + std::to_string(port),
            "-D", "-E", "-Y", files.dir, "-w", files.dir, "-P", files.dir + "/kamailio.pid"};
        for (const std::string& d : defines) {
            arguments.push_back("-A");
            arguments.push_back(d);
        }
        if (geteuid() == 0)
            for (const char* a : {"-u", "nobody", "-g", "nogroup"})
                arguments.push_back(a);
        kamailio.start(arguments, files.dir + "/kamailio.log");
    }

    // Waits for the control socket to answer; false at once when kamailio
    // ended (a faulty configuration).
    bool ready() {
        auto end = trunk_peers::after_ms(30000);
        while (std::chrono::steady_clock::now() < end) {
            if (kamailio.wait_exit(0) >= 0) return false;
            struct stat s;
            if (stat((files.dir + "/ctl").c_str(), &s) == 0 &&
                run_command("kamcmd -s unix:" + files.dir + "/ctl core.version 2>&1")
                        .find("kamailio") != std::string::npos)
                return true;
            trunk_peers::pause_ms(20);
        }
        return false;
    }
    std::string log() { return run_command("cat " + files.dir + "/kamailio.log"); }
    // The first log line holding the text, or "" when none came within
    // timeout_ms.
    std::string wait_log(const std::string& text, int timeout_ms = 30000) {
        auto end = trunk_peers::after_ms(timeout_ms);
        for (;;) {
            std::string all = log();
            size_t at = all.find(text);
            if (at != std::string::npos) {
                size_t start = all.rfind('\n', at);
                start = start == std::string::npos ? 0 : start + 1;
                return all.substr(start, all.find('\n', at) - start);
            }
            if (std::chrono::steady_clock::now() > end) return std::string();
            trunk_peers::pause_ms(20);
        }
    }
};
