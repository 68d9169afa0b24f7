// A call port's RTCP: the compound packet it sends over loopback, the BYE,
// and what it reads from the far end's packets, malformed ones included.
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

#include "base/timer.h"
#include "media/rtcp.h"
#include "media/rtcp_stats.h"
#include "media/srtp.h"
#include "sip/callport/call_port.h"
#include "sip/sip_transport.h"
#include "support/hex.h"
#include "support/log_capture.h"
#include "tests/media/rtcp_fixture.h"
#include "tests/sip/callport/port_fixture.h"

namespace {
namespace media_rtcp {

// A port in a call: both SSRCs known, its RTCP socket open towards the far
// end's socket.
std::unique_ptr<call_port> sending_port(const rtcp_far_end& peer) {
    // Number 7 is the prefix of the log line the SRTCP test expects. Local port 0 lets the kernel
    // pick a free one, so ports of several tests never compete, and the destination is whatever
    // port the far end's own socket was given.
    auto port = std::make_unique<call_port>();
    port->number = 7;
    port->ssrc = ssrc_of(0x11223344);
    port->remote_ssrc = ssrc_of(0x55667788);
    port->cname = str("abc@10.0.0.1");
    open_udp(port->rtcp_socket, 0, parse_ip_adr(str("127.0.0.1")), false);
    port->rtcp_destination = loopback(peer.port);
    return port;
}

// The ten sequence numbers 50, 150 and so on up to 950 are left out, so the report block has to
// show 10 lost and 1000 as the highest. SR fields are checked at fixed offsets, and the SDES is
// then looked for right behind its 52 bytes.
TEST(RtcpSending, SenderReportAndSourceDescription) {
    rtcp_far_end peer;
    auto port = sending_port(peer);
    port->packets_sent = 1000;
    port->octets_sent = 160000;
    port->send_timestamp = 0xCAFEBABE;
    // 990 of the far end's packets 1 to 1000 arrived.
    for (int s = 1; s <= 1000; s++)
        if (s % 100 != 50) update_sequence(port->rtcp, uint16_t(s));
    // Odd packets are 40 units off on one of the two clocks, so each neighbouring pair differs by
    // 40 and the smoothed estimate climbs towards 40. At 8 units per millisecond that would be
    // only 5 ms, so a value above 8 shows that the field is kept in timestamp units.
    for (int i = 0; i < 50; i++)
        update_jitter(port->rtcp, uint32_t(i * 160), uint32_t(i * 160 + (i % 2) * 40));
    // The port keeps the middle 32 bits of the last SR's NTP time as four raw bytes in network
    // order. They come back unchanged as 0x12345678 in the report block.
    unsigned char lsr[4] = {0x12, 0x34, 0x56, 0x78};
    port->last_sr_ntp = str(lsr, 4);
    // The clock is read before and after sending. The report's own time is not known exactly, so
    // its NTP seconds and its delay are checked against the range these two readings span.
    time_ms before = time_ms_now();
    port->last_sr_time = before - 3000;
    send_rtcp(*port);
    time_ms after = time_ms_now();
    std::vector<unsigned char> p = peer.receive();
    // 52 bytes are 8 of header and SSRC, 20 of sender information and 24 for one report block.
    ASSERT_GE(p.size(), 52u);
    const unsigned char* sr = p.data();
    // 0x81 is version 2 with one report block, c8 is type 200, and length 000c counts 32-bit words
    // less one: 13 words, or 52 bytes.
    EXPECT_EQ(hex_of(str(sr, 8)), "81c8000c11223344");
    // NTP counts seconds from 1900 and the system clock from 1970; 2208988800 is the distance
    // between the two.
    uint32_t seconds = get_be32(sr + 8);
    EXPECT_GE(seconds, uint32_t(before / 1000 + 2208988800u));
    EXPECT_LE(seconds, uint32_t(after / 1000 + 2208988800u));
    EXPECT_EQ(get_be32(sr + 16), 0xCAFEBABEu);
    EXPECT_EQ(get_be32(sr + 20), 1000u);
    EXPECT_EQ(get_be32(sr + 24), 160000u);
    EXPECT_EQ(get_be32(sr + 28), 0x55667788u);
    // The division gives 2.56 and the fraction is cut to 2. It shares its 32-bit word with the
    // 24-bit cumulative loss, hence the mask on the next check.
    EXPECT_EQ(sr[32], 2);  // 10 x 256 / 1000
    EXPECT_EQ(get_be32(sr + 32) & 0xFFFFFF, 10u);
    // The upper 16 bits count wraps of the sequence number. None happened here, so the whole word
    // is simply the highest number received.
    EXPECT_EQ(get_be32(sr + 36), 1000u);
    EXPECT_EQ(get_be32(sr + 40), uint32_t(port->rtcp.jitter));  // timestamp units
    EXPECT_GT(port->rtcp.jitter, 8);
    EXPECT_EQ(get_be32(sr + 44), 0x12345678u);
    // The delay since the last SR is in units of 1/65536 s: 3000 ms x 65536 / 1000 = 196608. The
    // upper bound adds the time that passed around the send; 5 ms more would allow 196935.
    uint32_t dlsr = get_be32(sr + 48);
    EXPECT_GE(dlsr, 196608u);
    EXPECT_LE(dlsr, uint32_t((3000 + after - before) * 65536 / 1000));

    const unsigned char* sdes = sr + 52;
    int sdes_length = int(get_be16(sdes + 2) + 1) * 4;
    ASSERT_EQ(p.size(), size_t(52 + sdes_length));  // no XR negotiated
    EXPECT_EQ(sdes[0], 0x81);
    EXPECT_EQ(sdes[1], 202);
    EXPECT_EQ(get_be32(sdes + 4), 0x11223344u);
    // Items are a type byte, a length byte and the text without a terminator. CNAME is type 1 and
    // its 12 characters end at offset 22, where the TOOL item, type 6, has to begin.
    EXPECT_EQ(sdes[8], 1);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(sdes + 10), sdes[9]), "abc@10.0.0.1");
    const unsigned char* tool = sdes + 10 + sdes[9];
    EXPECT_EQ(tool[0], 6);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(tool + 2), tool[1]),
              text_of(get_user_agent()));
    for (const unsigned char* z = tool + 2 + tool[1]; z < sdes + sdes_length; z++)
        EXPECT_EQ(*z, 0);
    // A chunk ends with at least one zero byte and is then filled up to a 32-bit boundary. Text
    // that ends exactly on a boundary therefore still needs four more zero bytes, which is why the
    // comparison is strict.
    EXPECT_LT(int(tool + 2 + tool[1] - sdes), sdes_length);  // at least the null item
    EXPECT_TRUE(rtcp_compound_valid(p.data(), int(p.size())));
}

