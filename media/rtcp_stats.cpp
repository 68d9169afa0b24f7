/*
 * Keeps the reception figures of an RTP stream in an rtcp_state and turns them into RTCP report
 * numbers and XR blocks. Arriving packets feed the state through update_sequence, update_jitter
 * and record_packet; what the far end reports adds round-trip samples and a reference time. At
 * report time update_stat_summary and update_voip_metrics digest the state into two stored blocks,
 * which build_xr_packet copies behind the blocks it builds from the packet table. That last call
 * empties the table, so the two updates have to run before it. Nothing here locks; the caller
 * serialises access to the state.
 */
#include "media/rtcp_stats.h"

#include <cstring>

#include "media/codec_registry.h"

namespace {

// Masking stands in for a modulo, which holds only while rtcp_sequence_window is a power of two.
const int window_mask = rtcp_sequence_window - 1;

int slot_of(int sequence) {
    return sequence & window_mask;
}

// A slot is shared by all numbers a window apart, so a hit needs both a live slot (copies not 0)
// and the same number. The count is tested first because the table may not be allocated while
// nothing is recorded.
const packet_record* find_packet(const rtcp_state& r, int sequence) {
    if (r.packet_count == 0) return nullptr;
    const packet_record& p = r.packets[size_t(slot_of(sequence))];
    return p.copies && p.sequence == sequence ? &p : nullptr;
}

// Touches just the slots between the lowest and highest recorded number, not the whole table.
// Zeroing copies is enough to free a slot; the stale number and times in it are then ignored.
void clear_packets(rtcp_state& r) {
    if (r.packet_count > 0)
        for (int64_t s = r.packet_low; s <= r.packet_high; s++)
            r.packets[size_t(slot_of(int(s)))].copies = 0;
    r.packet_count = 0;
    r.packet_low = 0;
    r.packet_high = 0;
}

// The stream's numbering started again: the interval so far is dropped and
// the next XR packet reports from its own first packet.
void restart_packets(rtcp_state& r) {
    // With last_reported_set off, build_xr_packet takes the number before the new first packet as
    // already reported, so the jump in numbering is not reported as loss.
    clear_packets(r);
    r.last_reported_set = false;
}

void write_ssrc(unsigned char* p, const str& ssrc) {
    put_be32(p, ssrc_value(ssrc));
}

// One step of the burst and gap analysis: a received or a lost sequence
// number; then the step 16 back is classified (Gmin 16).
void take_step(rtcp_state& r, bool received, int arrival) {
    r.history = r.history << 1 | (received ? 1u : 0u);
    // window holds the arrivals of the last 18 steps, 0 for a lost one. Index 17 is the newest, 1
    // is the step 16 back that is being classified, 0 the one before it and 2 the one after it.
    memmove(r.window, r.window + 1, sizeof r.window - sizeof r.window[0]);
    r.window[17] = received ? arrival : 0;
    if (received) {
        if (r.steps == 0) r.first_arrival = arrival;
        r.last_arrival = arrival;
    }
    r.steps++;
    // Bit 16 is the step being classified, bits 0 to 15 the 16 steps after it.
    bool old_lost = !(r.history & 0x10000u);
    bool newer_received = (r.history & 0xFFFFu) == 0xFFFFu;
    // A loss followed by 16 received packets ends the burst. The burst lasts until the packet
    // right after that loss, window[2]; dividing by 8 turns arrival units into milliseconds.
    if (r.in_burst && old_lost && newer_received) {
        r.burst_time += (r.window[2] - r.burst_start) / 8;
        r.burst_start = r.window[2];
        r.bursts++;
        r.in_burst = false;
    } else if (!r.in_burst && old_lost && !newer_received) {
        r.in_burst = true;
        r.burst_start = r.window[0];
    }
    if (old_lost) {
        r.lost++;
        if (r.in_burst)
            r.burst_lost++;
        else
            r.gap_lost++;
    }
    if (r.in_burst)
        r.burst_steps++;
    else
        r.gap_steps++;
}

// Feeds the recorded packets to take_step in sequence order, with a lost step for each missing
// number. The counters run on across XR intervals, and last_seq remembers how far the analysis
// got, so a second call on the same table adds nothing twice.
void analyse_bursts(rtcp_state& r) {
    if (r.packet_count == 0) return;
    for (int64_t s = r.packet_low; s <= r.packet_high; s++) {
        const packet_record* p = find_packet(r, int(s));
        if (!p) continue;
        if (r.steps > 0) {
            int64_t ahead = s - r.last_seq;
            if (ahead <= 0 && -ahead < rtcp_sequence_window) continue;  // analysed already
            // After a jump of more than a window, forwards or backwards, no losses are filled in:
            // the numbering is taken as new. Within it, 10 followed by 13 gives lost steps for 11
            // and 12.
            if (ahead > 0 && ahead <= rtcp_sequence_window)
                for (int64_t n = r.last_seq + 1; n < s; n++)
                    take_step(r, false, 0);
        }
        take_step(r, true, int(p->arrival));
        r.last_seq = int(s);
    }
}

// Rounded share in 1/256 units, as the XR loss and density fields want it. 1 of 20 gives (256 +
// 10) / 20 = 13; a full share would be 256 and is held at 255 to fit the byte.
int ratio_256(int part, int whole) {
    if (whole <= 0) return 0;
    int v = int((int64_t(part) * 256 + whole / 2) / whole);
    return v > 255 ? 255 : v;
}

int clamp16(int64_t v) {
    return v < 0 ? 0 : v > 65535 ? 65535 : int(v);
}

// Quality of a codec without any impairment, in units where 2000 is one MOS point: 8200 stands for
// 4.1. The result 0 means no figure is known, and the MOS functions then answer 127, the XR value
// for unavailable.
int quality_base(int codec) {
    if (codec < 0) return 0;
    if (codec == codec_pcmu || codec == codec_pcma) return 8200;
    if (codec == codec_gsm) return 7200;
    if (codec == codec_g726_32) return 7800;
    if (codec == codec_g722) return 8400;
    if (codec == codec_g729 || codec == codec_cn) return 7000;
    if (codec == codec_linear || codec == codec_l16 || codec == codec_l16l || codec == codec_l16b)
        return 8600;
    return 0;
}

// Integer square root rounded down, settled bit by bit from the top. The trial value stays below
// 2^32, so its square cannot overflow 64 bits.
uint32_t isqrt(uint64_t v) {
    uint64_t x = 0;
    for (int bit = 31; bit >= 0; bit--) {
        uint64_t t = x | (uint64_t(1) << bit);
        if (t * t <= v) x = t;
    }
    return uint32_t(x);
}

// The first multiple of step above the sequence number.
int64_t first_multiple_after(int64_t sequence, int step) {
    // Strictly above, and step must be a power of two: after 10 with step 4 comes 12, after 12
    // comes 16. It also works from -1, which gives 0.
    return (sequence + step) & ~int64_t(step - 1);
}

// A Loss RLE (type 1) or Duplicate RLE (type 2) block at the smallest
// thinning that keeps it below the maximum; its length, 0 for none.
int build_rle_block(const rtcp_state& r, int type, int maximum, const str& remote_ssrc,
                    unsigned char* out, int capacity) {
    // The encoder carries its whole chunk buffer, so one per thread is reused instead of taking
    // stack on each call; it is reset for each thinning.
    static thread_local rle_encoder e;
    for (int thinning = 0; thinning < 16; thinning++) {
        int step = 1 << thinning;
        int64_t first = first_multiple_after(r.last_reported_seq, step);
        int64_t last = -1;
        // The block ends at the highest received multiple of the step. Trailing multiples that
        // have not arrived are left out, so a packet still on its way is not called lost.
        for (int64_t s = r.packet_high & ~int64_t(step - 1); s >= first; s -= step)
            if (find_packet(r, int(s))) {
                last = s;
                break;
            }
        e = rle_encoder();
        for (int64_t s = first; s <= last; s += step) {
            const packet_record* p = find_packet(r, int(s));
            // Bit meaning differs by type: in a Loss RLE 1 is received, in a Duplicate RLE 1 is a
            // number that came more than once.
            int bit = type == 1 ? p != nullptr : p != nullptr && p->copies > 1;
            rle_add(e, bit, int(s));
        }
        rle_finish(e);
        // Nothing received at this thinning: begin equal to end marks an empty range.
        if (e.begin < 0) e.begin = e.end = int(first);
        int total = 12 + e.length;
        if (total >= maximum || total > capacity) continue;
        out[0] = uint8_t(type);
        out[1] = uint8_t(thinning);
        // XR block lengths count 32-bit words less one: 12 fixed bytes plus the chunks make
        // e.length / 4 + 3 words.
        put_be16(out + 2, uint32_t(e.length / 4 + 2));
        write_ssrc(out + 4, remote_ssrc);
        put_be16(out + 8, uint32_t(e.begin));
        put_be16(out + 10, uint32_t(e.end));
        memcpy(out + 12, e.chunks, size_t(e.length));
        return total;
    }
    return 0;
}

// Packet Receipt Times blocks (type 3): every packet of a block must have
// arrived, so each run of received numbers (multiples of 2^T) is a block of
// its own. The smallest thinning whose blocks together stay below the
// maximum is taken; their length, 0 for none.
int build_receipt_times(const rtcp_state& r, const str& remote_ssrc, unsigned char* out,
                        int capacity) {
    int maximum = r.rcpt_times_max;
    for (int thinning = 0; thinning < 16; thinning++) {
        int step = 1 << thinning;
        int bytes = 0;      // blocks written so far, the open one included
        int block_at = -1;  // offset of the open block
        int64_t last = 0;
        bool fits = true;
        // Completes the open block's header, whose length and end number are known only once the
        // run is over. The end field is one past the last number. Without an open block it does
        // nothing, so the call after the loop is harmless.
        auto close_block = [&]() {
            if (block_at < 0) return;
            unsigned char* b = out + block_at;
            b[0] = 3;
            b[1] = uint8_t(thinning);
            put_be16(b + 2, uint32_t((bytes - block_at) / 4 - 1));
            write_ssrc(b + 4, remote_ssrc);
            put_be16(b + 10, uint32_t(last + 1));
            block_at = -1;
        };
        // Starting from packet_low - 1 lets packet_low itself be the first number when it is a
        // multiple of the step.
        for (int64_t s = first_multiple_after(int64_t(r.packet_low) - 1, step); s <= r.packet_high;
             s += step) {
            const packet_record* p = find_packet(r, int(s));
            if (!p) {
                close_block();
                continue;
            }
            if (block_at < 0) {
                // A new block needs its 12-byte header and at least one 4-byte time. Received 5, 6
                // and 8 thus take two blocks, 20 and 16 bytes.
                if (bytes + 16 > capacity) {
                    fits = false;
                    break;
                }
                block_at = bytes;
                put_be16(out + block_at + 8, uint32_t(s));
                bytes += 12;
            } else if (bytes + 4 > capacity) {
                fits = false;
                break;
            }
            put_be32(out + bytes, p->arrival);
            bytes += 4;
            last = s;
            // At the maximum this thinning has already failed the test below, so the rest need not
            // be written; the next thinning overwrites the buffer from its start.
            if (bytes >= maximum) break;
        }
        close_block();
        if (fits && bytes > 0 && bytes < maximum) return bytes;
    }
    return 0;
}

}  // namespace

