// tshark counting the RTP packets that the loopback interface carries to
// chosen ports, for the peer tests of calls through the running daemon.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "support/free_ports.h"
#include "tests/process/daemon_fixture.h"

namespace daemon_fixture {

// tshark writing the UDP packets to the ports on the loopback interface to
// a file, one line per packet: its destination port and RTP payload type.
// A probe datagram of the test's own shows when it has started and, at the
// end, that every packet before it has been written.
struct media_capture {
    scratch_dir files;
    int probe_port = free_loopback_port();
    std::string output = files.path + "/packets.txt";
    std::unique_ptr<background_command> tshark;
    int probes = 0;

    explicit media_capture(const std::vector<int>& ports) {
        std::string filter = "udp and (dst port " + std::to_string(probe_port);
        for (int p : ports)
            filter += " or dst port " + std::to_string(p);
        filter += ")";
        tshark = std::make_unique<background_command>(
            "exec tshark -i lo -n -l -o rtp.heuristic_rtp:TRUE -f '" + filter +
            "' -T fields -e udp.dstport -e rtp.p_type > " + output + " 2>/dev/null");
    }
    // Sends probes until tshark has written one more.
    bool probe() {
        std::string wanted = std::to_string(probe_port);
        int before = probes;
        bool shown = eventually([&] {
            send_loopback_probe(probe_port);
            poll(nullptr, 0, 50);
            probes = occurrences("\n" + read_all(output), "\n" + wanted + "\t");
            return probes > before;
        });
        return shown;
    }
    // The RTP packets written so far to the port (of PCMU, payload type 0).
    int rtp_packets_to(int port) {
        return occurrences("\n" + read_all(output), "\n" + std::to_string(port) + "\t0\n");
    }
};

}  // namespace daemon_fixture