TEST(RtcpSending, ExtendedReportWhenNegotiated) {
    rtcp_far_end peer;
    auto port = sending_port(peer);
    // The three names switch on the XR blocks of types 1, 6 and 7, in the order expected below.
    // Without this call the compound ends after the SDES, as the test above checks.
    parse_rtcp_xr(port->rtcp, str("pkt-loss-rle stat-summary voip-metrics"));
    // 200 sequence numbers with one gap at 150 give the loss block something to describe. Both
    // clock values are equal, so no jitter is added.
    for (int s = 100; s < 300; s++)
        if (s != 150) record_packet(port->rtcp, s, uint32_t(s * 160), uint32_t(s * 160));
    send_rtcp(*port);
    std::vector<unsigned char> p = peer.receive();
    ASSERT_TRUE(rtcp_compound_valid(p.data(), int(p.size())));
    int o = 0;
    std::vector<int> types;
    const unsigned char* xr = nullptr;
    int xr_length = 0;
    // Each packet's length field leads to the next header. This is only sound because the compound
    // was checked first; a wrong length would send the walk past the buffer.
    while (o < int(p.size())) {
        types.push_back(p[size_t(o) + 1]);
        int n = int(get_be16(&p[size_t(o) + 2]) + 1) * 4;
        if (p[size_t(o) + 1] == 207) {
            xr = &p[size_t(o)];
            xr_length = n;
        }
        o += n;
    }
    EXPECT_EQ(types, (std::vector<int>{200, 202, 207}));
    ASSERT_NE(xr, nullptr);
    std::vector<int> blocks;
    // Blocks start behind the 4-byte header and the sender's SSRC. Their length field also counts
    // words less one, so the step is the same as between packets: a VoIP Metrics block with length
    // 8 takes 36 bytes.
    for (int b = 8; b < xr_length; b += int(get_be16(xr + b + 2) + 1) * 4)
        blocks.push_back(xr[b]);
    EXPECT_EQ(blocks, (std::vector<int>{1, 6, 7}));
    // The port keeps a copy of the metrics block it sent. The SSRC inside names the stream being
    // judged, the far end's, not the sender of the report.
    EXPECT_EQ(hex_of(port->local_xr_metrics), hex_of(str(port->rtcp.voip_metrics_block, 36)));
    voip_metrics m;
    ASSERT_TRUE(read_voip_metrics(port->rtcp.voip_metrics_block, 36, m));
    EXPECT_EQ(m.ssrc, 0x55667788u);
}