// The SSRC is kept as its 4 raw bytes in network order; a string of another length, an empty one
// included, counts as 0.
uint32_t ssrc_value(const str& ssrc) {
    if (str_length(ssrc) != 4) return 0;
    return get_be32(reinterpret_cast<const unsigned char*>(str_data(ssrc)));
}

void ntp_time(time_ms now, uint32_t& seconds, uint32_t& fraction) {
    // NTP counts from 1900, Unix time from 1970; the constant is the seconds between. The fraction
    // is in 1/2^32 s, about 4294967 per millisecond, and cannot overflow as the milliseconds stay
    // below 1000.
    seconds = uint32_t(now / 1000 + 2208988800ull);
    fraction = uint32_t(now % 1000) * 4294967u;
}

uint32_t ntp_middle(time_ms now) {
    uint32_t seconds, fraction;
    ntp_time(now, seconds, fraction);
    // The low 16 bits of the seconds and the high 16 of the fraction: a clock in 1/65536 s, the
    // form in which LSR, LRR and their delays are expressed.
    return seconds << 16 | fraction >> 16;
}

// The packet table is set aside and put back, so a port that needed it once does not allocate it
// again; everything else returns to its defaults, the negotiated XR blocks included.
void reset_rtcp_state(rtcp_state& r) {
    std::vector<packet_record> table;
    table.swap(r.packets);
    r = rtcp_state();
    for (packet_record& p : table)
        p.copies = 0;
    r.packets.swap(table);
}

