// What a call port measures about the far end's RTP stream (interarrival
// jitter, sequence numbers and loss, round-trip delay, bursts and gaps) and
// the RTCP-XR report blocks (RFC 3611) built from it once per RTCP interval.
// Arrival times are the monotonic clock in 1/8000 s, so they compare with
// RTP timestamps of 8000-Hz codecs; delays in RTCP fields are in 1/65536 s.
// Everything here runs under srv_run_mutex and allocates nothing per packet.
#pragma once

#include <cstdint>

#include "base/str.h"
#include "base/time_values.h"
#include "media/rtp_bytes.h"
#include "sip/callport/port_records.h"

// The span of sequence numbers one interval keeps: a packet farther from the
// interval's others, and a jump larger than this in any walk, starts the
// statistics of the stream afresh instead of walking the numbers between.
enum { rtcp_sequence_window = 4096 };
// Transit differences larger than this (10 s in 1/8000 s) are a stepped
// clock or a new stream, not jitter: the jitter estimator starts again.
enum { rtcp_max_transit_step = 80000 };

// The 4 bytes of an SSRC held as text, or 0 when it is not 4 bytes long.
uint32_t ssrc_value(const str& ssrc);

// The NTP form of a wall-clock instant: seconds since 1900 (modulo 2^32) and
// the millisecond part times 4294967 as fraction; the middle 32 bits.
void ntp_time(time_ms now, uint32_t& seconds, uint32_t& fraction);
uint32_t ntp_middle(time_ms now);

// Every field zero or empty, the history all ones; the packet table keeps
// its storage.
void reset_rtcp_state(rtcp_state& r);
// The far end's "rtcp-xr" attribute value (trimmed).
void parse_rtcp_xr(rtcp_state& r, const str& value);

// For every accepted audio packet: its RTP timestamp and arrival time; its
// 16-bit sequence number for the report block's loss figures; and, when
// xr_enabled, its extended sequence number for the interval's blocks.
void update_jitter(rtcp_state& r, uint32_t timestamp, uint32_t arrival);
void update_sequence(rtcp_state& r, uint16_t sequence);
void record_packet(rtcp_state& r, int sequence, uint32_t timestamp, uint32_t arrival);

// A round-trip measurement in 1/65536 s (ignored below 0 or above 655359).
void add_rtt(rtcp_state& r, int64_t delay);
// A received Receiver Reference Time block, and a received DLRR block.
void store_rrt(rtcp_state& r, const unsigned char* block, int length, time_ns arrival);
void handle_dlrr(rtcp_state& r, const unsigned char* block, int length, const str& own_ssrc,
                 time_ms now);
// The jitter in ms, rounded.
int jitter_ms(const rtcp_state& r);

// The figures of a report block about the far end's stream (RFC 3550 A.3):
// the fraction lost since the previous call, the cumulative loss (24-bit,
// signed) and the extended highest sequence number. The fraction's interval
// starts again at every call.
struct report_figures {
    uint8_t fraction_lost = 0;
    int32_t cumulative_lost = 0;
    uint32_t extended_highest = 0;
    bool counted = false;  // a packet was counted
};
report_figures take_report_figures(rtcp_state& r);

// The RTCP interval: the VoIP Metrics and Statistics Summary blocks are
// refreshed, then the XR packet is built into out (its length; 0 when there
// is nothing to send this interval). now is the monotonic clock.
void update_voip_metrics(rtcp_state& r, const str& remote_ssrc, int send_codec, int ptime);
void update_stat_summary(rtcp_state& r, const str& remote_ssrc);
int build_xr_packet(rtcp_state& r, const str& remote_ssrc, const str& own_ssrc, time_ns now,
                    unsigned char* out, int capacity);

// The quality estimate (MOS times 10; 127 when the codec has no base).
int mos_lq(int codec);
int mos_cq(int codec, int packet_time, int round_trip, int mean_jitter, int steps, int lost);

// The values of an RFC 3611 VoIP Metrics block (36 bytes with its header).
struct voip_metrics {
    uint32_t ssrc = 0;
    uint8_t loss_rate = 0, discard_rate = 0, burst_density = 0, gap_density = 0;
    uint16_t burst_duration = 0, gap_duration = 0, round_trip = 0, end_system_delay = 0;
    uint8_t signal_level = 127, noise_level = 127, rerl = 127, gmin = 16;
    uint8_t r_factor = 0, ext_r_factor = 0, mos_lq = 0, mos_cq = 0, rx_config = 0;
    uint16_t jb_nominal = 0, jb_maximum = 0, jb_abs_maximum = 0;
};
enum { voip_metrics_size = 36, stat_summary_size = 40 };
void write_voip_metrics(const voip_metrics& m, unsigned char* out);
// False when the block is not a VoIP Metrics block of at least 36 bytes.
bool read_voip_metrics(const unsigned char* block, int length, voip_metrics& m);

// The values of an RFC 3611 Statistics Summary block (40 bytes).
struct stat_summary {
    uint8_t flags = 0xE0;
    uint32_t ssrc = 0;
    uint16_t begin = 0, end = 0;
    uint32_t lost = 0, duplicated = 0;
    uint32_t min_jitter = 0, max_jitter = 0, mean_jitter = 0, dev_jitter = 0;
    uint32_t ttl = 0;
};
void write_stat_summary(const stat_summary& s, unsigned char* out);
bool read_stat_summary(const unsigned char* block, int length, stat_summary& s);

// Bits turned into RFC 3611 run-length and bit-vector chunks.
struct rle_encoder {
    enum { capacity = 1280 };
    bool vector_mode = false;
    int bit_count = 0;
    int run_type = 0;
    uint32_t vector = 0;
    unsigned char chunks[capacity];
    int length = 0;  // bytes in chunks
    int begin = -1;
    int end = 0;
};
void rle_add(rle_encoder& e, int bit, int sequence);
// Writes the open run or vector and pads the chunks to a multiple of 4 bytes.
void rle_finish(rle_encoder& e);
// The bits of the chunks in order (a null chunk gives none); false when the
// chunk bytes are odd or the bits would pass max_bits.
bool rle_decode(const unsigned char* chunks, int length, unsigned char* bits, int max_bits,
                int& count);
