// korvane-sipd with a rules file as the control half, and sipp as the phone
// that calls it, for the peer tests of the call ports.
#pragma once

#include <cstdlib>
#include <string>
#include <vector>

#include "support/free_ports.h"
#include "support/paths.h"
#include "support/shell.h"
#include "tests/sip/sipd_process.h"

inline std::vector<std::string> call_harness_arguments(const char* rules_file, int port,
                                                       bool quiet) {
    std::vector<std::string> out = {
        "--rules", std::string(source_dir()) + "/tests/sip/rules/" + rules_file,
        "--set",   "ip_sip_udp_port=" + std::to_string(port),
        "--set",   "ip_sip_tcp_port=" + std::to_string(port),
        "--set",   "codec_preference=0 8"};
    if (quiet) {
        out.push_back("--quiet");
    } else {
        out.push_back("--log");
        out.push_back("5");
    }
    return out;
}

// korvane-sipd on a free UDP port with the rules file, its log lines among
// its output; quiet for many calls, whose lines nobody reads while they
// run: no log and no CTRL lines.
struct call_harness {
    int port = free_loopback_port();
    harness h;
    explicit call_harness(const char* rules_file, bool quiet = false)
        : h(call_harness_arguments(rules_file, port, quiet), !quiet) {}
};

// sipp's exit status for `calls` calls of the scenario, all at once; a
// scenario's pause lasts `pause_ms`. Its media ports start at a free port:
// from sipp's default, sipps started together can take each other's. A port
// found free may still be taken before sipp binds it (exit status 254): sipp
// is then started again on fresh ports.
inline int sipp(const char* scenario, int port, int calls, int pause_ms = 0,
                const std::string& source = "127.0.0.1") {
    int status = 254;
    for (int attempt = 0; attempt < 3 && status == 254; attempt++) {
        std::string command =
            "timeout 120 sipp -sf " + std::string(source_dir()) + "/tests/sip/sipp/" + scenario +
            " -t u1 -s 100 -m " + std::to_string(calls) + " -l " + std::to_string(calls) +
            " -r 200 -rp 1000 -d " + std::to_string(pause_ms) +
            " -nostdin -recv_timeout 10000 -i " + source + " -p " +
            std::to_string(free_loopback_port()) + " -mp " + std::to_string(free_loopback_port()) +
            " 127.0.0.1:" + std::to_string(port) + " >/dev/null 2>&1; echo $?";
        status = atoi(run_command(command).c_str());
    }
    return status;
}

// The next control-bound line of the element; empty when it never comes.
inline std::string control_line(harness& h, const char* element, int timeout_ms = 30000) {
    return h.wait_for(std::string("CTRL <sns:") + element + ">", timeout_ms);
}