// Replaces the earlier negotiation entirely: a block not named in the value is switched off, and
// an empty value switches XR off. Unknown names are skipped.
void parse_rtcp_xr(rtcp_state& r, const str& value) {
    r.loss_rle_max = r.dup_rle_max = r.rcpt_times_max = 0;
    r.stat_summary = r.voip_metrics = false;
    const char* p = str_data(value);
    int n = str_length(value);
    int i = 0;
    while (i < n) {
        while (i < n && (p[i] == ' ' || p[i] == '\t'))
            i++;
        int start = i;
        while (i < n && p[i] != ' ' && p[i] != '\t')
            i++;
        if (i == start) break;
        str token = str_substr(value, start, i - start);
        int equals = str_find(token, str("="));
        str name = equals < 0 ? token : str_left(token, equals);
        str size = equals < 0 ? str() : str_from(token, equals + 1);
        // A block named without a size gets 65536 as its limit. A size of 0 leaves the block off,
        // since the builders run only for a limit above 0.
        int bytes = str_is_empty(size) ? 65536 : str_to_int(size);
        if (str_equals_nocase_cstr(name, "pkt-loss-rle"))
            r.loss_rle_max = bytes;
        else if (str_equals_nocase_cstr(name, "pkt-dup-rle"))
            r.dup_rle_max = bytes;
        else if (str_equals_nocase_cstr(name, "pkt-rcpt-times"))
            r.rcpt_times_max = bytes;
        else if (str_equals_nocase_cstr(name, "stat-summary"))
            r.stat_summary = true;
        else if (str_equals_nocase_cstr(name, "voip-metrics"))
            r.voip_metrics = true;
        // "rcvr-rtt" is accepted: the system sends no Receiver Reference Time.
    }
    r.xr_enabled = r.voip_metrics || r.stat_summary || r.loss_rle_max > 0 || r.dup_rle_max > 0 ||
                   r.rcpt_times_max > 0;
    // The table is allocated at the first negotiation that needs it and kept afterwards.
    // record_packet tests xr_enabled as well, so a kept table does not fill while XR is off.
    if (r.xr_enabled && r.packets.empty()) r.packets.resize(rtcp_sequence_window);
    if (!r.xr_enabled) clear_packets(r);
}

