// Packet capture: time stamps, record layout, the file header once, batches
// and the states of a capture, and the file writes.
#include "media/audio_thread.h"
#include "media/packet_capture.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "base/files.h"
#include "support/hex.h"
#include "support/shell.h"
#include "tests/media/audio_support.h"

namespace {
namespace media_packet_capture {

adr_port endpoint(const char* ip, int port) {
    adr_port a;
    adr_port_init(a, parse_ip_adr(str(ip)), port);
    return a;
}

unsigned le32(const str& s, int at) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(str_data(s)) + at;
    return unsigned(p[0]) | unsigned(p[1]) << 8 | unsigned(p[2]) << 16 | unsigned(p[3]) << 24;
}

unsigned be16(const str& s, int at) {
    return unsigned(str_char_at(s, at)) << 8 | str_char_at(s, at + 1);
}

TEST(packet_capture, record_layout) {
    struct {
        const char* source;
        const char* destination;
        int length;
        int captured;
        unsigned ether_type;
    } cases[] = {
        {"192.0.2.1", "198.51.100.7", 100, 142, 0x0800},
        {"2001:db8::1", "2001:db8::2", 100, 162, 0x86dd},
        {"192.0.2.1", "198.51.100.7", 0, 42, 0x0800},
        {"2001:db8::1", "2001:db8::2", 1, 63, 0x86dd},
    };
    for (auto& c : cases) {
        str record;
        str data = str_repeat('x', c.length);
        append_capture_record(record, 1700000000123456ull, data, endpoint(c.source, 5004),
                              endpoint(c.destination, 40000));
        ASSERT_EQ(str_length(record), 16 + c.captured) << c.source;
        EXPECT_EQ(le32(record, 0), 1700000000u);
        EXPECT_EQ(le32(record, 4), 123456u);
        EXPECT_EQ(le32(record, 8), unsigned(c.captured));
        EXPECT_EQ(le32(record, 12), unsigned(c.captured));
        EXPECT_EQ(be16(record, 16 + 12), c.ether_type);
        int udp = 16 + c.captured - c.length - 8;
        EXPECT_EQ(be16(record, udp), 5004u);
        EXPECT_EQ(be16(record, udp + 2), 40000u);
        EXPECT_EQ(be16(record, udp + 4), unsigned(c.length + 8));
        if (c.ether_type == 0x0800) {
            EXPECT_EQ(be16(record, 30 + 2), unsigned(c.length + 28));  // total length
            EXPECT_EQ(be16(record, udp + 6), 0u);                      // no UDP checksum
            // The header's words with its checksum sum to 0xFFFF.
            unsigned sum = 0;
            for (int i = 0; i < 20; i += 2)
                sum += be16(record, 30 + i);
            while (sum >> 16)
                sum = (sum & 0xffff) + (sum >> 16);
            EXPECT_EQ(sum, 0xffffu);
        } else {
            EXPECT_EQ(be16(record, 30 + 4), unsigned(c.length + 8));  // payload length
            EXPECT_NE(be16(record, udp + 6), 0u);
        }
    }
}

// A packet too long for the 16-bit length fields is cut to fit them.
TEST(packet_capture, oversized_packet_cut) {
    str record;
    append_capture_record(record, 0, str_repeat('s', 70000), endpoint("192.0.2.1", 5060),
                          endpoint("192.0.2.2", 5060));
    EXPECT_EQ(le32(record, 8), 65535u);
    EXPECT_EQ(str_length(record), 16 + 65535);
}

TEST(packet_capture, equal_times_get_distinct_stamps) {
    packet_capture c;
    time_ns t = time_ns_now();
    for (int i = 0; i < 3; i++)
        capture_packet(c, str(std::to_string(i).c_str()), endpoint("192.0.2.1", 1),
                       endpoint("192.0.2.2", 2), t);
    capture_packet(c, str("later"), endpoint("192.0.2.1", 1), endpoint("192.0.2.2", 2),
                   t + 5000000);
    ASSERT_EQ(c.packets.size(), 4u);
    auto it = c.packets.begin();
    uint64_t first = it->first;
    EXPECT_EQ(hex_of(it->second.data), "30");
    EXPECT_EQ((++it)->first, first + 1);
    EXPECT_EQ(hex_of(it->second.data), "31");
    EXPECT_EQ((++it)->first, first + 2);
    EXPECT_EQ((++it)->first, first + 5000);
    EXPECT_EQ(c.buffered, 3 + 5);
    EXPECT_EQ(first / 1000, c.start_ms);
}

TEST(packet_capture, batches_of_a_capture) {
    adr_port a = endpoint("192.0.2.1", 5060), b = endpoint("192.0.2.2", 5060);
    packet_capture c;
    capture_batch batch;
    // No capture: the SIP messages wait, writing does nothing.
    capture_packet_now(c, str("INVITE"), a, b);
    EXPECT_FALSE(capture_take_batch(c, false, batch));
    EXPECT_EQ(c.packets.size(), 1u);

    capture_set_file(c, str("/tmp/x-0001.pcap"));
    EXPECT_TRUE(is_capture_active(c));
    capture_packet_now(c, str("SIP/2.0 200 Ok"), b, a);
    ASSERT_TRUE(capture_take_batch(c, false, batch));
    EXPECT_TRUE(batch.first);
    EXPECT_FALSE(batch.final);
    EXPECT_EQ(hex_of(str_left(batch.data, 24)), hex_of(capture_file_header()));
    EXPECT_EQ(str_length(batch.data), 24 + 2 * (16 + 42) + 6 + 14);
    EXPECT_EQ(c.buffered, 0);
    EXPECT_TRUE(c.packets.empty());

    // The header once: the next batch holds records only.
    capture_packet_now(c, str("ACK"), a, b);
    ASSERT_TRUE(capture_take_batch(c, false, batch));
    EXPECT_FALSE(batch.first);
    EXPECT_EQ(str_length(batch.data), 16 + 42 + 3);
    EXPECT_FALSE(capture_take_batch(c, false, batch));
    // The end of a file that was written is reported even with nothing left.
    ASSERT_TRUE(capture_take_batch(c, true, batch));
    EXPECT_TRUE(batch.final);
    EXPECT_TRUE(str_is_empty(batch.data));

    // A capture stopped before any packet writes and reports nothing.
    packet_capture idle;
    capture_set_file(idle, str("/tmp/y-0002.pcap"));
    EXPECT_FALSE(capture_take_batch(idle, true, batch));
}

TEST(packet_capture, life_of_a_capture) {
    working_folder here;  // the captures' files are written into it
    adr_port a = endpoint("192.0.2.1", 5060), b = endpoint("192.0.2.2", 5060);
    packet_capture c;
    capture_set_file(c, str("one.pcap"));
    capture_packet_now(c, str("INVITE"), a, b);
    time_ms started = c.start_ms;
    EXPECT_NE(started, 0u);
    // The same file changes nothing.
    capture_set_file(c, str("one.pcap"));
    EXPECT_EQ(c.packets.size(), 1u);
    // Another file ends the first (its packets written) and starts anew.
    capture_set_file(c, str("two.pcap"));
    EXPECT_TRUE(c.packets.empty());
    EXPECT_EQ(text_of(c.file), "two.pcap");
    EXPECT_TRUE(c.first);
    EXPECT_EQ(c.start_ms, 0u);
    // Over 20000 bytes buffered are written at once.
    for (int i = 0; i < 20; i++)
        capture_packet_now(c, str_repeat('r', 1000), a, b);
    EXPECT_EQ(c.packets.size(), 20u);
    capture_packet_now(c, str_repeat('r', 1000), a, b);
    EXPECT_TRUE(c.packets.empty());
    EXPECT_FALSE(c.first);
    capture_stop(c);
    EXPECT_FALSE(is_capture_active(c));
    EXPECT_TRUE(c.first);
    // Without a capture the port's messages wait, but only so many.
    for (int i = 0; i < 300; i++)
        capture_packet_now(c, str_repeat('s', 1000), a, b);
    EXPECT_LE(c.buffered, 201000);
    EXPECT_GE(c.buffered, 200000);
    capture_reset(c);
    EXPECT_TRUE(c.packets.empty());
    EXPECT_EQ(c.buffered, 0);
}

// Capture batches are written by the audio thread's plain append.
void append_batch(const str& path, const char* data, bool first) {
    media_request r;
    r.kind = media_request::appending;
    r.name = path;
    r.data = str(data);
    r.first_part = first;
    process_append_request(r);
}

TEST(packet_capture, file_writes) {
    std::string folder = temp_file("") + ".d";
    str path = str((folder + "/calls/x-0003.pcap").c_str());
    // The first write makes the folders and the file, later ones append.
    append_batch(path, "head", true);
    append_batch(path, "+more", false);
    EXPECT_EQ(text_of(read_file(path)), "head+more");
    // A new first write truncates.
    append_batch(path, "anew", true);
    EXPECT_EQ(text_of(read_file(path)), "anew");
    // A later write never creates the file its first write did not.
    str missing = str((folder + "/calls/missing.pcap").c_str());
    append_batch(missing, "rec", false);
    EXPECT_FALSE(file_exists(missing));
    // A path that cannot be a file writes nothing.
    append_batch(str((folder + "/calls").c_str()), "x", true);
    EXPECT_EQ(text_of(read_file(path)), "anew");
    run_command("rm -rf '" + folder + "' '" + folder.substr(0, folder.size() - 2) + "'");
}

}  // namespace media_packet_capture
}  // namespace