// Silence is shown without waiting for a timeout: both reports must be suppressed for the BYE,
// type 203, to be the first datagram in the peer's queue. It also shows that a T.38 destination
// holds back reports but not the BYE.
TEST(RtcpSending, NothingBeforeTheFarEndsSsrcNorDuringFax) {
    rtcp_far_end peer;
    auto port = sending_port(peer);
    port->remote_ssrc = str();
    send_rtcp(*port);
    // With the SSRC known again, the T.38 destination is the only thing left that can stop the
    // second report.
    port->remote_ssrc = ssrc_of(1);
    port->t38_destination = loopback(9);
    send_rtcp(*port);
    // The BYE is the first datagram the far end sees.
    port->rtcp_bye_owed = 1;
    send_rtcp_bye(*port, str("Call Disconnected"));
    std::vector<unsigned char> p = peer.receive();
    ASSERT_GE(p.size(), 2u);
    EXPECT_EQ(p[1], 203);
}

TEST(RtcpSending, ByeOnceWithTheReason) {
    rtcp_far_end peer;
    auto port = sending_port(peer);
    port->rtcp_bye_owed = 1;
    send_rtcp_bye(*port, str("Disconnect Call"));
    // The first call sets rtcp_bye_owed back to 0, so this one finds nothing owed and sends
    // nothing. Its different reason would show up if it did.
    send_rtcp_bye(*port, str("Call Disconnected"));
    send_rtcp(*port);  // the next datagram is a report, not a second BYE
    std::vector<unsigned char> bye = peer.receive();
    // Length 5 means 24 bytes: 4 of header, 4 of SSRC, the reason's length byte 0f and its 15
    // characters. That is a whole number of words, so no filling follows.
    EXPECT_EQ(hex_of(str(bye.data(), int(bye.size()))),
              "81cb0005112233440f" + hex_of(str("Disconnect Call")));
    EXPECT_EQ(port->rtcp_bye_owed, 0);
    std::vector<unsigned char> next = peer.receive();
    ASSERT_GE(next.size(), 2u);
    EXPECT_EQ(next[1], 200);
}

TEST(RtcpSending, TimerTickSendsAndArmsAgain) {
    rtcp_far_end peer;
    // The numbers just outside the port table must be ignored; these two calls pass by returning
    // at all.
    rtcp_timer_tick(-1);
    rtcp_timer_tick(call_port_count);
    // The tick takes a port number, so it needs a port from the table. The fields of a model port
    // are copied into the last entry.
    call_port& port = get_call_port(call_port_count - 1);
    auto model = sending_port(peer);
    port.ssrc = model->ssrc;
    port.remote_ssrc = model->remote_ssrc;
    port.rtcp_socket = model->rtcp_socket;
    port.rtcp_destination = model->rtcp_destination;
    rtcp_timer_tick(call_port_count - 1);
    std::vector<unsigned char> p = peer.receive();
    ASSERT_GE(p.size(), 2u);
    EXPECT_EQ(p[1], 200);
    EXPECT_TRUE(timeout_is_armed(port.rtcp_timer));
    // The tick arms the timer for the next report in about five seconds. The lower bound leaves up
    // to a second for a slow test run.
    int64_t remaining = timeout_remaining_ms(port.rtcp_timer);
    EXPECT_GT(remaining, 4000);
    EXPECT_LE(remaining, 5000);
    // The table outlives the test. An armed timer, a known SSRC or an open socket left here would
    // leak into later tests that use the same entry.
    clear(port.rtcp_timer);
    port.ssrc = port.remote_ssrc = str();
    close_udp(port.rtcp_socket);
    clear_adr_port(port.rtcp_destination);
}