void update_jitter(rtcp_state& r, uint32_t timestamp, uint32_t arrival) {
    if (r.jitter_started) {
        // Change in transit time between two packets. The signed 32-bit differences keep it right
        // when either clock wraps. Timestamps 160 apart arriving 176 apart give d = 16.
        int64_t d = int64_t(int32_t(timestamp - r.last_timestamp)) -
                    int64_t(int32_t(arrival - r.last_arrival_time));
        if (d < 0) d = -d;
        // A larger step is a jump in one of the clocks, not jitter. It is left out of the figures,
        // but the new reference is still taken below, so one jump costs one sample.
        if (d <= rtcp_max_transit_step) {
            if (d < r.jitter_min || r.jitter_count == 0) r.jitter_min = int(d);
            if (d > r.jitter_max) r.jitter_max = int(d);
            r.jitter_sum += d;
            r.jitter_squares += d * d;
            r.jitter_count++;
            // RFC 3550 A.8: the estimate is kept 16 times larger, so steps
            // below 16 still move it.
            r.jitter_scaled += int(d) - ((r.jitter_scaled + 8) >> 4);
            r.jitter = r.jitter_scaled >> 4;
        }
    }
    r.last_timestamp = timestamp;
    r.last_arrival_time = arrival;
    r.jitter_started = true;
}

void update_sequence(rtcp_state& r, uint16_t sequence) {
    // RFC 3550 A.1 without the probation of a new source.
    const uint16_t max_dropout = 3000, max_misorder = 100;
    if (!r.sequence_started) {
    restart:
        r.sequence_started = true;
        r.base_seq = sequence;
        r.max_seq = sequence;
        // A value no 16-bit sequence number can equal, so no restart is pending.
        r.bad_seq = 0x10001;
        r.cycles = 0;
        r.received = 0;
        r.expected_prior = 0;
        r.received_prior = 0;
    } else {
        // Distance ahead, modulo 65536. From 65535 to 2 it is 3, and as 2 is the smaller number, a
        // cycle is added. A duplicate gives 0 and changes nothing but the received count.
        uint16_t delta = uint16_t(sequence - r.max_seq);
        if (delta < max_dropout) {
            if (sequence < r.max_seq) r.cycles += 0x10000;
            // A delta too large for both tests is a packet up to 99 behind the highest: it leaves
            // max_seq alone but is counted below. Anything between is a jump, and its first packet
            // is not counted.
            r.max_seq = sequence;
        } else if (delta <= 0x10000 - max_misorder) {
            if (sequence == r.bad_seq) goto restart;  // two in a row: the sender restarted
            r.bad_seq = uint32_t(uint16_t(sequence + 1));
            return;
        }
    }
    r.received++;
}

// Enters a packet in the interval's table. It keeps the span from the first unreported number to
// the highest below a window, so that no two live numbers share a slot; find_packet and
// clear_packets rely on this.
void record_packet(rtcp_state& r, int sequence, uint32_t timestamp, uint32_t arrival) {
    if (!r.xr_enabled || r.packets.empty()) return;
    int64_t s = sequence;
    if (r.last_reported_set && s <= r.last_reported_seq) {
        // A little behind the last report is a late packet, whose number has been reported and
        // cannot be changed. A whole window or more behind means that the numbering started again.
        if (r.last_reported_seq - s < rtcp_sequence_window) return;  // reported already
        restart_packets(r);
    }
    if (r.packet_count > 0 || r.last_reported_set) {
        int64_t from = r.last_reported_set ? int64_t(r.last_reported_seq) + 1 : r.packet_low;
        int64_t high = r.packet_count > 0 ? r.packet_high : s;
        // Reached only before the first report, when a packet older than packet_low may still
        // extend the interval downwards.
        if (s < from) {
            if (high - s >= rtcp_sequence_window) return;  // too old for the interval
        } else if (s - from >= rtcp_sequence_window) {
            restart_packets(r);
        }
    }
    packet_record& p = r.packets[size_t(slot_of(sequence))];
    // A duplicate raises copies alone: the first arrival time stands, and packet_count keeps
    // counting distinct numbers.
    if (p.copies && p.sequence == sequence) {
        p.copies++;
        return;
    }
    p.sequence = sequence;
    p.timestamp = timestamp;
    p.arrival = arrival;
    p.copies = 1;
    if (r.packet_count == 0) {
        r.packet_low = r.packet_high = sequence;
    } else {
        if (sequence < r.packet_low) r.packet_low = sequence;
        if (sequence > r.packet_high) r.packet_high = sequence;
    }
    r.packet_count++;
}

