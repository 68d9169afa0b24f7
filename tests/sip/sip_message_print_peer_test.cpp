// Messages printed here, written to a capture with text2pcap, are read by
// tshark's SIP and SDP dissectors without a malformed packet or an error.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "sip/sip_message.h"
#include "sip/sip_message_print.h"
#include "support/hex.h"
#include "support/paths.h"

namespace {
namespace sip_sip_message_print_peer {

std::string fixture(const char* name) {
    std::ifstream f(std::string(source_dir()) + "/tests/fuzz/sip_message_corpus/" + name,
                    std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

std::string run(const std::string& command) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p) return out;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof(buffer), p)) > 0)
        out.append(buffer, n);
    pclose(p);
    return out;
}

// One packet per message in the hex dump form text2pcap reads.
void append_dump(std::string& dump, const std::string& packet) {
    char line[32];
    for (size_t i = 0; i < packet.size(); i++) {
        if (i % 16 == 0) {
            snprintf(line, sizeof(line), "%s%06zx", i ? "\n" : "", i);
            dump += line;
        }
        snprintf(line, sizeof(line), " %02x", (unsigned char)packet[i]);
        dump += line;
    }
    dump += "\n\n";
}

TEST(sip_message_print_peer, tshark_reads_printed_messages) {
    adr_port to;
    to.ip = str("\x7f\x00\x00\x01", 4);
    to.port = 5060;
    transport_code udp;
    udp.code = 1;
    std::vector<std::string> packets;
    for (const char* name : {"wsinv", "esc01", "register", "response", "multipart", "unreason",
                             "lwsdisp", "bext01", "ipv6-bug"}) {
        std::string wire = fixture(name);
        sip_message m{str(wire.data(), int(wire.size()))};
        packets.push_back(text_of(sip_message_print(m, to, udp, 0)));
    }
    sip_message built(str("INVITE"), sip_address(str("<sip:a@h>")), sip_address(str("<sip:b@h>")),
                      str("call-1"), str());
    uri_set(built.request_uri, str("sip:b@{x-pre-adr}"));
    built.cseq = 1;
    built.via.push_back(str("SIP/2.0/UDP {x-pre-adr}:{x-pre-port};branch=z9hG4bK-x;rport"));
    sip_address_set_display(built.from, str("Evil\r\nVia: x \"quoted\" \xc3\xa4"));
    built.contact.emplace_back(str("<sip:a@{x-pre-adr}:{x-pre-port}>;expires=60"));
    built.content_type = str("application/sdp");
    sdp offer;
    offer.connection_address = str("{x-pre-adrs}");
    offer.origin_address = str("{x-pre-adrs}");
    offer.media.emplace_back();
    offer.media[0].media_type = str("audio");
    offer.media[0].port = str("{x-pre-lport}");
    offer.media[0].profile = str("RTP/AVP");
    offer.media[0].formats = {str("0"), str("101")};
    offer.media[0].lines = {str("a=rtpmap:101 telephone-event/8000"), str("a=sendrecv")};
    built.sdps.push_back(offer);
    packets.push_back(text_of(sip_message_print(built, to, udp, 40000)));

    std::string dump;
    for (const std::string& p : packets)
        append_dump(dump, p);
    std::string base = std::string(testing::TempDir()) + "sip_print";
    std::ofstream(base + ".txt") << dump;
    run("text2pcap -q -u 5060,5060 " + base + ".txt " + base + ".pcap 2>&1");
    std::string sip_frames =
        run("tshark -n -r " + base + ".pcap -Y sip -T fields -e frame.number 2>/dev/null");
    EXPECT_EQ(std::count(sip_frames.begin(), sip_frames.end(), '\n'), long(packets.size()))
        << sip_frames;
    std::string bad = run("tshark -n -r " + base +
                          ".pcap -Y '_ws.malformed || "
                          "_ws.expert.severity == error' -T fields -e frame.number "
                          "-e _ws.expert.message 2>/dev/null");
    EXPECT_EQ(bad, "");
    std::string sdp =
        run("tshark -n -r " + base + ".pcap -Y 'frame.number == " + std::to_string(packets.size()) +
            "' -T fields -e sdp.media.port -e sdp.connection_info.address "
            "2>/dev/null");
    EXPECT_EQ(sdp, "40000\t127.0.0.1\n");
}

}  // namespace sip_sip_message_print_peer
}  // namespace