// A datagram of the test's own to the far end, sent after whatever the
// port sent there: it arrives behind it.
void send_marker(const rtcp_far_end& to) {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(uint16_t(to.port));
    sendto(fd, "marker", 6, 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
    close(fd);
}

// The report goes out in every case; only the comfort noise packet on the RTP socket depends on
// the silence. Silence is judged in rounded seconds with the limit at six, so 5600 ms counts as
// six and 5300 ms as five.
TEST(RtcpSending, KeepAliveWhenTheRelayedStreamFallsSilent) {
    const struct {
        const char* name;
        bool relay_started;
        int silent_ms;  // since the last relayed packet; 0: none sent
        bool keep_alive;
    } cases[] = {
        {"silent for six seconds", true, 6000, true},
        {"five and a half seconds round to six", true, 5600, true},
        {"five seconds and a bit round to five", true, 5300, false},
        {"relayed a moment ago", true, 100, false},
        {"nothing relayed yet", true, 0, false},
        {"stream not established", false, 6000, false},
    };
    rtcp_far_end rtcp_peer, rtp_peer;
    const int number = call_port_count - 2;
    call_port& port = get_call_port(number);
    auto model = sending_port(rtcp_peer);
    port.ssrc = model->ssrc;
    port.remote_ssrc = model->remote_ssrc;
    port.rtcp_socket = model->rtcp_socket;
    port.rtcp_destination = model->rtcp_destination;
    open_udp(port.rtp_socket, 0, parse_ip_adr(str("127.0.0.1")), false);
    port.rtp_destination = loopback(rtp_peer.port);
    // The destination is set on the socket as well as in the port's field, because a send that
    // names no address goes where the socket points.
    set_destination(port.rtp_socket, port.rtp_destination);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        port.relay_started = c.relay_started;
        // Computed anew for each case, so time spent on earlier cases does not add to the silence.
        // 0 has to stay 0, as it stands for a stream that never sent and not for a very old
        // packet.
        port.last_sent_time = c.silent_ms ? time_ns_now() - time_ns_from_ms(c.silent_ms) : 0;
        rtcp_timer_tick(number);
        // The tick has just armed the timer again; it is stopped so that only the explicit calls
        // in this loop send anything.
        clear(port.rtcp_timer);
        std::vector<unsigned char> report = rtcp_peer.receive();
        ASSERT_GE(report.size(), 2u);
        EXPECT_EQ(report[1], 200) << "the report goes out either way";
        // With the marker queued behind whatever the tick sent, a missing keep-alive is seen at
        // once: the marker itself is then the first datagram.
        send_marker(rtp_peer);
        std::vector<unsigned char> first = rtp_peer.receive();
        if (c.keep_alive) {
            // 12 bytes of RTP header and one byte of noise level. The mask removes the marker bit
            // from the payload type, and the SSRC sits at offset 8.
            ASSERT_EQ(first.size(), 13u);
            EXPECT_EQ(first[1] & 0x7f, 13) << "comfort noise";
            EXPECT_EQ(hex_of(str(first.data() + 8, 4)), "11223344");
            first = rtp_peer.receive();
        }
        // Reading up to the marker also shows that at most one keep-alive was sent, and it leaves
        // the socket empty for the next case.
        EXPECT_EQ(std::string(first.begin(), first.end()), "marker");
    }
    port.ssrc = port.remote_ssrc = str();
    port.relay_started = 0;
    port.last_sent_time = 0;
    close_udp(port.rtcp_socket);
    close_udp(port.rtp_socket);
    clear_adr_port(port.rtcp_destination);
    clear_adr_port(port.rtp_destination);
}

struct finish_case {
    int length;
    int finished;
    const char* tail;  // hex of the bytes behind the original length
};