void add_rtt(rtcp_state& r, int64_t delay) {
    // The unit is 1/65536 s, so samples of 10 seconds (655360) and more are dropped, as are
    // negative ones from clocks that disagree.
    if (delay < 0 || delay > 655359) return;
    int64_t n = r.rtt_samples;
    // A plain mean for the first samples, then a running one: the count stops at 16, after which a
    // new sample weighs 1/17. With one sample of 1000, a new 2000 gives 1500.
    r.rtt = int((delay + int64_t(r.rtt) * n) / (n + 1));
    if (r.rtt_samples <= 15) r.rtt_samples++;
}

void store_rrt(rtcp_state& r, const unsigned char* block, int length, time_ns arrival) {
    if (length < 10) return;
    // The NTP timestamp starts at offset 4; its middle 32 bits are at 6, hence the minimum of 10
    // bytes. The arrival is kept so that build_xr_packet can tell how long the time was held.
    r.lrr = get_be32(block + 6);
    r.lrr_set = true;
    r.lrr_time = arrival;
}

void handle_dlrr(rtcp_state& r, const unsigned char* block, int length, const str& own_ssrc,
                 time_ms now) {
    uint32_t own = ssrc_value(own_ssrc);
    uint32_t middle = ntp_middle(now);
    for (int o = 4; o + 12 <= length; o += 12) {
        if (get_be32(block + o) != own) continue;
        // Now, less the time we sent, less the far end's holding time, modulo 2^32. If 13107 units
        // have passed and 6554 were spent at the far end, 6553 remain, about 100 ms. The signed
        // cast makes an impossible result negative, which add_rtt drops.
        uint32_t round_trip = middle - get_be32(block + o + 4) - get_be32(block + o + 8);
        add_rtt(r, int32_t(round_trip));
    }
}

int jitter_ms(const rtcp_state& r) {
    // The jitter is in timestamp units, 8 to the millisecond; adding 4 rounds.
    return (r.jitter + 4) / 8;
}

// Closes a report interval as it reads it: the prior counts move on, so it must be called once per
// report or the fraction covers too short a time.
report_figures take_report_figures(rtcp_state& r) {
    report_figures f;
    if (!r.sequence_started) return f;
    f.counted = true;
    f.extended_highest = r.cycles + r.max_seq;
    uint32_t expected = f.extended_highest - r.base_seq + 1;
    int64_t lost = int64_t(expected) - int64_t(r.received);
    // The field is a signed 24-bit number. It goes below zero when duplicates make the received
    // count exceed the expected one.
    if (lost > 0x7FFFFF) lost = 0x7FFFFF;
    if (lost < -0x800000) lost = -0x800000;
    f.cumulative_lost = int32_t(lost);
    uint32_t expected_interval = expected - r.expected_prior;
    uint32_t received_interval = r.received - r.received_prior;
    r.expected_prior = expected;
    r.received_prior = r.received;
    int64_t lost_interval = int64_t(expected_interval) - int64_t(received_interval);
    if (expected_interval > 0 && lost_interval > 0) {
        // Loss of this interval in 1/256: 50 expected and 48 received give 512 / 50 = 10. A total
        // loss gives 256, held at 255.
        int64_t fraction = (lost_interval << 8) / expected_interval;
        f.fraction_lost = uint8_t(fraction > 255 ? 255 : fraction);
    }
    return f;
}

int mos_lq(int codec) {
    int base = quality_base(codec);
    return base ? base / 200 : 127;
}

// MOS times 10, from 10 to 50, lowered by delay, jitter and loss. With base 8200, 20 ms packets,
// 100 ms round trip and no jitter, d is 70 and q 8003; 10 lost of 1000 steps bring it to 7682,
// which gives 38. Jitter of 400 ms, or a quarter of the packets lost, takes q to 0 and the result
// to 10.
int mos_cq(int codec, int packet_time, int round_trip, int mean_jitter, int steps, int lost) {
    int64_t base = quality_base(codec);
    if (!base) return 127;
    int64_t q = 0;
    if (mean_jitter >= 0 && mean_jitter < 400) {
        int64_t d = int64_t(packet_time) + round_trip / 2;
        q = (400 - mean_jitter) * (base * 200000 / (d * d + 200000)) / 400;
    }
    if (steps > 0 && steps >= lost) {
        int64_t left = int64_t(steps) - 4 * int64_t(lost);
        q = left < 0 ? 0 : q * left / steps;
    }
    int64_t m = (q + 100) / 200;
    return m <= 9 ? 10 : m <= 50 ? int(m) : 50;
}

