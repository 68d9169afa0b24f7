// A capture written in batches, read back by tshark: every datagram over
// IPv4 and IPv6 with its addresses, ports and lengths, the IPv4 header and
// IPv6 UDP checksums verified, SIP and RTP recognised inside.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "media/audio_thread.h"
#include "media/packet_capture.h"
#include "support/shell.h"

namespace {
namespace media_packet_capture_peer {

adr_port endpoint(const char* ip, int port) {
    adr_port a;
    adr_port_init(a, parse_ip_adr(str(ip)), port);
    return a;
}

str rtp_packet(int seq) {
    unsigned char h[12] = {0x80, 0, uint8_t(seq >> 8), uint8_t(seq), 0, 0, 0, 160, 1, 2, 3, 4};
    str p(h, 12);
    str_append(p, str_repeat(char(0xff), 160));
    return p;
}

std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> out;
    std::stringstream s(text);
    std::string item;
    while (std::getline(s, item, separator))
        out.push_back(item);
    return out;
}

// The audio thread's plain append of one batch.
void write_batch(const capture_batch& batch) {
    media_request r;
    r.kind = media_request::appending;
    r.name = batch.file;
    r.data = batch.data;
    r.first_part = batch.first;
    process_append_request(r);
}

TEST(packet_capture_tshark, datagrams_read_back) {
    std::string base = temp_file("");
    str file = str((base + ".pcap").c_str());
    adr_port phone4 = endpoint("192.0.2.10", 5060), pbx4 = endpoint("192.0.2.1", 5060);
    adr_port phone6 = endpoint("2001:db8::10", 40002), pbx6 = endpoint("2001:db8::1", 40000);
    str invite =
        str("INVITE sip:100@192.0.2.1 SIP/2.0\r\nVia: SIP/2.0/UDP 192.0.2.10;branch=z9hG4bK1\r\n"
            "From: <sip:200@192.0.2.10>;tag=1\r\nTo: <sip:100@192.0.2.1>\r\nCall-ID: c1\r\n"
            "CSeq: 1 INVITE\r\nContent-Length: 0\r\n\r\n");

    packet_capture c;
    time_ns t = time_ns_now();
    // A SIP message from before the capture started comes first in the file.
    capture_packet(c, invite, phone4, pbx4, t);
    capture_set_file(c, file);
    capture_packet(c, rtp_packet(7), pbx6, phone6, t + 20000000);
    capture_packet(c, rtp_packet(8), phone6, pbx6, t + 40000000);
    capture_packet(c, rtp_packet(9), pbx4, endpoint("192.0.2.10", 40002), t + 50000000);
    // Odd length: the checksum takes the last byte as a high byte.
    capture_packet(c, str("odd"), pbx6, phone6, t + 60000000);

    // The audio thread's two writes: the first with the header, then the last.
    capture_batch first, last;
    ASSERT_TRUE(capture_take_batch(c, false, first));
    write_batch(first);
    capture_packet(c, rtp_packet(10), phone6, pbx6, t + 80000000);
    ASSERT_TRUE(capture_take_batch(c, true, last));
    EXPECT_FALSE(last.first);
    write_batch(last);

    std::string fields = run_command(
        "tshark -r " + base +
        ".pcap -o ip.check_checksum:TRUE -o udp.check_checksum:TRUE "
        "-d udp.port==40000,rtp -d udp.port==40002,rtp -T fields -E separator=, "
        "-e frame.len -e ip.src -e ipv6.src -e udp.srcport -e udp.dstport -e udp.length "
        "-e ip.checksum.status -e udp.checksum.status -e sip.Method -e rtp.seq 2>/dev/null");
    std::vector<std::string> lines = split(fields, '\n');
    struct {
        const char* length;
        const char* ip;
        const char* ip6;
        const char* ports;
        const char* udp_length;
        const char* ip_check;
        const char* udp_check;
        const char* inside;
    } expected[] = {
        {"", "192.0.2.10", "", "5060,5060", "", "1", "", "INVITE"},
        {"234", "", "2001:db8::1", "40000,40002", "180", "", "1", "7"},
        {"234", "", "2001:db8::10", "40002,40000", "180", "", "1", "8"},
        {"214", "192.0.2.1", "", "5060,40002", "180", "1", "", "9"},
        {"65", "", "2001:db8::1", "40000,40002", "11", "", "1", ""},
        {"234", "", "2001:db8::10", "40002,40000", "180", "", "1", "10"},
    };
    ASSERT_EQ(lines.size(), std::size(expected)) << fields;
    for (size_t i = 0; i < lines.size(); i++) {
        std::vector<std::string> f = split(lines[i] + ",", ',');
        ASSERT_GE(f.size(), 10u) << lines[i];
        auto& e = expected[i];
        if (*e.length) {
            EXPECT_EQ(f[0], e.length) << lines[i];
        }
        EXPECT_EQ(f[1], e.ip) << lines[i];
        EXPECT_EQ(f[2], e.ip6) << lines[i];
        EXPECT_EQ(f[3] + "," + f[4], e.ports) << lines[i];
        if (*e.udp_length) {
            EXPECT_EQ(f[5], e.udp_length) << lines[i];
        }
        EXPECT_EQ(f[6], e.ip_check) << lines[i];
        // IPv4 datagrams carry no UDP checksum (nothing to verify).
        if (*e.udp_check) {
            EXPECT_EQ(f[7], e.udp_check) << lines[i];
        }
        EXPECT_EQ(f[8] + f[9], e.inside) << lines[i];
    }
    remove((base + ".pcap").c_str());
    remove(base.c_str());
}

}  // namespace media_packet_capture_peer
}  // namespace