TEST(RtcpFinish, LengthAndPadding) {
    // Lengths are rounded up to whole words, and the last padding byte holds the number of padding
    // bytes: 9 becomes 12 with 00 00 03, 11 becomes 12 with a single 01. A length of 0 stays 0 and
    // yields no packet.
    const finish_case cases[] = {{8, 8, ""},     {9, 12, "000003"},  {10, 12, "0002"},
                                 {11, 12, "01"}, {13, 16, "000003"}, {0, 0, ""}};
    for (const finish_case& c : cases) {
        // The 0xEE filling makes sure that zeros found in the padding were written by finish_rtcp
        // and were not there before.
        unsigned char p[32];
        memset(p, 0xEE, sizeof p);
        p[0] = 0x81;
        int n = finish_rtcp(p, c.length);
        EXPECT_EQ(n, c.finished) << c.length;
        if (!n) continue;
        EXPECT_EQ(get_be16(p + 2), uint32_t(n / 4 - 1)) << c.length;
        // Padding sets bit 0x20 of the first byte, turning 0x81 into 0xA1. A length that is
        // already a multiple of four must leave it clear.
        EXPECT_EQ(p[0], c.finished != c.length ? 0xA1 : 0x81) << c.length;
        EXPECT_EQ(hex_of(str(p + c.length, n - c.length)), c.tail) << c.length;
    }
}

// Packets the far end sends: an SR from it with a block about our stream,
// its SDES, and an XR with a Receiver Reference Time, a DLRR for us and a
// VoIP Metrics block.
std::vector<unsigned char> far_end_compound(time_ms now) {
    // SR with one block, SDES, XR header with SSRC, Receiver Reference Time, DLRR and VoIP
    // Metrics: 136 bytes, all zero at first, so fields not set below read as 0. Other tests rely
    // on these offsets to spoil single bytes.
    std::vector<unsigned char> p(52 + 12 + 8 + 12 + 16 + 36);
    unsigned char* sr = p.data();
    sr[0] = 0x81;
    sr[1] = 200;
    put_be16(sr + 2, 12);
    put_be32(sr + 4, 0x55667788);
    // The middle 32 bits of this NTP time, the low half of the seconds and the high half of the
    // fraction, are 0001 and abcd. That is the value receiving tests look for in last_sr_ntp.
    put_be32(sr + 8, 0xE0000001);
    put_be32(sr + 12, 0xABCD0000);
    unsigned char* block = sr + 28;
    put_be32(block, 0x11223344);
    put_be32(block + 12, 160);  // jitter, timestamp units
    // Times here are in 1/65536 s. The round trip is now less the SR's time less the holding time:
    // 0x8000 - 0x4000 = 0x4000, a quarter second.
    uint32_t middle = ntp_middle(now);
    put_be32(block + 16, middle - 0x8000);  // our SR went out half a second ago
    put_be32(block + 20, 0x4000);           // and was held a quarter second
    unsigned char* sdes = sr + 52;
    sdes[0] = 0x81;
    sdes[1] = 202;
    put_be16(sdes + 2, 2);
    put_be32(sdes + 4, 0x55667788);
    unsigned char* xr = sdes + 12;
    xr[0] = 0x80;
    xr[1] = 207;
    put_be16(xr + 2, uint32_t((8 + 12 + 16 + 36) / 4 - 1));
    put_be32(xr + 4, 0x55667788);
    unsigned char* rrt = xr + 8;
    rrt[0] = 4;
    put_be16(rrt + 2, 2);
    put_be32(rrt + 4, 0x0000AAAA);
    put_be32(rrt + 8, 0xBBBB0000);
    unsigned char* dlrr = rrt + 12;
    dlrr[0] = 5;
    put_be16(dlrr + 2, 3);
    put_be32(dlrr + 4, 0x11223344);
    // Sent one second ago and held for half a second, which leaves a round trip of 0x8000. It
    // differs from the SR's on purpose of telling the two samples apart.
    put_be32(dlrr + 8, middle - 0x10000);
    put_be32(dlrr + 12, 0x8000);
    voip_metrics m;
    m.ssrc = 0x11223344;
    m.loss_rate = 13;
    m.mos_lq = 40;
    m.mos_cq = 38;
    write_voip_metrics(m, dlrr + 16);
    return p;
}