// Works on the stream since its state was last reset, not on one interval. The mean jitter used
// for the MOS is the one update_stat_summary stored, so that one has to run first for a current
// value.
void update_voip_metrics(rtcp_state& r, const str& remote_ssrc, int send_codec, int ptime) {
    if (str_is_empty(remote_ssrc)) return;
    analyse_bursts(r);
    int64_t burst_total = r.burst_time;
    // A burst still open counts up to the last arrival, as if it ended there.
    if (r.in_burst) burst_total += (int64_t(r.last_arrival) - r.burst_start + 4) / 8;
    int64_t burst_count = r.bursts + (r.in_burst ? 1 : 0);
    // One gap precedes each finished burst and one more precedes the open burst or follows the
    // last one, so there is always at least one and the division below is defined.
    int64_t gap_count = r.bursts + 1;
    int64_t gap_total = (int64_t(r.last_arrival) - r.first_arrival + 4) / 8 - burst_total;
    voip_metrics m;
    m.ssrc = ssrc_value(remote_ssrc);
    m.burst_duration =
        uint16_t(burst_count ? clamp16((burst_total + burst_count / 2) / burst_count) : 0);
    m.gap_duration = uint16_t(clamp16((gap_total + gap_count / 2) / gap_count));
    m.loss_rate = uint8_t(ratio_256(r.lost, r.steps));
    m.discard_rate = uint8_t(ratio_256(r.discarded, r.steps));
    m.burst_density = uint8_t(ratio_256(r.burst_lost, r.burst_steps));
    m.gap_density = uint8_t(ratio_256(r.gap_lost, r.gap_steps));
    int round_trip = int(int64_t(r.rtt) * 1000 / 65536);
    m.round_trip = uint16_t(clamp16(round_trip));
    m.mos_lq = uint8_t(mos_lq(send_codec));
    m.mos_cq = uint8_t(mos_cq(send_codec, ptime, round_trip, r.mean_jitter_ms, r.steps, r.lost));
    write_voip_metrics(m, r.voip_metrics_block);
    r.voip_metrics_length = voip_metrics_size;
}

void update_stat_summary(rtcp_state& r, const str& remote_ssrc) {
    stat_summary s;
    s.ssrc = ssrc_value(remote_ssrc);
    if (r.packet_count > 0) {
        s.begin = uint16_t(r.packet_low);
        // The end is one past the highest number, as in the RLE blocks.
        s.end = uint16_t(r.packet_high + 1);
        int duplicated = 0;
        for (int64_t q = r.packet_low; q <= r.packet_high; q++) {
            const packet_record* p = find_packet(r, int(q));
            if (p && p->copies > 1) duplicated++;
        }
        // Numbers in the span less distinct numbers received: 100 to 109 with 8 recorded gives 2.
        s.lost = uint32_t(int64_t(r.packet_high) + 1 - r.packet_low - r.packet_count);
        s.duplicated = uint32_t(duplicated);
    }
    int64_t n = r.jitter_count;
    int64_t mean = 0, deviation = 0;
    if (n > 0) {
        mean = (r.jitter_sum + n / 2) / n;
        // Mean of the squares less the square of the mean. Both are rounded, so the difference can
        // fall slightly below zero, which is why it is tested before the root.
        int64_t variance = (r.jitter_squares + n / 2) / n - mean * mean;
        deviation = variance > 0 ? isqrt(uint64_t(variance)) : 0;
    }
    r.mean_jitter_ms = int((mean + 4) / 8);
    s.min_jitter = uint32_t((r.jitter_min + 4) / 8);
    s.max_jitter = uint32_t((r.jitter_max + 4) / 8);
    s.mean_jitter = uint32_t(r.mean_jitter_ms);
    s.dev_jitter = uint32_t((deviation + 4) / 8);
    write_stat_summary(s, r.stat_summary_block);
    r.stat_summary_length = stat_summary_size;
}

