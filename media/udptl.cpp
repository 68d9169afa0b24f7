// T.38 UDPTL packets and IFP messages of the fax receiver, both ways, and the
// timing of the HDLC frames it sends.
#include "media/udptl.h"

#include <cstring>

#include "base/format.h"
#include "base/log.h"
#include "media/fax_pages.h"
#include "media/fax_reception.h"

namespace {

const int rtp_test_limit = 32511;  // 7EFF
const int rtp_minimum_length = 13;
const int octet_time_us = 26666;  // 8 bits at 300 bit/s
const int tick_us = 20000;
const int frame_end_pause_us = 1000;
const int frame_gap_us = 250000;
const uint8_t field_hdlc_fcs_ok = 0x20;
const uint8_t field_hdlc_fcs_ok_sig_end = 0x40;

// Empties the packet and keeps its block for the next one.
void empty_out_packet(fax_receiver& r) {
    str_set_bytes(r.out_packet, nullptr, 0);
}

// An aligned-PER length determinant at `pos`: false for a fragmented
// length or one running past the end.
bool read_length(const uint8_t* data, int length, int& pos, int& value) {
    if (pos >= length) return false;
    // Up to 127 the octet is the length itself. Two octets starting with the bits 10 hold 14 bits,
    // so 0x81 0x2c is 300. pos moves only on success.
    uint8_t first = data[pos];
    if ((first & 0x80) == 0) {
        value = first;
        pos += 1;
        return true;
    }
    if ((first & 0xc0) == 0x80) {
        if (pos + 2 > length) return false;
        value = ((first & 0x3f) << 8) | data[pos + 1];
        pos += 2;
        return true;
    }
    return false;  // fragmented
}

// An open-type window (length determinant and that many octets).
bool read_window(const uint8_t* data, int length, int& pos, udptl_ifp& out) {
    int n = 0;
    if (!read_length(data, length, pos, n)) return false;
    if (n > length - pos) return false;
    out.data = data + pos;
    out.length = n;
    pos += n;
    return true;
}

// The key is the time in microseconds from the start of the schedule; a second item at the same
// offset replaces the first. The item's length tells play_fax_schedule a data octet (1) from a
// command (2).
void put_schedule_item(fax_receiver& r, int offset, const uint8_t* bytes, int length) {
    fax_schedule_item& item = r.schedule[offset];
    item.length = length;
    memcpy(item.bytes, bytes, size_t(length));
}

}  // namespace

bool parse_udptl_packet(const uint8_t* data, int length, udptl_packet& out) {
    out.secondary_count = 0;
    if (length < 3) return false;
    out.seq = (data[0] << 8) | data[1];
    int pos = 2;
    if (!read_window(data, length, pos, out.primary)) return false;
    if (pos >= length) return false;
    uint8_t choice = data[pos++];
    // Forward error correction: the primary alone is taken.
    if (choice & 0x80) return true;
    int count = 0;
    if (!read_length(data, length, pos, count)) return false;
    if (count > udptl_max_secondaries) return false;
    for (int k = 0; k < count; k++)
        if (!read_window(data, length, pos, out.secondaries[k])) return false;
    // Set only once every window has been read, so a failure leaves the count at 0.
    out.secondary_count = count;
    return true;
}

// The first octet of a UDPTL packet is the high byte of its sequence number, so it has the version
// bits of RTP for 32768 to 49151. While expected_seq is at most 32511, such a number would lie at
// least 257 ahead, which makes RTP the likelier reading. Above the limit the test is off, and fax
// packets in that range get through.
bool looks_like_rtp(const fax_receiver& r, const uint8_t* data, int length) {
    return r.expected_seq <= rtp_test_limit && length >= rtp_minimum_length &&
           (data[0] & 0xc0) == 0x80;
}

bool read_udptl_packet(fax_receiver& r, const uint8_t* data, int length) {
    if (length > 0 && looks_like_rtp(r, data, length)) return false;
    udptl_packet packet;
    if (parse_udptl_packet(data, length, packet)) read_udptl_ifps(r, packet);
    return true;
}

