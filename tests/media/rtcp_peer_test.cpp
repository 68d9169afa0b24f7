// The RTCP a call port sends, read by tshark's RTCP dissector: the packets
// are taken off a loopback socket, written to a capture file and decoded.
#include <gtest/gtest.h>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "media/rtcp.h"
#include "media/rtcp_stats.h"
#include "sip/callport/call_port.h"
#include "sip/sip_transport.h"
#include "support/hex.h"
#include "support/shell.h"
#include "tests/media/rtcp_fixture.h"

namespace {
namespace media_rtcp_peer {

// Appends the low byte first on any host, so 0xA1B2C3D4 goes out as D4 C3 B2 A1. A reader of the
// capture takes the byte order of the header fields from those four bytes, so every header field
// in the file has to be written in this same order.
void put_le32(std::string& out, uint32_t v) {
    for (int i = 0; i < 4; i++)
        out += char(v >> (8 * i));
}

// A capture file of raw IPv4 packets (link type 101), each datagram from
// 127.0.0.1:5004 to 127.0.0.1:5005.
std::string capture_file(const std::vector<std::string>& datagrams) {
    // The 24-byte file header comes first: magic number, format version 2.4, two zero words, the
    // largest packet length and the link type. Raw IPv4 as the link type means each packet starts
    // directly with its IP header, with no Ethernet header in front.
    std::string file;
    put_le32(file, 0xA1B2C3D4);
    // The explicit length is needed because the bytes contain zeros; without it the string would
    // end after the first byte.
    file += std::string("\x02\x00\x04\x00", 4);
    put_le32(file, 0);
    put_le32(file, 0);
    put_le32(file, 65535);
    put_le32(file, 101);
    uint32_t second = 1700000000;
    for (const std::string& d : datagrams) {
        // 20 bytes of IPv4 header and 8 of UDP. Starting from zeros matters: the IP checksum field
        // must read as zero while the sum is taken, and a UDP checksum of zero means "not
        // computed" in IPv4.
        std::string ip(28, '\0');
        unsigned char* h = reinterpret_cast<unsigned char*>(ip.data());
        h[0] = 0x45;
        // The IP total length counts both headers and the payload, and fits its 16 bits for
        // payloads up to 65507 bytes.
        put_be16(h + 2, uint32_t(28 + d.size()));
        h[8] = 64;
        h[9] = 17;
        put_be32(h + 12, 0x7F000001);
        put_be32(h + 16, 0x7F000001);
        // The IPv4 header checksum: the ten 16-bit words are added, the carries folded back in and
        // the result inverted. For an empty payload the sum is 0x1832F, which folds to 0x8330, and
        // 0x7CCF is stored. It has to come after the length, protocol and addresses are filled in,
        // since it covers them.
        uint32_t sum = 0;
        for (int i = 0; i < 20; i += 2)
            sum += get_be16(h + i);
        while (sum >> 16)
            sum = (sum & 0xFFFF) + (sum >> 16);
        put_be16(h + 10, ~sum & 0xFFFF);
        put_be16(h + 20, 5004);
        put_be16(h + 22, 5005);
        // The UDP length counts its own 8-byte header but not the IP header.
        put_be16(h + 24, uint32_t(8 + d.size()));
        std::string packet = ip + d;
        put_le32(file, second++);
        put_le32(file, 0);
        // Captured length and original length are equal, which tells the reader that the packet
        // was not cut short.
        put_le32(file, uint32_t(packet.size()));
        put_le32(file, uint32_t(packet.size()));
        file += packet;
    }
    return temp_file(file);
}

// tshark's fields of each frame, by field name (values of repeated fields
// joined by ",").
std::vector<std::map<std::string, std::string>> dissect(const std::string& file,
                                                        const std::vector<std::string>& fields) {
    // Port 5005 is the destination that capture_file writes, so this rule makes tshark decode the
    // payload as RTCP. The -e options are added in the order of the field list, and the parsing
    // below relies on the columns coming back in that order.
    std::string command = "tshark -r " + file + " -d udp.port==5005,rtcp -T fields -E separator=/t";
    for (const std::string& f : fields)
        command += " -e " + f;
    std::string output = run_command(command + " 2>/dev/null");
    std::vector<std::map<std::string, std::string>> frames;
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        std::map<std::string, std::string> frame;
        std::istringstream cells(line);
        std::string cell;
        for (const std::string& f : fields) {
            // When the line has run out, getline can leave the previous cell's text in place, so
            // it is cleared here; otherwise a missing column would repeat its neighbour's value.
            if (!std::getline(cells, cell, '\t')) cell.clear();
            frame[f] = cell;
        }
        frames.push_back(frame);
    }
    return frames;
}

// Builds a port by hand with just the identity and addresses that the test reads back from the
// packets. The peer must stay alive while the port sends, as its socket is the destination.
std::unique_ptr<call_port> port_towards(const rtcp_far_end& peer) {
    auto port = std::make_unique<call_port>();
    port->number = 9;
    port->ssrc = ssrc_of(0x11223344);
    port->remote_ssrc = ssrc_of(0x55667788);
    port->cname = str("port9@192.0.2.10");
    open_udp(port->rtcp_socket, 0, parse_ip_adr(str("127.0.0.1")), false);
    port->rtcp_destination = loopback(peer.port);
    return port;
}

TEST(RtcpTshark, ReportDescriptionExtendedReportAndBye) {
    rtcp_far_end peer;
    auto port = port_towards(peer);
    port->packets_sent = 2500;
    port->octets_sent = 400000;
    port->send_timestamp = 123456;
    // The blocks must be negotiated before the loop below, because record_packet keeps nothing
    // while XR is off.
    parse_rtcp_xr(port->rtcp,
                  str("pkt-loss-rle pkt-dup-rle pkt-rcpt-times=400 stat-summary voip-metrics"));
    // The far end's packets 65500 to 65699 (wrapping the 16-bit number), two
    // lost and one duplicated, 20 ms apart with some jitter.
    for (int i = 0; i < 200; i++) {
        if (i == 40 || i == 41) continue;
        // The number is kept unwrapped for record_packet, while update_sequence gets the 16 bits
        // seen on the wire: i = 36 gives 65536 and 0. The lost packets, 65540 and 65541, therefore
        // lie after the wrap.
        int s = 65500 + i;
        uint32_t arrival = uint32_t(8000 + i * 160 + (i % 3) * 24);
        update_sequence(port->rtcp, uint16_t(s));
        update_jitter(port->rtcp, uint32_t(i * 160), arrival);
        record_packet(port->rtcp, s, uint32_t(i * 160), arrival);
        if (i == 77) {
            update_sequence(port->rtcp, uint16_t(s));
            record_packet(port->rtcp, s, uint32_t(i * 160), arrival);
        }
    }
    // A receiver reference time block as the far end would send it. The middle 32 bits of its
    // 64-bit timestamp, 0x12345678, are what the port must echo, and they give rise to the type 5
    // block among those expected below.
    unsigned char rrt[12] = {4, 0, 0, 2, 0, 0, 0x12, 0x34, 0x56, 0x78, 0, 0};
    store_rrt(port->rtcp, rrt, sizeof rrt, time_ns_now());
    port->last_sr_ntp = ssrc_of(0xABCD1234);
    port->last_sr_time = time_ms_now() - 1000;
    send_rtcp(*port);
    // The report is taken off the socket and copied before the BYE is sent, so the two datagrams
    // cannot be mixed up and `sent` can be reused.
    std::vector<unsigned char> sent = peer.receive();
    std::string report(sent.begin(), sent.end());
    port->rtcp_bye_owed = 1;
    send_rtcp_bye(*port, str("Call Disconnected"));
    sent = peer.receive();
    std::string bye(sent.begin(), sent.end());
    // receive() gives an empty vector after its timeout, so the test stops here instead of
    // decoding frames with no RTCP in them.
    ASSERT_FALSE(report.empty());
    ASSERT_FALSE(bye.empty());
    std::string file = capture_file({report, bye});

    std::vector<std::string> fields = {"rtcp.pt",
                                       "rtcp.senderssrc",
                                       "rtcp.ssrc.identifier",
                                       "rtcp.ssrc.fraction",
                                       "rtcp.ssrc.cum_nr",
                                       "rtcp.ssrc.ext_high",
                                       "rtcp.ssrc.jitter",
                                       "rtcp.ssrc.lsr",
                                       "rtcp.sdes.type",
                                       "rtcp.sdes.text",
                                       "rtcp.xr.bt",
                                       "rtcp.xr.beginseq",
                                       "rtcp.xr.endseq",
                                       "rtcp.xr.lrr",
                                       "rtcp.xr.stats.lost",
                                       "rtcp.xr.stats.dups",
                                       "rtcp.xr.voipmetrics.gmin",
                                       "rtcp.xr.voipmetrics.moslq",
                                       "rtcp.xr.voipmetrics.rerl",
                                       "rtcp.length_check",
                                       "_ws.expert.severity",
                                       "_ws.malformed"};
    auto frames = dissect(file, fields);
    // An assertion rather than an expectation, because frames[0] and frames[1] are indexed below.
    ASSERT_EQ(frames.size(), 2u);
    std::map<std::string, std::string>& f = frames[0];
    EXPECT_EQ(f["rtcp.pt"], "200,202,207");
    EXPECT_EQ(f["rtcp.senderssrc"], "0x11223344,0x11223344");  // SR and XR
    EXPECT_EQ(f["rtcp.ssrc.identifier"].substr(0, 10), "0x55667788");
    // 2 of 200 lost, and the duplicate counts against the loss.
    // tshark shows the VoIP metrics' loss rate (2 x 256 / 200) in the same field.
    EXPECT_EQ(f["rtcp.ssrc.fraction"], "1,3");
    // 200 packets were expected and 199 arrived, counting the duplicate, so the cumulative figure
    // is 1 although two numbers are missing.
    EXPECT_EQ(f["rtcp.ssrc.cum_nr"], "1");
    // The last number sent is 65699, which is one wrap plus 163.
    EXPECT_EQ(f["rtcp.ssrc.ext_high"], std::to_string(65536 + 163));
    EXPECT_EQ(f["rtcp.ssrc.jitter"], std::to_string(port->rtcp.jitter));
    EXPECT_EQ(f["rtcp.ssrc.lsr"], std::to_string(0xABCD1234u));
    // Item types CNAME, TOOL and the end marker; the texts below follow the same order.
    EXPECT_EQ(f["rtcp.sdes.type"], "1,6,0");
    EXPECT_EQ(f["rtcp.sdes.text"], "port9@192.0.2.10," + text_of(get_user_agent()));
    // Receipt times come in one block per run of received packets.
    EXPECT_EQ(f["rtcp.xr.bt"], "1,2,3,3,5,6,7");
    // Loss, duplicate and receipt-time blocks all begin at the first packet.
    EXPECT_EQ(f["rtcp.xr.beginseq"].substr(0, 17), "65500,65500,65500");
    EXPECT_EQ(f["rtcp.xr.lrr"], std::to_string(0x12345678u));
    // The summary block counts losses and duplicates apart, so it shows 2 where the report block
    // shows 1.
    EXPECT_EQ(f["rtcp.xr.stats.lost"], "2");
    EXPECT_EQ(f["rtcp.xr.stats.dups"], "1");
    EXPECT_EQ(f["rtcp.xr.voipmetrics.gmin"], "16");
    EXPECT_EQ(f["rtcp.xr.voipmetrics.rerl"], "127");
    EXPECT_EQ(f["_ws.malformed"], "");
    // No warning (0x600000) or error (0x800000) of the dissector.
    EXPECT_EQ(f["_ws.expert.severity"].find("6291456"), std::string::npos);
    EXPECT_EQ(f["_ws.expert.severity"].find("8388608"), std::string::npos);
    EXPECT_EQ(f["rtcp.length_check"].find("False"), std::string::npos);

    std::map<std::string, std::string>& b = frames[1];
    // The exact match also requires that the BYE travels with no other RTCP packet in its
    // datagram.
    EXPECT_EQ(b["rtcp.pt"], "203");
    EXPECT_EQ(b["_ws.malformed"], "");

    // The display filter keeps only the BYE frame, so the SSRC found below cannot come from the
    // report in the same file.
    std::string bye_text =
        run_command("tshark -r " + file + " -d udp.port==5005,rtcp -Y rtcp.pt==203 -V 2>/dev/null");
    EXPECT_NE(bye_text.find("Call Disconnected"), std::string::npos) << bye_text;
    EXPECT_NE(bye_text.find("0x11223344"), std::string::npos);
    remove(file.c_str());
}

}  // namespace media_rtcp_peer
}  // namespace
