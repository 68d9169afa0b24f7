// Packet capture: time stamps, the pcap records with their synthesised
// Ethernet, IPv4/IPv6 and UDP headers and checksums, and batched writes.
// Caller holds srv_run_mutex.
#include "media/packet_capture.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "base/files.h"
#include "base/log.h"
#include "media/audio_thread.h"
#include "sip/callport/call_port.h"

namespace {

// Keeps packets in a map ordered by microsecond stamp until capture_take_batch turns them into one
// run of bytes, which capture_write passes on for the file. capture_packet adds to the map and
// starts a write once enough data waits; capture_stop makes the last write. A capture's state is
// its file name, the buffered packets with their byte count, the time base taken from its first
// packet, and the first flag, which stays set until a batch with the file header has gone out.
const int write_threshold = 20000;
// Without a capture the port's SIP messages wait for one to start; a port
// keeps at most this much of them, the oldest given up first.
const int idle_limit = 10 * write_threshold;

// High byte first, the network order of the Ethernet, IP and UDP fields; the pcap headers use
// put32_le instead.
void put16(str& out, unsigned v) {
    unsigned char b[2] = {uint8_t(v >> 8), uint8_t(v)};
    str_append_bytes(out, b, 2);
}

void put32_le(str& out, uint32_t v) {
    unsigned char b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    str_append_bytes(out, b, 4);
}

// An address of another length, such as an empty one, becomes zeros, so the headers keep the fixed
// size that the checksum code counts on.
void put_address(str& out, const ip_adr& ip, int length) {
    if (str_length(ip) == length) {
        str_append(out, ip);
        return;
    }
    unsigned char zero[16] = {};
    str_append_bytes(out, zero, length);
}

// Sum of big-endian 16-bit words; an odd last byte is a high byte.
uint32_t add_words(uint32_t sum, const unsigned char* p, int length) {
    for (int i = 0; i + 1 < length; i += 2)
        sum += uint32_t(p[i]) << 8 | p[i + 1];
    if (length & 1) sum += uint32_t(p[length - 1]) << 8;
    return sum;
}

// Two folds are needed because the first can carry again: 0x1ffff gives 0x10000, then 1, and the
// result is 0xfffe. A result of 0 is sent as 0xffff, since 0 in a UDP header means that there is
// no checksum.
unsigned finish_checksum(uint32_t sum) {
    sum = (sum & 0xffff) + (sum >> 16);
    sum = (sum & 0xffff) + (sum >> 16);
    unsigned c = ~sum & 0xffff;
    return c == 0 ? 0xffff : c;
}

const unsigned char* bytes(const str& s) {
    return reinterpret_cast<const unsigned char*>(str_data(s));
}

}  // namespace

str capture_file_header() {
    str out;
    // Readers learn the byte order of the file from how this number is stored, so it has to go
    // through the same put32_le as the record headers.
    put32_le(out, 0xa1b2c3d4);
    unsigned char version[4] = {2, 0, 4, 0};
    str_append_bytes(out, version, 4);
    put32_le(out, 0);  // time zone offset
    put32_le(out, 0);  // time stamp accuracy
    put32_le(out, 65535);
    put32_le(out, 1);  // Ethernet
    return out;
}

void append_capture_record(str& out, uint64_t stamp_us, const str& data, const adr_port& source,
                           const adr_port& destination) {
    // The source alone decides the IP version; a destination of the other family is written as
    // zeros.
    bool v6 = str_length(source.ip) == 16;
    // Ethernet 14 and UDP 8 bytes, plus 40 for IPv6 or 20 for IPv4.
    int headers = v6 ? 62 : 42;
    // Every length field of the record has 16 bits: a longer packet is cut
    // so that the record stays readable.
    int n = str_length(data);
    int most = v6 ? 65535 - 62 : 65535 - 42;
    if (n > most) n = most;
    const unsigned char* payload = bytes(data);
    put32_le(out, uint32_t(stamp_us / 1000000));
    put32_le(out, uint32_t(stamp_us % 1000000));
    // Captured length, then original length, both with the made-up headers: 200 data bytes over
    // IPv4 give 242.
    put32_le(out, uint32_t(n + headers));
    put32_le(out, uint32_t(n + headers));
    unsigned char mac[12] = {};
    str_append_bytes(out, mac, 12);
    put16(out, v6 ? 0x86dd : 0x0800);
    unsigned udp_length = unsigned(n + 8);
    // Stays 0 over IPv4, where the UDP checksum is optional; IPv6 requires one.
    unsigned udp_checksum = 0;
    if (v6) {
        unsigned char head[8] = {0x60, 0, 0, 0, uint8_t(udp_length >> 8), uint8_t(udp_length),
                                 17,   1};
        str_append_bytes(out, head, 8);
        put_address(out, source.ip, 16);
        put_address(out, destination.ip, 16);
        // Taken after both addresses are in, because appending may move the buffer.
        const unsigned char* addresses = bytes(out) + str_length(out) - 32;
        uint32_t sum = add_words(0, addresses, 32);
        // The UDP length counts twice, once in the pseudo-header and once in the UDP header; 17 is
        // the protocol number. The cut payload keeps the whole sum within 32 bits.
        sum += 17 + unsigned(source.port & 0xffff) + unsigned(destination.port & 0xffff) +
               2 * udp_length;
        sum = add_words(sum, payload, n);
        udp_checksum = finish_checksum(sum);
    } else {
        unsigned total = unsigned(n + 28);
        unsigned char head[20] = {0x45, 0, uint8_t(total >> 8), uint8_t(total), 0, 0, 0x40, 0,
                                  64,   17};
        // out may already hold earlier records, so the header's start is remembered for the
        // checksum.
        int at = str_length(out);
        str_append_bytes(out, head, 10);
        // The checksum field must be 0 while the header is summed; the result is then patched into
        // bytes 10 and 11.
        put16(out, 0);
        put_address(out, source.ip, 4);
        put_address(out, destination.ip, 4);
        unsigned checksum = finish_checksum(add_words(0, bytes(out) + at, 20));
        char* w = str_data_writable(out);
        w[at + 10] = char(checksum >> 8);
        w[at + 11] = char(checksum);
    }
    put16(out, unsigned(source.port & 0xffff));
    put16(out, unsigned(destination.port & 0xffff));
    put16(out, udp_length);
    put16(out, udp_checksum);
    str_append_bytes(out, payload, n);
}