// Returns 0 and keeps the interval open when no packet was recorded. Otherwise the interval is
// closed, even if a block found no room, and the next packet continues after its highest number.
int build_xr_packet(rtcp_state& r, const str& remote_ssrc, const str& own_ssrc, time_ns now,
                    unsigned char* out, int capacity) {
    if (r.packet_count == 0 || capacity < 8) return 0;
    if (!r.last_reported_set) {
        r.last_reported_seq = r.packet_low - 1;
        r.last_reported_set = true;
    }
    // The 8 header bytes are left free and filled in last, when the length is known.
    int o = 8;
    if (r.loss_rle_max > 0)
        o += build_rle_block(r, 1, r.loss_rle_max, remote_ssrc, out + o, capacity - o);
    if (r.dup_rle_max > 0)
        o += build_rle_block(r, 2, r.dup_rle_max, remote_ssrc, out + o, capacity - o);
    if (r.rcpt_times_max > 0) o += build_receipt_times(r, remote_ssrc, out + o, capacity - o);
    // A DLRR block echoes the far end's reference time with the delay since it arrived, in 1/65536
    // s. It is sent once per received time, as lrr_set is cleared below.
    if (r.lrr_set && o + 16 <= capacity) {
        unsigned char* b = out + o;
        b[0] = 5;
        b[1] = 0;
        put_be16(b + 2, 3);
        write_ssrc(b + 4, remote_ssrc);
        put_be32(b + 8, r.lrr);
        int64_t ms = time_ns_to_ms(now - r.lrr_time);
        if (ms < 0) ms = 0;
        put_be32(b + 12, uint32_t(ms * 65536 / 1000));
        o += 16;
    }
    if (r.stat_summary && r.stat_summary_length && o + r.stat_summary_length <= capacity) {
        memcpy(out + o, r.stat_summary_block, size_t(r.stat_summary_length));
        o += r.stat_summary_length;
    }
    if (r.voip_metrics && r.voip_metrics_length && o + r.voip_metrics_length <= capacity) {
        memcpy(out + o, r.voip_metrics_block, size_t(r.voip_metrics_length));
        o += r.voip_metrics_length;
    }
    // Must come before clear_packets, which resets packet_high.
    r.last_reported_seq = r.packet_high;
    clear_packets(r);
    r.lrr_set = false;
    r.lrr = 0;
    r.lrr_time = 0;
    out[0] = 0x80;
    out[1] = 207;
    // Words of the packet less one, header included: 48 bytes give 11.
    put_be16(out + 2, uint32_t((o - 8 + 4) / 4));
    write_ssrc(out + 4, own_ssrc);
    return o;
}

// Writes 36 bytes: 9 words, so the length field is 8. read_voip_metrics uses the same offsets, and
// the two must change together.
void write_voip_metrics(const voip_metrics& m, unsigned char* out) {
    out[0] = 7;
    out[1] = 0;
    put_be16(out + 2, 8);
    put_be32(out + 4, m.ssrc);
    out[8] = m.loss_rate;
    out[9] = m.discard_rate;
    out[10] = m.burst_density;
    out[11] = m.gap_density;
    put_be16(out + 12, m.burst_duration);
    put_be16(out + 14, m.gap_duration);
    put_be16(out + 16, m.round_trip);
    put_be16(out + 18, m.end_system_delay);
    out[20] = m.signal_level;
    out[21] = m.noise_level;
    out[22] = m.rerl;
    out[23] = m.gmin;
    out[24] = m.r_factor;
    out[25] = m.ext_r_factor;
    out[26] = m.mos_lq;
    out[27] = m.mos_cq;
    out[28] = m.rx_config;
    out[29] = 0;
    put_be16(out + 30, m.jb_nominal);
    put_be16(out + 32, m.jb_maximum);
    put_be16(out + 34, m.jb_abs_maximum);
}

// Checks the type and the room, not the block's own length field. On false, m is left as it was.
bool read_voip_metrics(const unsigned char* b, int length, voip_metrics& m) {
    if (length < voip_metrics_size || b[0] != 7) return false;
    m.ssrc = get_be32(b + 4);
    m.loss_rate = b[8];
    m.discard_rate = b[9];
    m.burst_density = b[10];
    m.gap_density = b[11];
    m.burst_duration = uint16_t(get_be16(b + 12));
    m.gap_duration = uint16_t(get_be16(b + 14));
    m.round_trip = uint16_t(get_be16(b + 16));
    m.end_system_delay = uint16_t(get_be16(b + 18));
    m.signal_level = b[20];
    m.noise_level = b[21];
    m.rerl = b[22];
    m.gmin = b[23];
    m.r_factor = b[24];
    m.ext_r_factor = b[25];
    m.mos_lq = b[26];
    m.mos_cq = b[27];
    m.rx_config = b[28];
    m.jb_nominal = uint16_t(get_be16(b + 30));
    m.jb_maximum = uint16_t(get_be16(b + 32));
    m.jb_abs_maximum = uint16_t(get_be16(b + 34));
    return true;
}

