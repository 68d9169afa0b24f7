/*
 * Feeds hand-built datagrams to a fax receiver and checks which HDLC octets it takes, which
 * sequence number it expects next and what it logs. Lost packets are made up from the secondaries,
 * the copies of earlier IFPs that each packet carries, so most tables here turn on how far back
 * those copies reach. The sending side is checked through out_packet, first byte by byte and then
 * over time, by ticking a schedule of two HDLC frames to its end. Tests that count log lines use
 * the udptl_logging fixture.
 */
#include "media/udptl.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "media/fax_reception.h"
#include "support/log_capture.h"
#include "tests/media/fax_fixture.h"

namespace {
namespace media_udptl {

std::string hex(const str& s) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (int i = 0; i < str_length(s); i++) {
        unsigned char c = str_char_at(s, i);
        if (i) out += ' ';
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

bool read(fax_receiver& r, const std::string& datagram) {
    return read_udptl_packet(r, reinterpret_cast<const uint8_t*>(datagram.data()),
                             int(datagram.size()));
}

// Copied by length and not as a C string, because zero octets are valid data in several cases.
std::string taken(const fax_receiver& r) {
    return std::string(str_data(r.hdlc_buffer), size_t(str_length(r.hdlc_buffer)));
}

// Counts lines, not occurrences: a line that holds the text twice counts once.
int lines_containing(const std::string& text) {
    int n = 0;
    for (const std::string& l : captured_log_lines())
        if (l.find(text) != std::string::npos) n++;
    return n;
}

// Turns media logging up for one test. The previous switch and level are saved before they are
// changed, so that TearDown can put them back for the tests that follow.
class udptl_logging : public ::testing::Test {
  protected:
    void SetUp() override {
        saved = logging_active;
        level = get_log_level(LOG_MEDIA);
        logging_active = true;
        set_log_level(LOG_MEDIA, str("9"));
        set_log_max_entries(-1);
        restart_log_capture();
    }
    void TearDown() override {
        set_log_level(LOG_MEDIA, str_from_int(level));
        logging_active = saved;
    }
    bool saved = false;
    int level = 0;
};

TEST(UdptlRtpTest, RtpIsLeftAloneOnlyBelow7eff) {
    std::string rtp12("\x80\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00", 12);
    std::string rtp13 = rtp12 + '\x00';
    // A datagram starting with 0x80 may be RTP or a UDPTL packet numbered from 0x8000 on. With
    // 32511 (0x7eff) expected, the 13-byte one is left as RTP; with 32512 it is read as UDPTL. At
    // 12 bytes, a bare RTP header, it is read as UDPTL even when 0 is expected.
    struct {
        int expected;
        const std::string& datagram;
        bool udptl;
    } cases[] = {
        {0, rtp12, true},     {0, rtp13, false},    {32511, rtp13, false},
        {32512, rtp13, true}, {40000, rtp13, true},
    };
    for (auto& c : cases) {
        fax_receiver r;
        r.expected_seq = c.expected;
        EXPECT_EQ(read(r, c.datagram), c.udptl) << c.expected << " " << c.datagram.size();
    }
}

TEST(UdptlParseTest, MalformedPacketsAreRefusedWhole) {
    // The declared lengths and the secondary count use up the datagram to its last byte, so every
    // shorter cut must be refused, the empty one included.
    std::string good =
        udptl_bytes(7, hdlc_octet_ifp(0x11),
                    {hdlc_octet_ifp(0x22), hdlc_octet_ifp(0x33), std::string(1, '\0')});
    udptl_packet p;
    ASSERT_TRUE(
        parse_udptl_packet(reinterpret_cast<const uint8_t*>(good.data()), int(good.size()), p));
    EXPECT_EQ(p.seq, 7);
    EXPECT_EQ(p.secondary_count, 3);
    // Cut at every offset.
    for (size_t cut = 0; cut < good.size(); cut++)
        EXPECT_FALSE(parse_udptl_packet(reinterpret_cast<const uint8_t*>(good.data()), int(cut), p))
            << cut;

    std::vector<std::string> eight(8, hdlc_octet_ifp(1));
    std::vector<std::string> seven(7, hdlc_octet_ifp(1));
    // Lengths are given to std::string because the datagrams contain zero bytes. In the two-octet
    // case 00 01 is the sequence number, 80 02 the length 2, c0 01 the primary, then come the
    // error-recovery octet and a count of no secondaries.
    struct {
        std::string datagram;
        bool ok;
        int secondaries;
        int primary_length;
    } cases[] = {
        {udptl_bytes(1, std::string(1, '\0'), seven), true, 7, 1},
        {udptl_bytes(1, std::string(1, '\0'), eight), false, 0, 0},
        // The primary's length runs past the end.
        {std::string("\x00\x01\x09\xc0\x01", 5), false, 0, 0},
        // A secondary's length runs past the end.
        {std::string("\x00\x01\x01\x00\x00\x01\x05\x01", 8), false, 0, 0},
        // The two-octet length form.
        {std::string("\x00\x01\x80\x02\xc0\x01\x00\x00", 8), true, 0, 2},
        // A fragmented length.
        {std::string("\x00\x01\xc1\x00\x00\x00", 6), false, 0, 0},
        // Forward error correction: the primary alone.
        {std::string("\x00\x01\x01\x06\x80\x01\x03\x01\x02\x03", 10), true, 0, 1},
        // No error-recovery octet at all.
        {std::string("\x00\x01\x01\x06", 4), false, 0, 0},
    };
    for (auto& c : cases) {
        udptl_packet q;
        bool ok = parse_udptl_packet(reinterpret_cast<const uint8_t*>(c.datagram.data()),
                                     int(c.datagram.size()), q);
        EXPECT_EQ(ok, c.ok) << hex(str(c.datagram.data(), int(c.datagram.size())));
        // The counts are compared only for packets that were accepted as expected; the zeros in
        // the refused rows are just fillers.
        if (!ok || !c.ok) continue;
        EXPECT_EQ(q.secondary_count, c.secondaries);
        EXPECT_EQ(q.primary.length, c.primary_length);
    }
}

TEST_F(udptl_logging, SequenceNumbersRedundancyAndGaps) {
    // Each IFP carries one HDLC octet: the octets taken show what was read,
    // in which order.
    auto packet = [](int seq, int copies) {
        // Most recent first, each octet being the low byte of its sequence number: packet(5, 2)
        // has primary 05 and secondaries 04 and 03.
        std::vector<std::string> secondaries;
        for (int k = 1; k <= copies; k++)
            secondaries.push_back(hdlc_octet_ifp(uint8_t((seq - k) & 0xff)));
        return udptl_bytes(seq & 0xffff, hdlc_octet_ifp(uint8_t(seq & 0xff)), secondaries);
    };
    // With 3 expected, packet(5, 2) yields 3 and 4 from its secondaries, then 5, and 6 is expected
    // next. In the gap of 4, packet 5 reaches back only to 2 while 1 is expected: 1 is lost,
    // reading resumes at 2 and one line is logged.
    struct {
        const char* name;
        int start;
        std::vector<std::string> datagrams;
        std::string octets;
        int expected_after;
        int gap_lines;
    } cases[] = {
        {"secondaries fill in", 3, {packet(5, 2)}, "\x03\x04\x05", 6, 0},
        {"duplicate", 3, {packet(3, 0), packet(3, 0)}, "\x03", 4, 0},
        {"reordered", 1, {packet(1, 3), packet(3, 3), packet(2, 3)}, "\x01\x02\x03", 4, 0},
        {"older copies ignored", 10, {packet(12, 3)}, "\x0a\x0b\x0c", 13, 0},
        {"gap of 3 bridged",
         0,
         {packet(0, 0), packet(4, 3)},
         std::string("\x00\x01\x02\x03\x04", 5),
         5,
         0},
        {"gap of 4 resumes",
         0,
         {packet(0, 0), packet(5, 3), packet(6, 3)},
         std::string("\x00\x02\x03\x04\x05\x06", 6),
         7,
         1},
        {"wrap at 65535",
         65534,
         {packet(65534, 3), packet(65535, 3), packet(65536, 3)},
         std::string("\xfe\xff\x00", 3),
         1,
         0},
        {"behind is dropped", 100, {packet(60, 3)}, "", 100, 0},
    };
    for (auto& c : cases) {
        restart_log_capture();
        fax_receiver r;
        r.expected_seq = c.start;
        // True even for duplicates and packets behind the expected number: the result tells that
        // the datagram was handled as UDPTL, not that it brought new data.
        for (const std::string& d : c.datagrams)
            EXPECT_TRUE(read(r, d)) << c.name;
        EXPECT_EQ(taken(r), c.octets) << c.name;
        EXPECT_EQ(r.expected_seq, c.expected_after) << c.name;
        EXPECT_EQ(lines_containing("T.38 packets, going on at"), c.gap_lines) << c.name;
    }
    // The wrong-sequence line names the packet and the expected number.
    restart_log_capture();
    fax_receiver r;
    r.expected_seq = 3;
    // This line is logged even though the two secondaries fill the gap completely.
    read(r, packet(5, 2));
    EXPECT_EQ(lines_containing("Received packet with wrong sequence number (5 != 3)"), 1);
}

TEST_F(udptl_logging, IfpFormsAndFieldLengths) {
    fax_receiver r;
    // A field's 16-bit length is stored less one: 00 01 announces the two octets aa bb, 00 00 the
    // single cc. 01 00 announces 257 octets, of which the buffer is expected to hold 256.
    struct {
        const char* name;
        std::string ifp;
        std::string octets;
    } cases[] = {
        {"indicator", std::string("\x06", 1), ""},
        {"two fields", std::string("\xc0\x02\x80\x00\x01\xaa\xbb\x80\x00\x00\xcc", 11),
         "\xaa\xbb\xcc"},
        {"16-bit field length", std::string("\xc0\x01\x80\x01\x00", 5) + std::string(257, 'x'),
         std::string(256, 'x')},
        {"field data past the end", std::string("\xc0\x01\x80\x00\x05\xaa", 6), ""},
        {"data without field", std::string("\x40", 1), ""},
    };
    for (auto& c : cases) {
        // A fresh receiver empties the buffer between cases, and expecting 0 makes the primary of
        // packet 0 the next one due.
        r = fax_receiver();
        r.expected_seq = 0;
        read(r, udptl_bytes(0, c.ifp, {}));
        EXPECT_EQ(taken(r), c.octets) << c.name;
    }
    // The log is not restarted between cases, so this count covers the whole table; 64 is the 0x40
    // of the last case.
    EXPECT_EQ(lines_containing("Received ITP type 64"), 1);
}

TEST(UdptlSendTest, PacketsCarryTheThreeIfpsBefore) {
    fax_receiver r;
    uint8_t field[4] = {0x80, 0x00, 0x00, 0x7e};
    send_fax_data_field(r, field, 4);
    // Sequence number 0, length 6, the IFP (C0 01 in front of the field), error-recovery octet, no
    // secondaries.
    EXPECT_EQ(hex(r.out_packet), "00 00 06 C0 01 80 00 00 7E 00 00");
    send_no_signal(r);
    EXPECT_EQ(hex(r.out_packet), "00 01 01 00 00 01 06 C0 01 80 00 00 7E");
    send_v21_preamble(r);
    send_no_signal(r);
    // The secondaries go back in time: preamble 06, no-signal 00, data field. One packet later the
    // data field is the fourth back and drops out.
    EXPECT_EQ(hex(r.out_packet), "00 03 01 00 00 03 01 06 01 00 06 C0 01 80 00 00 7E");
    send_no_signal(r);
    EXPECT_EQ(hex(r.out_packet), "00 04 01 00 00 03 01 00 01 06 01 00");
    r.send_seq = 65535;
    send_no_signal(r);
    EXPECT_EQ(hex(str_left(r.out_packet, 2)), "FF FF");
    send_no_signal(r);
    EXPECT_EQ(hex(str_left(r.out_packet, 2)), "00 00");
}

TEST(UdptlScheduleTest, CsiAndDisAreTimedAsV21) {
    fax_receiver r;
    str csi = str_repeat(char(0x55), 23);
    str dis = str_bytes(0xff, 0xc8, 0x01) + str_bytes(0x00, 0x76, 0x1e);
    schedule_hdlc_frames(r, {csi, dis});
    // What each tick hands out: "" nothing, else the packet's primary IFP.
    std::vector<std::string> ticks;
    int seq = -1;
    for (int i = 0; i < 400 && !play_fax_schedule(r); i++) {
        std::string primary;
        // A packet can stay in out_packet over several ticks, so only a new sequence number counts
        // as sent. Octet 2 is the primary's length and the primary starts at octet 3; the length
        // test keeps these reads inside the packet.
        if (str_length(r.out_packet) > 3) {
            int s = (str_char_at(r.out_packet, 0) << 8) | str_char_at(r.out_packet, 1);
            if (s != seq) primary = hex(str_substr(r.out_packet, 3, str_char_at(r.out_packet, 2)));
            seq = s;
        }
        ticks.push_back(primary);
    }
    ASSERT_GT(ticks.size(), 62u);
    // 200 ms of nothing, the preamble indicator, then 1.02 s of silence.
    for (int i = 0; i < 10; i++)
        EXPECT_EQ(ticks[size_t(i)], "") << i;
    EXPECT_EQ(ticks[10], "06");
    for (int i = 11; i < 62; i++)
        EXPECT_EQ(ticks[size_t(i)], "") << i;
    // Then one octet per packet, three packets in every four ticks.
    std::vector<size_t> sent;
    for (size_t i = 62; i < ticks.size(); i++)
        if (!ticks[i].empty()) sent.push_back(i);
    // 23 CSI octets, their frame end and no-signal, 6 DIS octets, and again frame end and
    // no-signal: 33 packets. The fixed positions below rely on this count.
    ASSERT_EQ(sent.size(), 23u + 2 + 6 + 2);
    EXPECT_EQ(ticks[sent[0]], "C0 01 80 00 00 55");
    // 22 intervals of 26.7 ms are about 587 ms, or 29 whole ticks of 20 ms.
    EXPECT_EQ(sent[22] - sent[0], 29u);      // 23 octets of 26.7 ms
    EXPECT_EQ(ticks[sent[23]], "C0 01 20");  // hdlc-fcs-OK: another frame follows
    EXPECT_EQ(ticks[sent[24]], "00");        // no-signal 1 ms later: the next tick
    EXPECT_EQ(sent[24] - sent[23], 1u);
    // About 250 ms before DIS.
    EXPECT_GE(sent[25] - sent[24], 12u);
    // 12 to 14 ticks are 240 to 280 ms, which leaves room for rounding to whole ticks.
    EXPECT_LE(sent[25] - sent[24], 14u);
    EXPECT_EQ(ticks[sent[25]], "C0 01 80 00 00 FF");
    EXPECT_EQ(ticks[sent[31]], "C0 01 40");  // the last frame ends the signal
    EXPECT_EQ(ticks[sent[32]], "00");
    EXPECT_TRUE(r.schedule.empty());
    EXPECT_EQ(str_length(r.out_packet), 0);
}

}  // namespace media_udptl
}  // namespace
