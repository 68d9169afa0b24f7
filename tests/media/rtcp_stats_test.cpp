// The statistics of a received RTP stream and the RTCP-XR blocks built from
// them: RFC 3550's jitter and loss on known sequences, RFC 3611's block
// layouts, the burst and gap analysis and the quality estimate.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "media/codec_registry.h"
#include "media/rtcp_stats.h"
#include "support/hex.h"
#include "tests/media/rtcp_fixture.h"

namespace {
namespace media_rtcp_stats {

std::string hex_bytes_of(const unsigned char* p, int n) {
    return hex_of(str(p, n));
}

// A state with XR negotiated and the packets of the sequence numbers given,
// 20 ms apart (160 units) in arrival and timestamp.
rtcp_state state_with(const char* attribute, const std::vector<int>& sequences) {
    // The order matters: reset_rtcp_state switches XR off, and record_packet keeps nothing until
    // parse_rtcp_xr has switched it on. Only the packet table is filled, so tests that need jitter
    // or report figures feed those themselves. Number 10 gets timestamp 1600 and arrival 2600,
    // which the receipt-time tests look for.
    rtcp_state r;
    reset_rtcp_state(r);
    parse_rtcp_xr(r, str(attribute));
    for (int s : sequences)
        record_packet(r, s, uint32_t(s) * 160, uint32_t(s) * 160 + 1000);
    return r;
}

// Gives an empty list when `from` is greater than `to`.
std::vector<int> range(int from, int to) {  // from..to inclusive
    std::vector<int> v;
    for (int s = from; s <= to; s++)
        v.push_back(s);
    return v;
}

// The three numbers are the size limits expected for the run-length and receipt-time blocks, 0
// where the block was not agreed.
struct xr_case {
    const char* value;
    int loss, dup, rcpt;
    bool summary, metrics, enabled;
};

TEST(RtcpXrAttribute, NegotiatedBlocks) {
    // The rows pin down the parser's rules: a block named without a size gets 65536, names match
    // in either case, spaces and tabs both separate items, and a size that is not a number leaves
    // the block off. An attribute that names none of the supported blocks, such as "rcvr-rtt=all",
    // leaves XR off as a whole.
    const xr_case cases[] = {
        {"pkt-loss-rle voip-metrics", 65536, 0, 0, false, true, true},
        {"PKT-LOSS-RLE=100", 100, 0, 0, false, false, true},
        {"rcvr-rtt=all", 0, 0, 0, false, false, false},
        {"pkt-dup-rle=200 pkt-rcpt-times=300 stat-summary=loss,dup,jitt", 0, 200, 300, true, false,
         true},
        {"pkt-loss-rle=abc", 0, 0, 0, false, false, false},
        {"  voip-metrics\tstat-summary  ", 0, 0, 0, true, true, true},
        {"unknown=5", 0, 0, 0, false, false, false},
        {"", 0, 0, 0, false, false, false},
    };
    for (const xr_case& c : cases) {
        rtcp_state r;
        parse_rtcp_xr(r, str(c.value));
        EXPECT_EQ(r.loss_rle_max, c.loss) << c.value;
        EXPECT_EQ(r.dup_rle_max, c.dup) << c.value;
        EXPECT_EQ(r.rcpt_times_max, c.rcpt) << c.value;
        EXPECT_EQ(r.stat_summary, c.summary) << c.value;
        EXPECT_EQ(r.voip_metrics, c.metrics) << c.value;
        EXPECT_EQ(r.xr_enabled, c.enabled) << c.value;
    }
}

// The RFC 3550 estimator in floating point: the reference the integer one
// follows to within one unit.
double reference_jitter(const std::vector<std::pair<uint32_t, uint32_t>>& packets) {
    double j = 0;
    for (size_t i = 1; i < packets.size(); i++) {
        // The change in transit time between neighbours. The subtraction is done in floating point
        // and does not wrap, so callers must pass timestamps that never step back over 2^32.
        // Timestamps 0 and 160 with arrivals 5000 and 5170 give -10, which moves the estimate from
        // 0 to 0.625.
        double d = (double(packets[i].first) - packets[i - 1].first) -
                   (double(packets[i].second) - packets[i - 1].second);
        j += (std::fabs(d) - j) / 16;
    }
    return j;
}

TEST(RtcpJitter, FollowsTheRfcEstimator) {
    struct jitter_case {
        const char* name;
        std::vector<int> arrival_offsets;  // added to the nominal arrival of packet i
    };
    std::vector<int> alternating, constant_late, ramp, burst;
    // Four shapes of delay: a step of 10 at every packet, a fixed delay that must give no jitter
    // at all, a rise by 8 that falls back by 152 every 20 packets, and ten packets that come 400
    // units late.
    for (int i = 0; i < 400; i++) {
        alternating.push_back(i % 2 ? 10 : 0);
        constant_late.push_back(37);
        ramp.push_back(i % 20 * 8);
        burst.push_back(i >= 200 && i < 210 ? 400 : 0);
    }
    const jitter_case cases[] = {{"alternating by 10", alternating},
                                 {"constant delay", constant_late},
                                 {"sawtooth", ramp},
                                 {"one late burst", burst}};
    for (const jitter_case& c : cases) {
        rtcp_state r;
        std::vector<std::pair<uint32_t, uint32_t>> packets;
        for (size_t i = 0; i < c.arrival_offsets.size(); i++) {
            // The timestamps wrap past 2^32 on the way.
            uint32_t ts = uint32_t(0xFFFFF000u + i * 160);
            uint32_t at = uint32_t(5000 + i * 160 + uint32_t(c.arrival_offsets[i]));
            packets.push_back({ts, at});
            update_jitter(r, ts, at);
        }
        // The reference needs timestamps without the wrap. Starting them at 0 changes nothing,
        // since only differences between neighbours enter the estimate.
        std::vector<std::pair<uint32_t, uint32_t>> unwrapped;
        for (size_t i = 0; i < packets.size(); i++)
            unwrapped.push_back({uint32_t(i * 160), packets[i].second});
        double expected = reference_jitter(unwrapped);
        EXPECT_NEAR(r.jitter, expected, 1.0) << c.name;
        // Eight timestamp units make a millisecond, and adding 4 rounds to the nearest: a jitter
        // of 12 units gives 2 ms.
        EXPECT_EQ(jitter_ms(r), (r.jitter + 4) / 8) << c.name;
        // The first packet has no predecessor to compare with, so 400 packets give 399 samples.
        EXPECT_EQ(r.jitter_count, int(c.arrival_offsets.size()) - 1) << c.name;
    }
}

TEST(RtcpJitter, MinimumMaximumAndSums) {
    rtcp_state r;
    const uint32_t arrivals[] = {0, 160, 330, 480, 640};  // transit steps 0, 10, 10, 0
    // The third packet is 10 units late and the fourth is on time again, so the steps are +10 and
    // -10. They count by size, giving a sum of 20 and squares of 200.
    for (int i = 0; i < 5; i++)
        update_jitter(r, uint32_t(i * 160), arrivals[i]);
    EXPECT_EQ(r.jitter_min, 0);
    EXPECT_EQ(r.jitter_max, 10);
    EXPECT_EQ(r.jitter_sum, 20);
    EXPECT_EQ(r.jitter_squares, 200);
}

TEST(RtcpJitter, StepOfTheClockStartsAgain) {
    rtcp_state r;
    update_jitter(r, 0, 0);
    update_jitter(r, 160, 160);
    update_jitter(r, 320 + 8000 * 3600, 320);  // an hour's jump of the timestamp
    update_jitter(r, 480 + 8000 * 3600, 480);
    // Four packets have three steps between them, but the one across the jump is dropped and not
    // taken as a sample. Counted, it would have been 28,800,000 units and would have swamped the
    // estimate for a long time.
    EXPECT_EQ(r.jitter_count, 2);
    EXPECT_EQ(r.jitter_max, 0);
    EXPECT_EQ(r.jitter, 0);
}

// The fraction is in 1/256 as in the report block, and the cumulative count may be negative.
struct loss_case {
    const char* name;
    std::vector<int> sequences;  // 16-bit numbers as sent
    int fraction, cumulative;
    uint32_t highest;
};

// Works on its own copy, so the caller's list stays whole. Each number in `gone` must be present
// in the list, because erasing at end() is undefined, and only its first occurrence is removed.
std::vector<int> without(std::vector<int> v, const std::vector<int>& gone) {
    for (int g : gone)
        v.erase(std::find(v.begin(), v.end(), g));
    return v;
}

TEST(RtcpLoss, ReportBlockFigures) {
    std::vector<int> wrapped;
    for (int i = 0; i < 200; i++)
        wrapped.push_back((65500 + i) & 0xFFFF);
    std::vector<int> reordered = range(1, 100);
    // Swaps the numbers 11 and 12, a reordering that must not count as loss.
    std::swap(reordered[10], reordered[11]);
    std::vector<int> restarted = range(1, 100);
    for (int s : range(40000, 40049))
        restarted.push_back(s);
    // Fractions are cut off, not rounded: 10 lost of 1000 is 2.56 in 1/256 and is reported as 2,
    // and so is 2 of 200. With duplicates, 52 arrivals against 50 expected give a cumulative loss
    // of -2, while the fraction stops at 0.
    const loss_case cases[] = {
        {"990 of 1000", without(range(1, 1000), {5, 100, 200, 300, 400, 500, 600, 700, 800, 999}),
         2, 10, 1000},
        {"no loss", range(7, 106), 0, 0, 106},
        {"wrap", without(wrapped, {65535, 0}), 2, 2, 65536 + 163},
        {"reordered", reordered, 0, 0, 100},
        {"duplicates count as negative loss",
         [] {
             std::vector<int> v = range(1, 50);
             v.push_back(50);
             v.push_back(49);
             return v;
         }(),
         0, -2, 50},
        // A jump beyond the window: the second packet after it confirms a
        // new start and the figures begin there.
        {"restart", restarted, 0, 0, 40049},
    };
    for (const loss_case& c : cases) {
        // XR is not negotiated here; the figures of the report block do not depend on it.
        rtcp_state r;
        for (int s : c.sequences)
            update_sequence(r, uint16_t(s));
        report_figures f = take_report_figures(r);
        EXPECT_TRUE(f.counted) << c.name;
        EXPECT_EQ(f.fraction_lost, c.fraction) << c.name;
        EXPECT_EQ(f.cumulative_lost, c.cumulative) << c.name;
        EXPECT_EQ(f.extended_highest, c.highest) << c.name;
    }
}

TEST(RtcpLoss, FractionCoversTheIntervalSinceTheLastReport) {
    rtcp_state r;
    for (int s : without(range(1, 100), {10, 20, 30, 40}))
        update_sequence(r, uint16_t(s));
    // 4 x 256 / 100 is 10.24, reported as 10. Taking the figures also closes the interval, so the
    // next call covers only the packets after this one.
    EXPECT_EQ(take_report_figures(r).fraction_lost, 4 * 256 / 100);
    for (int s : range(101, 200))
        update_sequence(r, uint16_t(s));
    report_figures second = take_report_figures(r);
    // The second hundred came complete, so its fraction is 0, while the cumulative count still
    // carries the 4 from before.
    EXPECT_EQ(second.fraction_lost, 0);
    EXPECT_EQ(second.cumulative_lost, 4);
    // With no packet received there is nothing to report, which `counted` tells apart from a
    // report of no loss.
    rtcp_state fresh;
    EXPECT_FALSE(take_report_figures(fresh).counted);
}

TEST(RtcpRoundTrip, AveragesAndIgnoresImpossibleSamples) {
    rtcp_state r;
    // Round trips are in 1/65536 s. A negative value and one of 10 s are both refused, and neither
    // may count as a sample.
    add_rtt(r, -1);
    add_rtt(r, 655360);
    EXPECT_EQ(r.rtt_samples, 0);
    add_rtt(r, 6553);
    add_rtt(r, 13107);
    EXPECT_EQ(r.rtt, (13107 + 6553) / 2);
    // The sample count stops at 16 however many samples follow, and the average has to move from
    // about 9830 to near the new value of one second.
    for (int i = 0; i < 40; i++)
        add_rtt(r, 65536);
    EXPECT_EQ(r.rtt_samples, 16);
    EXPECT_GT(r.rtt, 60000);
}

TEST(RtcpRoundTrip, DlrrSubBlockForOurSsrc) {
    rtcp_state r;
    time_ms now = 1700000000123ull;
    uint32_t middle = ntp_middle(now);
    // Two sub-blocks: another source's, then ours with LRR and a DLRR that
    // leave 0.25 s.
    unsigned char block[4 + 24];
    // Block type 5 with a length of 6 words after the 4-byte header, which is two sub-blocks of
    // SSRC, LRR and DLRR.
    block[0] = 5;
    block[1] = 0;
    put_be16(block + 2, 6);
    // Were this sub-block used by mistake, it would give a round trip of 100000 units, about 1.5
    // s; the sample count of 1 below shows that it was passed over.
    put_be32(block + 4, 0x11111111);
    put_be32(block + 8, middle - 100000);
    put_be32(block + 12, 0);
    put_be32(block + 16, 0x22222222);
    // Our reference time went out 65536 units (1 s) ago and the far end held it for 49152 (0.75
    // s), so 65536 - 49152 = 16384 units were spent on the way.
    put_be32(block + 20, middle - 65536);
    put_be32(block + 24, 65536 - 16384);
    handle_dlrr(r, block, sizeof block, ssrc_of(0x22222222), now);
    EXPECT_EQ(r.rtt_samples, 1);
    EXPECT_EQ(r.rtt, 16384);
}

TEST(RtcpNtp, TimeForm) {
    uint32_t seconds, fraction;
    ntp_time(1000ull * 1700000000 + 500, seconds, fraction);
    // NTP counts seconds from 1900, which is 2208988800 s before the Unix epoch.
    EXPECT_EQ(seconds, 1700000000u + 2208988800u);
    // The fraction is milliseconds times 2^32 / 1000 cut to a whole number, so half a second comes
    // out as 2147483500 and not exactly 2^31.
    EXPECT_EQ(fraction, 500u * 4294967u);
    // The short form joins the low 16 bits of the seconds to the high 16 bits of the fraction,
    // which gives the 1/65536 s unit used for round trips.
    EXPECT_EQ(ntp_middle(1000ull * 1700000000 + 500), (seconds << 16) | (fraction >> 16));
}

TEST(RtcpRunLength, LossBlockOfTheSpecimenInterval) {
    // 101 to 500 received, 501 lost, 502 to 600 received.
    rtcp_state r = state_with("pkt-loss-rle", without(range(101, 600), {501}));
    // Marks 100 as already reported, so that the block begins at 101.
    r.last_reported_seq = 100;
    r.last_reported_set = true;
    unsigned char out[2048];
    int n = build_xr_packet(r, ssrc_of(0xA1B2C3D4), ssrc_of(0x01020304), 0, out, sizeof out);
    ASSERT_EQ(n, 8 + 20);
    // Version 2, packet type 207 and a length of 6, which is the 28 bytes in words less one, then
    // the SSRC of the sender.
    EXPECT_EQ(hex_bytes_of(out, 8), "80cf000601020304");
    // Begin is 101 and end 601, one past the last number. 4190 is a run of 400 received; bfff is a
    // vector whose first bit, 0, is the lost 501, followed by 14 received; 4055 is a run of 85
    // received up to 600. The zero chunk pads the block to a multiple of four bytes.
    EXPECT_EQ(hex_bytes_of(out + 8, 20),
              "01000004"
              "a1b2c3d4"
              "0065"
              "0259"
              "4190"
              "bfff"
              "4055"
              "0000");
    // Building the packet closes the interval: the last number becomes the reported one and the
    // table is emptied, so a second call would not repeat these packets.
    EXPECT_EQ(r.last_reported_seq, 600);
    EXPECT_EQ(r.packet_count, 0);
}

TEST(RtcpRunLength, DuplicateBlockAndThinning) {
    std::vector<int> seqs = range(1, 64);
    seqs.push_back(8);
    seqs.push_back(9);
    rtcp_state r = state_with("pkt-dup-rle", seqs);
    unsigned char out[2048];
    int n = build_xr_packet(r, ssrc_of(1), ssrc_of(2), 0, out, sizeof out);
    // Bits 1..64: 0 x7, 1 x2, 0 x55: a vector of 15 then a run of 49 zeros.
    ASSERT_EQ(n, 8 + 16);
    // A 1 marks a number that came more than once. 80c0 holds seven zeros, the ones for 8 and 9
    // and six more zeros; 0031 is the run of 49 zeros up to 64. Two chunks fill four bytes, so no
    // padding follows.
    EXPECT_EQ(hex_bytes_of(out + 8, 16),
              "0200000300000001"
              "00010041"
              "80c0"
              "0031");

    // A maximum that only a thinned block fits: 600 received with every
    // fifth lost needs vectors at thinning 0 and 1; at thinning 2 every
    // fourth number is kept and the pattern still alternates.
    std::vector<int> lossy;
    // A loss at every fifth number leaves no run long enough for a run chunk. Unthinned, 600
    // numbers take 40 vectors of 15 bits, 80 bytes, which is more than the limit of 60 before the
    // header is even counted.
    for (int s = 1; s <= 600; s++)
        if (s % 5) lossy.push_back(s);
    rtcp_state t = state_with("pkt-loss-rle=60", lossy);
    n = build_xr_packet(t, ssrc_of(1), ssrc_of(2), 0, out, sizeof out);
    ASSERT_GT(n, 8);
    // The thinning value is in the low four bits of the block's second byte. The block starts at
    // out + 8, after the packet header and the SSRC.
    int thinning = out[9] & 15;
    EXPECT_GT(thinning, 0);
    EXPECT_LT(int(get_be16(out + 10) + 1) * 4, 60);
    // Decoding gives the loss pattern of the multiples of 2^thinning.
    int chunk_bytes = int(get_be16(out + 10) + 1) * 4 - 12;
    unsigned char bits[4096];
    int count = 0;
    ASSERT_TRUE(rle_decode(out + 8 + 12, chunk_bytes, bits, 4096, count));
    int begin = int(get_be16(out + 16)), end = int(get_be16(out + 18));
    int step = 1 << thinning;
    // A thinned block describes only multiples of 2^thinning, so it has to begin on one; the loop
    // below then pairs bit i with the number begin + i * step.
    EXPECT_EQ(begin % step, 0);
    int i = 0;
    for (int s = begin; s < end; s += step, i++)
        ASSERT_EQ(bits[i], s % 5 ? 1 : 0) << s;
}

TEST(RtcpRunLength, NoBlockWhenNothingFits) {
    std::vector<int> lossy;
    for (int s = 1; s <= 3000; s++)
        if (s % 3) lossy.push_back(s);
    // Even the smallest run-length block takes 16 bytes, 12 before the chunks and 4 of chunks, so
    // a limit of 13 rules it out at any thinning.
    rtcp_state r = state_with("pkt-loss-rle=13 voip-metrics", lossy);
    update_voip_metrics(r, ssrc_of(5), -1, 20);
    unsigned char out[4096];
    int n = build_xr_packet(r, ssrc_of(5), ssrc_of(6), 0, out, sizeof out);
    // The loss block is left out whole and the metrics block still goes out, so one block that
    // does not fit does not cost the others.
    ASSERT_EQ(n, 8 + 36);
    EXPECT_EQ(out[8], 7);
}

TEST(RtcpRunLength, EncoderRoundTrip) {
    // The fixed seed makes each run test the same patterns, so a failing round can be repeated.
    std::mt19937 random(7);
    for (int round = 0; round < 200; round++) {
        int n = int(random() % 3000) + 1;
        int density = int(random() % 100);
        std::vector<unsigned char> bits;
        rle_encoder e;
        for (int i = 0; i < n; i++) {
            // Long runs and scattered flips both.
            unsigned char b = round % 2 ? int(random() % 100) >= density : (i / 37) % 2;
            bits.push_back(b);
            rle_add(e, b, 1000 + i);
        }
        // Must come before the chunks are read: it writes what is still pending and pads to a
        // multiple of four bytes.
        rle_finish(e);
        EXPECT_EQ(e.length % 4, 0);
        EXPECT_EQ(e.begin, 1000);
        // The end is exclusive, one past the last number added.
        EXPECT_EQ(e.end, 1000 + n);
        std::vector<unsigned char> decoded(8192);
        int count = 0;
        ASSERT_TRUE(rle_decode(e.chunks, e.length, decoded.data(), 8192, count));
        // A vector always carries 15 bits, so decoding can give more than was put in: 20 scattered
        // bits in two vectors come back as 30. The surplus must be zeros, and a reader has to stop
        // at the block's end number.
        ASSERT_GE(count, n);
        for (int i = 0; i < n; i++)
            ASSERT_EQ(decoded[size_t(i)], bits[size_t(i)]) << round;
        for (int i = n; i < count; i++)
            ASSERT_EQ(decoded[size_t(i)], 0) << round;
    }
}

TEST(RtcpRunLength, LongRunSplitsAtTheLimit) {
    rle_encoder e;
    // A run chunk has 14 bits for its length, at most 16383. The 20 left over go into a second
    // chunk: 7fff is 16383 ones and 4014 is 20.
    for (int i = 0; i < 16383 + 20; i++)
        rle_add(e, 1, i);
    rle_finish(e);
    EXPECT_EQ(hex_of(str(e.chunks, e.length)), "7fff4014");
}

TEST(RtcpReceiptTimes, OneBlockPerRunOfReceivedNumbers) {
    rtcp_state r = state_with("pkt-rcpt-times", {10, 11, 12, 14});
    unsigned char out[256];
    int n = build_xr_packet(r, ssrc_of(9), ssrc_of(8), 0, out, sizeof out);
    // This block type has no mark for a missing packet, so the lost 13 splits the list: three
    // times for 10 to 12 in one block and a single time for 14 in the next.
    ASSERT_EQ(n, 8 + (12 + 3 * 4) + (12 + 4));
    const unsigned char* b = out + 8;
    EXPECT_EQ(hex_bytes_of(b, 12),
              "03000005"
              "00000009"
              "000a000d");
    // The arrivals are those that state_with assigns, 160 units per number plus 1000.
    EXPECT_EQ(get_be32(b + 12), 10u * 160 + 1000);
    EXPECT_EQ(get_be32(b + 16), 11u * 160 + 1000);
    EXPECT_EQ(get_be32(b + 20), 12u * 160 + 1000);
    // The second block follows at once, 24 bytes on, and repeats the SSRC; its begin and end are
    // 14 and 15.
    EXPECT_EQ(hex_bytes_of(b + 24, 12),
              "03000003"
              "00000009"
              "000e000f");
    EXPECT_EQ(get_be32(b + 36), 14u * 160 + 1000);

    // Too small for all four times at thinning 0 and 1: thinning 2 keeps 12.
    rtcp_state t = state_with("pkt-rcpt-times=20", {10, 11, 12, 14});
    n = build_xr_packet(t, ssrc_of(9), ssrc_of(8), 0, out, sizeof out);
    // Unthinned the blocks take 24 + 16 = 40 bytes, and at thinning 1 the numbers 10, 12 and 14
    // take 24, both over the limit of 20. At thinning 2 only 12 is a multiple of 4, and its block
    // of 16 bytes fits.
    ASSERT_EQ(n, 8 + 16);
    EXPECT_EQ(out[9], 2);
    EXPECT_EQ(get_be16(out + 16), 12u);
    EXPECT_EQ(get_be16(out + 18), 13u);

    // Thinning 1 joins 10, 12 and 14 in one block.
    rtcp_state u = state_with("pkt-rcpt-times=28", {10, 11, 12, 14});
    n = build_xr_packet(u, ssrc_of(9), ssrc_of(8), 0, out, sizeof out);
    ASSERT_EQ(n, 8 + 24);
    // Dropping the odd numbers removes 11 and also the lost 13, so what is left has no hole. The
    // end is 15, one past 14, and not a multiple of the step.
    EXPECT_EQ(hex_bytes_of(out + 8, 12),
              "03010005"
              "00000009"
              "000a000f");
}

TEST(RtcpDlrr, OnlyAfterAReceiverReferenceTime) {
    rtcp_state r = state_with("voip-metrics", range(1, 10));
    unsigned char out[512];
    int n = build_xr_packet(r, ssrc_of(3), ssrc_of(4), 0, out, sizeof out);
    EXPECT_EQ(n, 8);  // metrics not computed yet, no reference time: no blocks
    // Only the middle four bytes of the timestamp, 12345678, are kept for the answer; the bytes
    // around them are set so that a wrong offset would show.
    unsigned char rrt[12] = {4, 0, 0, 2, 0xAA, 0xBB, 0x12, 0x34, 0x56, 0x78, 0xCC, 0xDD};
    time_ns arrival = time_ns_from_seconds(100);
    store_rrt(r, rrt, sizeof rrt, arrival);
    // The first build emptied the table, and an interval with neither packets nor a reference time
    // gives no packet at all, as the last check shows.
    for (int s : range(11, 20))
        record_packet(r, s, 0, 0);
    n = build_xr_packet(r, ssrc_of(3), ssrc_of(4), arrival + time_ns_from_ms(1500), out,
                        sizeof out);
    ASSERT_EQ(n, 8 + 16);
    // The final word is the time since the reference arrived: 1.5 s x 65536 = 98304, or
    // 0x00018000.
    EXPECT_EQ(hex_bytes_of(out + 8, 16), "05000003000000031234567800018000");
    // A reference time is answered once and then forgotten, so the next build has nothing to echo.
    EXPECT_FALSE(r.lrr_set);
    EXPECT_EQ(build_xr_packet(r, ssrc_of(3), ssrc_of(4), 0, out, sizeof out), 0);
}

TEST(RtcpStatSummary, BlockLayout) {
    std::vector<int> seqs = without(range(50, 69), {55, 56});
    seqs.push_back(60);
    rtcp_state r = state_with("stat-summary", seqs);
    const uint32_t arrivals[] = {0, 160, 330, 480, 640};
    for (int i = 0; i < 5; i++)
        update_jitter(r, uint32_t(i * 160), arrivals[i]);
    // Prepares the block and stores it in the state; build_xr_packet later sends those same bytes,
    // which the last check compares.
    update_stat_summary(r, ssrc_of(0x0A0B0C0D));
    EXPECT_EQ(r.mean_jitter_ms, 1);  // transit differences 0, 10, 10, 0: mean 5 units
    stat_summary s;
    ASSERT_TRUE(read_stat_summary(r.stat_summary_block, r.stat_summary_length, s));
    // The flag bits e0 say that the loss, duplicate and jitter fields are all filled in, and the
    // length of 9 stands for 40 bytes.
    EXPECT_EQ(hex_bytes_of(r.stat_summary_block, 4), "06e00009");
    EXPECT_EQ(s.ssrc, 0x0A0B0C0Du);
    EXPECT_EQ(s.begin, 50);
    EXPECT_EQ(s.end, 70);
    EXPECT_EQ(s.lost, 2u);
    EXPECT_EQ(s.duplicated, 1u);
    // Jitter is rounded to whole milliseconds: the largest step, 10 units, is 1.25 ms and becomes
    // 1. The deviation is the root of 200 / 4 - 5 x 5 = 25, so 5 units, which is 0.625 ms and also
    // becomes 1.
    EXPECT_EQ(s.min_jitter, 0u);
    EXPECT_EQ(s.max_jitter, 1u);
    EXPECT_EQ(s.mean_jitter, 1u);
    EXPECT_EQ(s.dev_jitter, 1u);  // deviation 5 units
    unsigned char out[256];
    int n = build_xr_packet(r, ssrc_of(0x0A0B0C0D), ssrc_of(1), 0, out, sizeof out);
    ASSERT_EQ(n, 8 + 40);
    EXPECT_EQ(hex_of(str(out + 8, 40)), hex_of(str(r.stat_summary_block, 40)));
}

TEST(RtcpVoipMetrics, BlockRoundTrip) {
    voip_metrics m;
    // The fields not set here keep their defaults, which the expected bytes also check: 7f (127)
    // where a level is unavailable and 10 (16) for Gmin. MOS values are in tenths, so 41 is 4.1.
    m.ssrc = 0xDEADBEEF;
    m.loss_rate = 13;
    m.burst_duration = 300;
    m.gap_duration = 65535;
    m.round_trip = 120;
    m.mos_lq = 41;
    m.mos_cq = 39;
    m.rx_config = 0x25;
    m.jb_nominal = 40;
    unsigned char b[36];
    write_voip_metrics(m, b);
    EXPECT_EQ(hex_bytes_of(b, 36),
              "07000008deadbeef0d000000012cffff00780000"
              "7f7f7f10"
              "0000"
              "2927"
              "2500"
              "0028"
              "0000"
              "0000");
    // Writing the block again from what was read shows up any field that the reader drops or
    // misplaces.
    voip_metrics back;
    ASSERT_TRUE(read_voip_metrics(b, 36, back));
    unsigned char again[36];
    write_voip_metrics(back, again);
    EXPECT_EQ(hex_bytes_of(again, 36), hex_bytes_of(b, 36));
    // One byte short of the full block must be refused.
    EXPECT_FALSE(read_voip_metrics(b, 35, back));
}

// The loss rate is in 1/256 but rounded to the nearest, unlike the report block's fraction: 2 lost
// of 200 is 2.56, which gives 3 here and 2 there.
struct burst_case {
    const char* name;
    std::vector<int> lost;  // of the sequence numbers 1 to 200
    int loss_rate;
};

TEST(RtcpVoipMetrics, BurstsAndGaps) {
    const burst_case cases[] = {
        {"no loss", {}, 0},
        // A loss followed by 16 received packets stays in the gap.
        {"isolated loss", {50}, 1},
        // Two losses 10 apart make a burst from the packet before the first.
        {"two close losses", {50, 60}, 3},
    };
    // The codecs are set up before any test case passes codec_pcmu to the metrics.
    init_codecs();
    for (const burst_case& c : cases) {
        rtcp_state r = state_with("voip-metrics", without(range(1, 200), c.lost));
        update_voip_metrics(r, ssrc_of(1), codec_pcmu, 20);
        voip_metrics m;
        ASSERT_TRUE(read_voip_metrics(r.voip_metrics_block, r.voip_metrics_length, m)) << c.name;
        // Each sequence number is one step of the analysis, lost or received.
        EXPECT_EQ(r.steps, 200) << c.name;
        EXPECT_EQ(m.loss_rate, c.loss_rate) << c.name;
        EXPECT_EQ(m.gmin, 16) << c.name;
        EXPECT_EQ(m.rerl, 127) << c.name;
    }
    // The burst's bounds: from the arrival before the first loss (49) to the
    // arrival after the last (61), then 16 more received close it.
    rtcp_state r = state_with("voip-metrics", without(range(1, 200), {50, 60}));
    update_voip_metrics(r, ssrc_of(1), codec_pcmu, 20);
    EXPECT_EQ(r.lost, 2);
    EXPECT_EQ(r.burst_lost, 1);  // the loss that ends a burst counts in the gap after it
    EXPECT_EQ(r.gap_lost, 1);
    EXPECT_EQ(r.bursts, 1);
    EXPECT_FALSE(r.in_burst);
    // Twelve packets of 160 units at 8 units per millisecond make 240 ms, the same as the 12
    // packets of 20 ms in the block below.
    EXPECT_EQ(r.burst_time, (61 - 49) * 160 / 8);
    voip_metrics m;
    read_voip_metrics(r.voip_metrics_block, r.voip_metrics_length, m);
    EXPECT_EQ(m.burst_duration, (61 - 49) * 20);
    // One loss over the burst's steps in 1/256; adding half the divisor rounds to the nearest.
    EXPECT_EQ(m.burst_density, (1 * 256 + r.burst_steps / 2) / r.burst_steps);

    rtcp_state g = state_with("voip-metrics", without(range(1, 200), {50}));
    update_voip_metrics(g, ssrc_of(1), codec_pcmu, 20);
    // With no second loss within the next 16 packets, the loss counts in the gap and no burst is
    // opened.
    EXPECT_EQ(g.gap_lost, 1);
    EXPECT_EQ(g.bursts, 0);
    EXPECT_FALSE(g.in_burst);
}

TEST(RtcpVoipMetrics, AnalysisCarriesAcrossIntervals) {
    rtcp_state r = state_with("voip-metrics", range(1, 100));
    update_voip_metrics(r, ssrc_of(1), -1, 20);
    unsigned char out[256];
    // Called for its effect: it closes the interval at 100. The next packets start at 103, so the
    // lost 101 and 102 lie right on the border between two intervals.
    build_xr_packet(r, ssrc_of(1), ssrc_of(2), 0, out, sizeof out);
    for (int s : range(103, 200))
        record_packet(r, s, 0, uint32_t(s) * 160);
    update_voip_metrics(r, ssrc_of(1), -1, 20);
    // The totals run on over both intervals, and the two numbers missing between them are still
    // found as lost.
    EXPECT_EQ(r.steps, 200);
    EXPECT_EQ(r.lost, 2);
}

TEST(RtcpVoipMetrics, NothingWithoutTheFarEndsSsrc) {
    rtcp_state r = state_with("voip-metrics", range(1, 10));
    update_voip_metrics(r, str(), codec_pcmu, 20);
    // With an empty SSRC no block is made, and the analysis does not advance either.
    EXPECT_EQ(r.voip_metrics_length, 0);
    EXPECT_EQ(r.steps, 0);
}

// The expected values are MOS in tenths, 127 where no estimate can be given.
struct mos_case {
    const char* name;
    int codec_index;  // into the list below; -1 none
    int ptime, rtt, jitter, steps, lost;
    int lq, cq;
};

TEST(RtcpQuality, MosEstimates) {
    init_codecs();
    // The order is fixed by codec_index in the rows below, so a new codec belongs at the end.
    const int codecs[] = {codec_pcmu, codec_pcma, codec_gsm, codec_g729, codec_g722, codec_linear};
    const mos_case cases[] = {
        {"G.711 clean", 0, 20, 0, 0, 0, 0, 41, 41},
        {"G.711 1% loss", 0, 20, 0, 0, 100, 1, 41, 39},
        {"A-law clean", 1, 20, 0, 0, 1000, 0, 41, 41},
        {"jitter of 400 ms", 0, 20, 0, 400, 100, 0, 41, 10},
        {"heavy loss", 0, 20, 0, 0, 100, 30, 41, 10},
        {"long round trip", 0, 20, 600, 0, 0, 0, 41, 27},
        {"GSM", 2, 20, 0, 0, 0, 0, 36, 36},
        {"G.729", 3, 20, 0, 0, 0, 0, 35, 35},
        {"G.722", 4, 20, 0, 0, 0, 0, 42, 42},
        {"linear", 5, 20, 0, 0, 0, 0, 43, 43},
        {"no codec", -1, 20, 0, 0, 0, 0, 127, 127},
    };
    for (const mos_case& c : cases) {
        int codec = c.codec_index < 0 ? -1 : codecs[c.codec_index];
        // The listening estimate depends on the codec alone, so it stays at 41 in all the G.711
        // rows. The conversational one also takes in delay, jitter and loss, and goes down to 10,
        // a MOS of 1.0, in the worst rows.
        EXPECT_EQ(mos_lq(codec), c.lq) << c.name;
        EXPECT_EQ(mos_cq(codec, c.ptime, c.rtt, c.jitter, c.steps, c.lost), c.cq) << c.name;
    }
}

TEST(RtcpPacketTable, JumpsStartTheIntervalAgain) {
    rtcp_state r = state_with("pkt-loss-rle", range(1, 100));
    record_packet(r, 1 << 24, 0, 0);  // far beyond the window: a new stream
    // The hundred packets before the jump are given up, not reported along with the new stream.
    EXPECT_EQ(r.packet_count, 1);
    EXPECT_EQ(r.packet_low, 1 << 24);
    unsigned char out[2048];
    int n = build_xr_packet(r, ssrc_of(1), ssrc_of(2), 0, out, sizeof out);
    ASSERT_EQ(n, 8 + 16);
    // The table holds extended numbers, but the block carries just the low 16 bits, which are 0
    // for 2^24.
    EXPECT_EQ(get_be16(out + 16), uint32_t((1 << 24) & 0xFFFF));
    // A number far below what was reported also starts again; one just
    // below is a late copy and is left out.
    record_packet(r, (1 << 24) - 5, 0, 0);
    EXPECT_EQ(r.packet_count, 0);
    record_packet(r, 7, 0, 0);
    EXPECT_EQ(r.packet_count, 1);
    // Starting again also forgets what was reported before; kept, the old number near 2^24 would
    // make every packet of the new stream look like a late copy.
    EXPECT_FALSE(r.last_reported_set);
}

TEST(RtcpPacketTable, WithoutXrNothingIsKept) {
    rtcp_state r;
    reset_rtcp_state(r);
    record_packet(r, 5, 0, 0);
    EXPECT_EQ(r.packet_count, 0);
    unsigned char out[64];
    EXPECT_EQ(build_xr_packet(r, ssrc_of(1), ssrc_of(2), 0, out, sizeof out), 0);
}

TEST(RtcpPacketTable, XrTurnedOffMidCall) {
    rtcp_state r = state_with("pkt-loss-rle", range(1, 10));
    // A round-trip request alone agrees none of the blocks, so a new attribute in mid-call
    // switches XR off, drops the packets already kept and stops new ones from being recorded.
    parse_rtcp_xr(r, str("rcvr-rtt"));
    EXPECT_EQ(r.packet_count, 0);
    record_packet(r, 11, 0, 0);
    EXPECT_EQ(r.packet_count, 0);
    unsigned char out[64];
    EXPECT_EQ(build_xr_packet(r, ssrc_of(1), ssrc_of(2), 0, out, sizeof out), 0);
}

TEST(RtcpPacketTable, ResetKeepsTheTable) {
    rtcp_state r = state_with("pkt-loss-rle", range(1, 10));
    // The address is compared to show that a reset reuses the table's storage and does not
    // allocate it anew.
    const packet_record* table = r.packets.data();
    reset_rtcp_state(r);
    EXPECT_EQ(r.packets.data(), table);
    EXPECT_EQ(r.packet_count, 0);
    EXPECT_EQ(r.history, ~0u);
    EXPECT_FALSE(r.xr_enabled);
    // Emptying the count is not enough: a record left with copies could pass for a received packet
    // in the next stream.
    for (const packet_record& p : r.packets)
        ASSERT_EQ(p.copies, 0u);
}

}  // namespace media_rtcp_stats
}  // namespace