TEST(RtcpReceiving, CompoundFromTheFarEnd) {
    rtcp_far_end peer;
    auto port = sending_port(peer);
    // An empty destination shows that the address found there afterwards was taken from the
    // sender.
    clear_adr_port(port->rtcp_destination);
    std::vector<unsigned char> p = far_end_compound(time_ms_now());
    adr_port sender = loopback(40000);
    // The arrival time of 77 s is far from the real clock and easy to recognise in the fields that
    // store it. The round trips still come out right, so they are measured against the wall clock
    // and not this argument.
    rtcp_input(*port, p.data(), int(p.size()), sender, time_ns_from_seconds(77));
    EXPECT_EQ(port->rtcp.bad_packets, 0u);
    EXPECT_EQ(hex_of(port->last_sr_ntp), "0001abcd");
    EXPECT_EQ(port->remote_jitter, 160);
    // Round trips of 0.25 s (SR) and 0.5 s (DLRR), within a few ms.
    EXPECT_EQ(port->rtcp.rtt_samples, 2);
    // The mean of both samples is 0x6000, or 0.375 s. The tolerance covers the time between
    // building the packet and reading it.
    EXPECT_NEAR(port->rtcp.rtt, (0x4000 + 0x8000) / 2, 1400);  // 20 ms
    EXPECT_TRUE(port->rtcp.lrr_set);
    EXPECT_EQ(port->rtcp.lrr, 0xAAAABBBBu);
    EXPECT_EQ(port->rtcp.lrr_time, time_ns_from_seconds(77));
    EXPECT_EQ(hex_of(port->remote_xr_metrics).substr(0, 16), "0700000811223344");
    EXPECT_EQ(str_length(port->remote_xr_metrics), 36);
    EXPECT_TRUE(adr_port_equals(port->rtcp_source, sender));
    EXPECT_TRUE(adr_port_equals(port->rtcp_destination, sender));  // symmetric
    EXPECT_EQ(port->last_rtp_time, time_ns_from_seconds(77));

    // From another address afterwards: not read.
    port->remote_jitter = 0;
    // The same bytes arrive again, so the sender's address alone decides. The first packet fixed
    // rtcp_source at port 40000.
    rtcp_input(*port, p.data(), int(p.size()), loopback(40002), time_ns_from_seconds(78));
    EXPECT_EQ(port->remote_jitter, 0);
    EXPECT_EQ(port->last_rtp_time, time_ns_from_seconds(77));
}

TEST(RtcpReceiving, ReportsAboutOtherSourcesAreIgnored) {
    rtcp_far_end peer;
    auto port = sending_port(peer);
    // The blocks still name our SSRC, but the packets' sender is no longer the expected one.
    // Neither report times, round trips nor metrics may be taken over.
    port->remote_ssrc = ssrc_of(0x01010101);
    std::vector<unsigned char> p = far_end_compound(time_ms_now());
    rtcp_input(*port, p.data(), int(p.size()), loopback(40000), 1);
    EXPECT_TRUE(str_is_empty(port->last_sr_ntp));
    EXPECT_EQ(port->rtcp.rtt_samples, 0);
    EXPECT_TRUE(str_is_empty(port->remote_xr_metrics));
}

TEST(RtcpReceiving, MalformedDatagramsAreDroppedAndCounted) {
    std::vector<unsigned char> good = far_end_compound(time_ms_now());
    struct bad_case {
        const char* name;
        std::vector<unsigned char> bytes;
    };
    auto changed = [&](int at, unsigned char v) {
        std::vector<unsigned char> b = good;
        b[size_t(at)] = v;
        return b;
    };
    auto cut = [&](size_t n) {
        return std::vector<unsigned char>(good.begin(), good.begin() + long(n));
    };
    std::vector<unsigned char> extra = good;
    extra.push_back(0x81);
    // Some numbers: a cut at 60 leaves 8 of the SDES's 12 bytes; length 5 makes a sender report of
    // 24 bytes where 28 are the minimum; XR block length 40 claims 164 bytes inside a packet of
    // 72.
    const bad_case cases[] = {
        {"four bytes", cut(4)},
        {"version 1", changed(0, 0x41)},
        {"length beyond the datagram", changed(3, 13)},
        {"cut inside the SDES", cut(60)},
        {"trailing byte", extra},
        {"short sender report",
         [] {
             std::vector<unsigned char> b(24, 0);
             b[0] = 0x80;
             b[1] = 200;
             put_be16(b.data() + 2, 5);
             return b;
         }()},
        {"XR block beyond its packet", changed(52 + 12 + 8 + 3, 40)},
        {"second packet of version 0", changed(52, 0x01)},
    };
    rtcp_far_end peer;
    for (const bad_case& c : cases) {
        // A new port for each case, so the counter must be exactly 1 and no source from an earlier
        // case is set.
        auto port = sending_port(peer);
        std::vector<unsigned char> b = c.bytes;
        rtcp_input(*port, b.data(), int(b.size()), loopback(40000), 5);
        EXPECT_EQ(port->rtcp.bad_packets, 1u) << c.name;
        // Most cases begin with a good SR, yet nothing of it is kept: the whole compound is
        // checked before any field changes. Otherwise a broken datagram could fix the source
        // address and shut out the real far end.
        EXPECT_TRUE(adr_port_is_empty(port->rtcp_source)) << c.name;
        EXPECT_TRUE(str_is_empty(port->last_sr_ntp)) << c.name;
        EXPECT_EQ(port->last_rtp_time, 0) << c.name;
    }
}