void capture_set_file(packet_capture& capture, const str& file) {
    if (str_equals(file, capture.file)) return;
    // The old file gets its last write before the name changes. Packets buffered while no capture
    // was active stay and go into the new file.
    capture_stop(capture);
    capture.file = file;
    capture.first = true;
}

void capture_packet(packet_capture& capture, const str& data, const adr_port& source,
                    const adr_port& destination, time_ns time) {
    // The first packet ties the monotonic clock to the wall clock. Later stamps come from
    // monotonic differences, so a change of the wall clock cannot reorder a running capture.
    if (capture.start_ms == 0) {
        capture.start_ms = time_ms_now();
        capture.start_ns = time;
    }
    int64_t since = time - capture.start_ns;
    // Rounds to the nearest microsecond: 1499 ns gives 1, 1500 gives 2. A packet older than the
    // first one gives a negative value, for example -600 ns gives -1, and the unsigned addition
    // below still subtracts it correctly.
    int64_t micros = since >= 0 ? (since + 500) / 1000 : -((500 - since) / 1000);
    uint64_t stamp = capture.start_ms * 1000 + uint64_t(micros);
    // The stamp is the map key, so a second packet of the same microsecond moves to the next free
    // one instead of replacing the first.
    while (capture.packets.count(stamp))
        stamp++;
    capture_entry& e = capture.packets[stamp];
    e.data = data;
    e.source = source;
    e.destination = destination;
    capture.buffered += str_length(data);
    if (capture.buffered > write_threshold) {
        if (is_capture_active(capture)) {
            capture_write(capture, false);
        } else {
            while (capture.buffered > idle_limit && !capture.packets.empty()) {
                capture.buffered -= str_length(capture.packets.begin()->second.data);
                capture.packets.erase(capture.packets.begin());
            }
        }
    }
}

void capture_packet_now(packet_capture& capture, const str& data, const adr_port& source,
                        const adr_port& destination) {
    capture_packet(capture, data, source, destination, time_ns_now());
}

bool capture_take_batch(packet_capture& capture, bool final, capture_batch& out) {
    // Without an active capture the buffer is left as it is, so the waiting messages survive until
    // a file is set.
    if (!is_capture_active(capture)) return false;
    out.file = capture.file;
    out.first = capture.first;
    out.final = final;
    str_clear(out.data);
    if (capture.first && !capture.packets.empty()) str_append(out.data, capture_file_header());
    for (auto& p : capture.packets)
        append_capture_record(out.data, p.first, p.second.data, p.second.source,
                              p.second.destination);
    capture.packets.clear();
    capture.buffered = 0;
    // A capture that wrote earlier batches still ends with a (maybe empty)
    // final write, so that the file is reported; one that never wrote
    // reports nothing.
    if (str_is_empty(out.data) && (capture.first || !final)) return false;
    capture.first = false;
    return true;
}

void capture_write(packet_capture& capture, bool final) {
    capture_batch batch;
    if (!capture_take_batch(capture, final, batch)) return;
    append_something(str_empty, batch.file, batch.data, 0, batch.first, batch.final, 0);
}

void capture_stop(packet_capture& capture) {
    // The write comes first because the batch takes its file name from the capture, which is
    // cleared below. A start_ms of 0 makes the next packet set a new time base.
    capture_write(capture, true);
    capture.start_ms = 0;
    capture.start_ns = 0;
    str_clear(capture.file);
    capture.first = true;
}

void capture_reset(packet_capture& capture) {
    capture_stop(capture);
    // capture_stop leaves the packets in place when no capture was active, so they are dropped
    // here.
    capture.packets.clear();
    capture.buffered = 0;
}

void start_port_capture(call_port& port, const str& file) {
    capture_set_file(port.capture, file);
}

void capture_port_packet(call_port& port, const str& text, const adr_port& source,
                         const adr_port& destination) {
    capture_packet_now(port.capture, text, source, destination);
}

void stop_port_capture(call_port& port) {
    capture_stop(port.capture);
}

void reset_port_capture(call_port& port) {
    capture_reset(port.capture);
}