// Writes 40 bytes: 10 words, so the length field is 9. The layout is shared with
// read_stat_summary.
void write_stat_summary(const stat_summary& s, unsigned char* out) {
    out[0] = 6;
    out[1] = s.flags;
    put_be16(out + 2, 9);
    put_be32(out + 4, s.ssrc);
    put_be16(out + 8, s.begin);
    put_be16(out + 10, s.end);
    put_be32(out + 12, s.lost);
    put_be32(out + 16, s.duplicated);
    put_be32(out + 20, s.min_jitter);
    put_be32(out + 24, s.max_jitter);
    put_be32(out + 28, s.mean_jitter);
    put_be32(out + 32, s.dev_jitter);
    put_be32(out + 36, s.ttl);
}

bool read_stat_summary(const unsigned char* b, int length, stat_summary& s) {
    if (length < stat_summary_size || b[0] != 6) return false;
    s.flags = b[1];
    s.ssrc = get_be32(b + 4);
    s.begin = uint16_t(get_be16(b + 8));
    s.end = uint16_t(get_be16(b + 10));
    s.lost = get_be32(b + 12);
    s.duplicated = get_be32(b + 16);
    s.min_jitter = get_be32(b + 20);
    s.max_jitter = get_be32(b + 24);
    s.mean_jitter = get_be32(b + 28);
    s.dev_jitter = get_be32(b + 32);
    s.ttl = get_be32(b + 36);
    return true;
}

namespace {

void write_chunk(rle_encoder& e, uint32_t chunk) {
    // A full buffer drops the chunk instead of writing past its end.
    if (e.length + 2 > rle_encoder::capacity) return;
    put_be16(e.chunks + e.length, chunk);
    e.length += 2;
}

void write_run(rle_encoder& e) {
    // Run chunk: top bit 0, then the repeated bit, then 14 bits of length.
    write_chunk(e, uint32_t(e.run_type) << 14 | uint32_t(e.bit_count));
}

void write_vector(rle_encoder& e) {
    write_chunk(e, 0x8000u | (e.vector & 0x7FFFu));
    e.vector_mode = false;
    e.bit_count = 0;
    e.vector = 0;
}

}  // namespace

// Takes one bit at a time, in rising sequence order, and puts off the choice of chunk: bits start
// as a run and become a 15-bit vector if the run breaks too early to pay for a chunk of its own.
void rle_add(rle_encoder& e, int bit, int sequence) {
    bit = bit ? 1 : 0;
    if (e.begin < 0) e.begin = sequence;
    e.end = sequence + 1;
    if (e.vector_mode) {
        e.vector = e.vector << 1 | uint32_t(bit);
        if (++e.bit_count == 15) write_vector(e);
        return;
    }
    if (e.bit_count == 0) {
        e.bit_count = 1;
        e.run_type = bit;
        return;
    }
    // The longest run that 14 bits can hold.
    if (e.bit_count == 16383) {
        write_run(e);
        e.run_type = bit;
        e.bit_count = 1;
        return;
    }
    if (bit == e.run_type) {
        e.bit_count++;
        return;
    }
    if (e.bit_count > 14) {
        write_run(e);
        e.run_type = bit;
        e.bit_count = 1;
        return;
    }
    // A run of 14 or fewer is rewritten as vector bits and the new bit appended: 1, 1, 1, 0
    // becomes 1110 with bit_count 4. After a run of 14 the vector is full at once and is written
    // right away.
    uint32_t v = 0;
    for (int i = 0; i < e.bit_count; i++)
        v = v << 1 | uint32_t(e.run_type);
    e.vector = v << 1 | uint32_t(bit);
    e.bit_count++;
    e.vector_mode = true;
    if (e.bit_count == 15) write_vector(e);
}

void rle_finish(rle_encoder& e) {
    if (e.vector_mode) {
        // Moves the bits to the top of the 15 and fills up with zeros: 1110 becomes chunk 0xF000.
        // The end number tells the reader where the real bits stop.
        e.vector <<= 15 - e.bit_count;
        write_vector(e);
    } else {
        write_run(e);
    }
    // Blocks are made of 32-bit words, so an odd number of chunks is completed with a null chunk.
    if (e.length % 4) write_chunk(e, 0);
}

// Expands the chunks to one byte per bit. The padding bits of a last vector come out too, so count
// can exceed the range of the block. False means an odd length or more bits than max_bits; count
// then covers the chunks expanded so far.
bool rle_decode(const unsigned char* chunks, int length, unsigned char* bits, int max_bits,
                int& count) {
    count = 0;
    if (length % 2) return false;
    for (int o = 0; o < length; o += 2) {
        uint32_t c = get_be16(chunks + o);
        if (c & 0x8000u) {
            if (count + 15 > max_bits) return false;
            for (int i = 14; i >= 0; i--)
                bits[count++] = uint8_t(c >> i & 1);
        } else {
            // A null chunk is a run of length 0 and adds nothing.
            int run = int(c & 0x3FFFu);
            if (count + run > max_bits) return false;
            for (int i = 0; i < run; i++)
                bits[count++] = uint8_t(c >> 14 & 1);
        }
    }
    return true;
}