// SRTCP keys of both directions: what the port sends is checked under
// `far`, what the far end sends is protected under `far`'s own keys.
struct srtcp_keys {
    // Each direction has a sending and a checking context under the same key. The checking ones
    // are set up with four zero bytes in place of an SSRC.
    srtp_context port_out, far_out, far_in, port_check;
    srtcp_keys() {
        str key("0123456789abcdef"), salt("saltsaltsaltsa");
        srtp_set_keys(port_out, key, salt, ssrc_of(0x11223344));
        srtp_set_keys(port_check, key, salt, str_bytes(0, 0, 0, 0));
        str far_key("fedcba9876543210");
        srtp_set_keys(far_out, far_key, salt, ssrc_of(0x55667788));
        srtp_set_keys(far_in, far_key, salt, str_bytes(0, 0, 0, 0));
    }
};

// The far end's compound packet as SRTCP with the index: encrypted (E set)
// or in clear, its tag appended (spoilt when asked).
std::vector<unsigned char> far_end_srtcp(srtp_context& c, uint32_t index, bool encrypted,
                                         bool bad_tag = false) {
    std::vector<unsigned char> p = far_end_compound(time_ms_now());
    int n = int(p.size());
    // Room for the 4-byte index and up to 20 bytes of tag; the final resize cuts the buffer to
    // what was really written.
    p.resize(p.size() + 4 + 20);
    if (encrypted) {
        n = srtp_protect_rtcp(p.data(), c, p.data(), n, index);
    } else {
        // In clear, the index is written with its top bit, the E flag, at 0. The protecting branch
        // already returns a length that includes the index, so the tag follows directly in both.
        put_be32(p.data() + n, index);
        n += 4;
    }
    n = srtp_append_rtcp_tag(c, p.data(), n);
    p.resize(size_t(n));
    // The tag is at the very end, so flipping one bit there spoils it and leaves packet and index
    // intact.
    if (bad_tag) p.back() ^= 1;
    return p;
}

class RtcpSrtcp : public port_table_test {};

TEST_F(RtcpSrtcp, ReadOnlyWithTheRightTagOnce) {
    rtcp_far_end peer;
    srtcp_keys k;
    auto port = sending_port(peer);
    port->srtp_remote_key = str("set");
    port->srtp_in = k.far_in;
    // Kept aside because the replay case must deliver the same bytes with the same index 1. It has
    // to run after the first case, on the same port, which remembers the index.
    std::vector<unsigned char> first = far_end_srtcp(k.far_out, 1, true);
    const struct {
        const char* name;
        std::vector<unsigned char> packet;
        bool read;
    } cases[] = {
        {"encrypted", first, true},
        {"in clear with index, tag and E clear", far_end_srtcp(k.far_out, 2, false), true},
        {"wrong tag", far_end_srtcp(k.far_out, 3, true, true), false},
        {"replayed", first, false},
        {"short", std::vector<unsigned char>(first.begin(), first.begin() + 20), false},
    };
    for (const auto& c : cases) {
        port->last_sr_ntp = str();
        port->remote_xr_metrics = str();
        restart_log_capture();
        // rtcp_input gets a writable copy, so the bytes in the table stay as they were sent.
        std::vector<unsigned char> p = c.packet;
        rtcp_input(*port, p.data(), int(p.size()), loopback(40000), 5);
        EXPECT_EQ(hex_of(port->last_sr_ntp), c.read ? "0001abcd" : "") << c.name;
        EXPECT_EQ(str_length(port->remote_xr_metrics), c.read ? 36 : 0) << c.name;
        std::vector<std::string> lines = captured_log_lines();
        if (c.read) {
            EXPECT_TRUE(lines.empty()) << c.name;
        } else {
            // A replayed and a too short packet are reported with the same line as a wrong tag,
            // and with exactly one line each.
            EXPECT_EQ(lines,
                      std::vector<std::string>{
                          "Port 7: Discard SRTCP packet from 127.0.0.1:40000 with wrong MAC"})
                << c.name;
        }
    }
}

