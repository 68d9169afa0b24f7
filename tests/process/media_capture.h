// tshark counting the RTP packets that the loopback interface carries to
// chosen ports, for the peer tests of calls through the running daemon.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "support/free_ports.h"
#include "tests/process/daemon_fixture.h"

namespace daemon_fixture {

// tshark writing the UDP packets to the ports on the loopback interface to
// a file, one line per packet: its destination port, RTP payload type and
// payload.
// A probe datagram of the test's own shows when it has started and, at the
// end, that every packet before it has been written.
struct media_capture {
    work_dir files;
    int probe_port = free_loopback_port();
    std::string output = files.path + "/packets.txt";
    std::unique_ptr<background_command> tshark;
    int probes = 0;

    explicit media_capture(const std::vector<int>& ports) {
        std::string filter = "udp and (dst port " + std::to_string(probe_port);
        for (int p : ports)
            filter += " or dst port " + std::to_string(p);
        filter += ")";
        // The media ports are decoded as RTP outright: the heuristic alone
        // sometimes left a call's packets undecoded.
        std::string decode;
        for (int p : ports)
            decode += " -d udp.port==" + std::to_string(p) + ",rtp";
        tshark = std::make_unique<background_command>(
            "exec tshark -i lo -n -l -o rtp.heuristic_rtp:TRUE" + decode + " -f '" + filter +
            "' -T fields -e udp.dstport -e rtp.p_type -e rtp.payload > " + output + " 2>/dev/null");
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
    // How much tshark has written: the place from which the packets that
    // follow can be counted (taken after a probe).
    size_t written() { return read_all(output).size(); }
    // The RTP packets written so far to the port (of PCMU, payload type 0),
    // from the place on.
    int rtp_packets_to(int port, size_t from = 0) {
        return occurrences("\n" + read_all(output).substr(std::min(from, written())),
                           "\n" + std::to_string(port) + "\t0\t");
    }
    // The payloads of those packets in hex, from the place on.
    std::vector<std::string> payloads_to(int port, size_t from = 0) {
        std::string lines = read_all(output), start = std::to_string(port) + "\t0\t";
        std::vector<std::string> payloads;
        for (size_t at = std::min(from, lines.size()); at < lines.size();) {
            size_t end = lines.find('\n', at);
            if (end == std::string::npos) end = lines.size();
            std::string line = lines.substr(at, end - at);
            at = end + 1;
            if (line.compare(0, start.size(), start) != 0) continue;
            std::string hex;
            for (size_t i = start.size(); i < line.size(); i++)
                if (isxdigit(static_cast<unsigned char>(line[i])))
                    hex += char(tolower(static_cast<unsigned char>(line[i])));
            payloads.push_back(hex);
        }
        return payloads;
    }
    // Those of them whose every payload byte is the one given: the stream
    // of a phone that sends that byte alone, relayed untouched.
    int rtp_packets_of_byte(int port, unsigned byte, size_t from = 0) {
        char wanted[3];
        snprintf(wanted, sizeof wanted, "%02x", byte & 0xffu);
        int n = 0;
        for (const std::string& hex : payloads_to(port, from)) {
            bool same = hex.size() >= 2;
            for (size_t i = 0; same && i + 1 < hex.size(); i += 2)
                same = hex.compare(i, 2, wanted) == 0;
            if (same) n++;
        }
        return n;
    }
    // Those of them that carry sound louder than about -30 dBFS: a tone,
    // not comfort noise or silence.
    int loud_rtp_packets_to(int port, size_t from = 0) {
        std::string pattern = loudness_to(port, from);
        return int(std::count(pattern.begin(), pattern.end(), 'L'));
    }
    // One character per packet, in order: "L" for a loud one, "." else.
    std::string loudness_to(int port, size_t from = 0) {
        std::string pattern;
        for (const std::string& hex : payloads_to(port, from)) {
            int peak = 0;
            for (size_t i = 0; i + 1 < hex.size(); i += 2) {
                unsigned byte = unsigned(std::stoul(hex.substr(i, 2), nullptr, 16));
                // G.711 mu-law: the complemented byte holds exponent and mantissa.
                unsigned u = ~byte & 0xffu;
                int magnitude = int((((u & 0x0fu) << 3) + 0x84u) << ((u >> 4) & 7u)) - 0x84;
                if (magnitude > peak) peak = magnitude;
            }
            pattern += peak >= 1000 ? 'L' : '.';
        }
        return pattern;
    }
};

}  // namespace daemon_fixture