void read_udptl_ifps(fax_receiver& r, const udptl_packet& packet) {
    int seq = packet.seq;
    int n = packet.secondary_count;
    // The distance modulo 65536: below 0x8000 the packet is ahead, otherwise it is late or
    // repeated and read_ifp drops everything in it.
    int ahead = (seq - r.expected_seq) & 0xffff;
    if (ahead != 0 && ahead < 0x8000) {
        if (fax_log_enabled(r, 7))
            fax_log(r, 7,
                    str_format("Received packet with wrong sequence number (%d != %d)", seq,
                               r.expected_seq));
        // A gap longer than the copies: reading goes on at the oldest IFP the
        // packet carries.
        int oldest = (seq - n) & 0xffff;
        // With 10 expected and packet 12 carrying one secondary, oldest is 11 and missed is 1, so
        // reading resumes at 11. With three secondaries oldest is 9, missed wraps to 65535 and
        // nothing counts as lost.
        int missed = (oldest - r.expected_seq) & 0xffff;
        if (missed != 0 && missed < 0x8000) {
            fax_log(r, 5, str_format("Lost %d T.38 packets, going on at %d", missed, oldest));
            r.expected_seq = oldest;
            note_lost_fax_packets(r);
        }
    }
    // Oldest first, since read_ifp accepts only the number expected next; copies of IFPs already
    // read fall out there.
    for (int k = n; k >= 1; k--) {
        const udptl_ifp& s = packet.secondaries[k - 1];
        read_ifp(r, (seq - k) & 0xffff, s.data, s.length);
    }
    read_ifp(r, seq, packet.primary.data, packet.primary.length);
}

void read_ifp(fax_receiver& r, int seq, const uint8_t* ifp, int length) {
    if ((seq & 0xffff) != r.expected_seq) return;
    // Advanced before the content is looked at, so an empty or unknown IFP uses up its number and
    // does not block those behind it.
    r.expected_seq = (r.expected_seq + 1) & 0xffff;
    if (length < 1) return;
    uint8_t type = ifp[0];
    // The top bit says that a data field follows, the next one tells data from an indicator. The
    // other two combinations are only logged.
    switch (type & 0xc0) {
        case 0x00:
            take_non_hdlc_ifp(r);
            return;  // an indicator
        case 0xc0: {
            // An extended data type takes a second octet.
            int start = (type & 0x20) ? 2 : 1;
            if (start > length) return;
            read_ifp_fields(r, ifp + start, length - start);
            return;
        }
        default:
            if (fax_log_enabled(r, 6)) fax_log(r, 6, str_format("Received ITP type %d", int(type)));
            return;
    }
}

void read_ifp_fields(fax_receiver& r, const uint8_t* octets, int length) {
    int pos = 0;
    int count = 0;
    if (!read_length(octets, length, pos, count)) return;
    for (int i = 0; i < count; i++) {
        if (pos >= length) return;
        // 0x80 says that data follows, the next three bits are the type. 0xc0 0x00 0x03 is type 4
        // with four octets, as the size is stored less one. Without the top bit data stays null
        // and size 0.
        uint8_t head = octets[pos++];
        int type = (head >> 4) & 0x07;
        const uint8_t* data = nullptr;
        int size = 0;
        if (head & 0x80) {
            if (pos + 2 > length) return;
            size = ((octets[pos] << 8) | octets[pos + 1]) + 1;
            pos += 2;
            if (size > length - pos) return;
            data = octets + pos;
            pos += size;
        }
        switch (type) {
            case 0:
                take_hdlc_data(r, data, size, false);
                break;
            case 6:
                take_non_hdlc_ifp(r);
                take_t4_data(r, data, size);
                break;
            case 7:
                take_non_hdlc_ifp(r);
                end_t4_data(r, data, size);
                break;
            default:
                // hdlc-sig-end, hdlc-fcs-OK-sig-end and hdlc-fcs-BAD-sig-end
                // end the sender's transmission.
                take_hdlc_data(r, data, size, true, type == 1 || type == 4 || type == 5);
                break;
        }
    }
}

void send_fax_indicator(fax_receiver& r, int n) {
    uint8_t ifp[2] = {1, uint8_t(2 * n)};
    build_udptl_packet(r, ifp, 2);
}

void send_no_signal(fax_receiver& r) {
    send_fax_indicator(r, 0);
}

void send_v21_preamble(fax_receiver& r) {
    send_fax_indicator(r, 3);
}

void send_fax_data_field(fax_receiver& r, const uint8_t* field, int length) {
    uint8_t ifp[fax_max_sent_ifp];
    if (length < 0 || length + 3 > fax_max_sent_ifp) return;
    // Counts the two octets behind it and the field, so four field octets give 6. 0xc0 marks data
    // with a field, 0x01 says that there is one.
    ifp[0] = uint8_t(2 + length);
    ifp[1] = 0xc0;
    ifp[2] = 0x01;
    if (length > 0) memcpy(ifp + 3, field, size_t(length));
    build_udptl_packet(r, ifp, 3 + length);
}