TEST(RtcpCapture, SentAndReceivedPacketsCaptured) {
    rtcp_far_end peer;
    auto port = sending_port(peer);
    port->capture.file = str("/nonexistent/rtcp.pcap");
    port->symmetric_rtp = 0;  // the BYE goes to the far end's socket
    // RTP and RTCP get different local ports, so the capture shows which of the two addresses was
    // recorded.
    port->local_rtcp_address = loopback(6001);
    port->local_rtp_address = loopback(6000);
    std::vector<unsigned char> compound = far_end_compound(time_ms_now());
    std::string compound_text(compound.begin(), compound.end());
    // The order matters: the first case fixes the sender at port 40000, which is why the second,
    // from 40002, is captured but not read.
    const struct {
        const char* name;
        bool send_bye;
        adr_port sender;  // of a received packet
        int source_port, destination_port;
        bool read;
    } cases[] = {
        {"received", false, loopback(40000), 40000, 6001, true},
        {"from another sender: captured, not read", false, loopback(40002), 40002, 6001, false},
        {"sent", true, adr_port(), 6001, peer.port, false},
    };
    for (const auto& c : cases) {
        port->capture.packets.clear();
        port->last_sr_ntp = str();
        std::string expected = compound_text;
        if (c.send_bye) {
            port->rtcp_bye_owed = 1;
            send_rtcp_bye(*port, str("gone"));
            std::vector<unsigned char> sent = peer.receive();
            expected.assign(sent.begin(), sent.end());
        } else {
            std::vector<unsigned char> p = compound;
            rtcp_input(*port, p.data(), int(p.size()), c.sender, 5);
        }
        ASSERT_EQ(port->capture.packets.size(), 1u) << c.name;
        // The entry must hold the whole datagram as it was on the wire. For the BYE that is
        // compared with what the far end really received.
        const capture_entry& e = port->capture.packets.begin()->second;
        EXPECT_EQ(std::string(str_data(e.data), size_t(str_length(e.data))), expected) << c.name;
        EXPECT_EQ(e.source.port, c.source_port) << c.name;
        EXPECT_EQ(e.destination.port, c.destination_port) << c.name;
        EXPECT_EQ(str_length(port->last_sr_ntp), c.read ? 4 : 0) << c.name;
    }
}

TEST_F(RtcpSrtcp, SentProtectedWithRisingIndex) {
    rtcp_far_end peer;
    srtcp_keys k;
    auto port = sending_port(peer);
    port->srtp_local_key = str("set");
    port->srtp_out = k.port_out;
    // The field holds the next index to use: the report takes 7, the BYE 8, and 9 is left at the
    // end.
    port->srtcp_index = 7;
    const char* reasons[] = {"", "bye"};
    for (uint32_t i = 0; i < 2; i++) {
        if (i == 0) {
            send_rtcp(*port);
        } else {
            port->rtcp_bye_owed = 1;
            send_rtcp_bye(*port, str(reasons[i]));
        }
        std::vector<unsigned char> p = peer.receive();
        ASSERT_GT(p.size(), 8u + 4 + 10);
        ASSERT_TRUE(srtp_check_rtcp_tag(k.port_check, p.data(), int(p.size()))) << i;
        // The packet ends with the 4-byte index and a 10-byte tag. The tag covers the encrypted
        // bytes, so it is checked before srtp_unprotect_rtcp turns them back into clear text in
        // place.
        int n = int(p.size()) - 10 - 4;
        EXPECT_EQ(get_be32(p.data() + n), 0x80000000u | (7 + i)) << "E flag and index";
        EXPECT_EQ(get_be32(p.data() + 4), 0x11223344u) << "the SSRC stays in clear";
        srtp_unprotect_rtcp(p.data(), k.port_check, p.data(), n, 7 + i, 0x11223344);
        EXPECT_TRUE(rtcp_compound_valid(p.data(), n)) << i;
        EXPECT_EQ(p[1], i == 0 ? 200 : 203) << i;
    }
    EXPECT_EQ(port->srtcp_index, 9);
}

}  // namespace media_rtcp
}  // namespace