void build_udptl_packet(fax_receiver& r, const uint8_t* ifp, int length) {
    if (length <= 0 || length > fax_max_sent_ifp) return;
    const int slots = int(sizeof r.sent_ifps / sizeof r.sent_ifps[0]);
    int depth =
        r.redundancy_depth < 0 ? 0 : (r.redundancy_depth > slots ? slots : r.redundancy_depth);
    uint8_t packet[fax_max_sent_packet];
    int pos = 0;
    packet[pos++] = uint8_t(r.send_seq >> 8);
    packet[pos++] = uint8_t(r.send_seq);
    // The IFP already starts with its length octet, which makes it the window that read_window
    // expects. Seven octets with three copies of that size make 2 + 7 + 2 + 21 = 32 bytes.
    memcpy(packet + pos, ifp, size_t(length));
    pos += length;
    packet[pos++] = 0x00;
    // sent_ifps[0] is the most recent.
    int count = 0;
    while (count < depth && r.sent_ifps[count].seq >= 0)
        count++;
    packet[pos++] = uint8_t(count);
    for (int i = 0; i < count; i++) {
        memcpy(packet + pos, r.sent_ifps[i].bytes, size_t(r.sent_ifps[i].length));
        pos += r.sent_ifps[i].length;
    }
    str_set_bytes(r.out_packet, packet, pos);
    r.send_seq = (r.send_seq + 1) & 0xffff;
    // Shifted only after the packet is built, so that its first secondary is the IFP sent just
    // before it and not its own primary.
    for (int i = slots - 1; i > 0; i--)
        r.sent_ifps[i] = r.sent_ifps[i - 1];
    fax_sent_ifp& stored = r.sent_ifps[0];
    stored.seq = r.send_seq;
    stored.length = length;
    memcpy(stored.bytes, ifp, size_t(length));
}

void schedule_hdlc_frames(fax_receiver& r, const std::vector<str>& frames) {
    r.schedule_clock = 0;
    r.preamble_ticks = 0;
    r.preamble_pending = true;
    // A frame of 3 octets has them at 0, 26666 and 53332, its end at 79998 and the no-signal
    // indicator at 80998; the next frame starts at 330998.
    int t = 0;
    for (size_t f = 0; f < frames.size(); f++) {
        const str& frame = frames[f];
        for (int i = 0; i < str_length(frame); i++) {
            uint8_t octet = str_char_at(frame, i);
            put_schedule_item(r, t, &octet, 1);
            t += octet_time_us;
        }
        // The first octet is not sent: it tells play_fax_schedule the kind of item, 0 for a field
        // and 1 for the no-signal indicator. Only the last frame gets the field that also ends the
        // signal.
        uint8_t end[2] = {0x00,
                          f + 1 < frames.size() ? field_hdlc_fcs_ok : field_hdlc_fcs_ok_sig_end};
        put_schedule_item(r, t, end, 2);
        t += frame_end_pause_us;
        uint8_t no_signal[2] = {0x01, 0x00};
        put_schedule_item(r, t, no_signal, 2);
        t += frame_gap_us;
    }
}

void schedule_hdlc_frame(fax_receiver& r, const str& frame) {
    schedule_hdlc_frames(r, std::vector<str>{frame});
}

bool play_fax_schedule(fax_receiver& r) {
    // Ten ticks pass, the eleventh sends the preamble, and the wait ends with tick 62. The
    // schedule starts on tick 63, which is 52 ticks or 1040 ms after the preamble.
    if (r.preamble_pending) {
        if (r.preamble_ticks == 10) {
            send_v21_preamble(r);
            r.preamble_ticks = 11;
        } else if (r.preamble_ticks == 11) {
            r.preamble_ticks = 12;
            empty_out_packet(r);
        } else if (r.preamble_ticks == 61) {
            r.preamble_ticks = 0;
            r.preamble_pending = false;
        } else {
            r.preamble_ticks++;
        }
        return false;
    }
    if (r.schedule.empty()) {
        empty_out_packet(r);
        return true;
    }
    // At most one item leaves per tick. The clocks 20000 to 80000 take octets at 0, 26666, 53332
    // and 79998; 100000 finds the next one, at 106664, still ahead. A late item waits for a later
    // tick and is not skipped.
    r.schedule_clock += tick_us;
    auto first = r.schedule.begin();
    if (first->first > r.schedule_clock) return false;
    fax_schedule_item item = first->second;
    r.schedule.erase(first);
    if (item.length == 1) {
        uint8_t field[4] = {0x80, 0x00, 0x00, item.bytes[0]};
        send_fax_data_field(r, field, 4);
    } else if (item.bytes[0] == 0x01) {
        send_no_signal(r);
    } else {
        send_fax_data_field(r, item.bytes + 1, item.length - 1);
    }
    return false;
}
