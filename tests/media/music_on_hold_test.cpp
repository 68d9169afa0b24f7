// Music on hold: file sources on the shared music clock, the receivers'
// ring, their choice of stream, and the senders they accept.
#include "media/music_on_hold.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include "media/rtp_input.h"
#include "net/interfaces.h"
#include "sip/rtp_thread.h"
#include "support/free_ports.h"
#include "support/hex.h"
#include "tests/media/audio_support.h"

namespace {
namespace media_music_on_hold {

class MusicOnHold : public audio_test {};

// An RTP packet with L16 big-endian samples.
std::string rtp_packet(uint32_t ssrc, const std::vector<int16_t>& samples, int csrc = 0,
                       int extension_words = -1) {
    std::string p;
    p += char(0x80 | csrc | (extension_words >= 0 ? 0x10 : 0));
    p += char(96);
    p += std::string(6, '\0');
    for (int i = 3; i >= 0; i--)
        p += char((ssrc >> (8 * i)) & 0xff);
    p += std::string(size_t(4 * csrc), 'c');
    if (extension_words >= 0) {
        p += "\xbe\xde";
        p += char(extension_words >> 8);
        p += char(extension_words & 0xff);
        p += std::string(size_t(4 * extension_words), 'e');
    }
    for (int16_t v : samples) {
        p += char(uint16_t(v) >> 8);
        p += char(v & 0xff);
    }
    return p;
}
std::vector<int16_t> run_of(int from, int count) {
    std::vector<int16_t> v;
    for (int i = 0; i < count; i++)
        v.push_back(int16_t(from + i));
    return v;
}
void feed(rtp_music_receiver& r, const std::string& packet, time_ns now) {
    on_rtp(r, reinterpret_cast<const unsigned char*>(packet.data()), int(packet.size()), now);
}

// A source of a fresh port and its receiver.
rtp_music_receiver& stream_source(moh_source& m, const std::string& rest = ":l16b:127.0.0.1") {
    int port = free_loopback_port();
    m.set(to_str("rtp:" + std::to_string(port) + rest));
    rtp_music_receiver* r = find_music_receiver(port);
    EXPECT_NE(r, nullptr);
    return *r;
}

TEST_F(MusicOnHold, StreamReadsHalfARingBehindAndRepeatsTheNewest) {
    moh_source m;
    int before = moh_rtp_count();
    rtp_music_receiver& r = stream_source(m);
    EXPECT_EQ(moh_rtp_count(), before + 1);
    time_ns now = time_ns_now();
    feed(r, rtp_packet(1, run_of(1, 1000)), now);
    // First read: 512 + 40 samples behind the newest (1000).
    std::vector<int16_t> got = samples_of(m.read_moh(160));
    ASSERT_EQ(got.size(), 80u);
    EXPECT_EQ(got[0], 1000 - 512 - 40 + 1);
    EXPECT_EQ(got[79], got[0] + 79);
    // Reads catch up with the writer and then repeat the newest sample.
    for (int i = 0; i < 6; i++)
        got = samples_of(m.read_moh(160));
    EXPECT_EQ(got.back(), 1000);
    got = samples_of(m.read_moh(160));
    EXPECT_EQ(got, std::vector<int16_t>(80, 1000));
    // A writer that laps the reader: the reader keeps the oldest of the ring.
    feed(r, rtp_packet(1, run_of(2000, 3000)), now + 1);
    got = samples_of(m.read_moh(160));
    EXPECT_EQ(got[1], 2000 + 3000 - 1024);
    EXPECT_EQ(got[2], got[1] + 1);
    // A second source of the same port reads on its own.
    moh_source other;
    other.set(m.text);
    EXPECT_EQ(moh_rtp_count(), before + 1);
    std::vector<int16_t> second = samples_of(other.read_moh(160));
    EXPECT_EQ(second[0], 4999 - 512 - 40 + 1);
}

TEST_F(MusicOnHold, CountersWrapWithoutLosingTheCushion) {
    moh_source m;
    rtp_music_receiver& r = stream_source(m);
    r.ring_write_index = 32767 - 600;
    time_ns now = time_ns_now();
    feed(r, rtp_packet(7, run_of(0, 600)), now);
    samples_of(m.read_moh(160));  // starts 552 behind
    // The writer passes 32767 and wraps; the reader goes on 80 at a time.
    int expected = 600 - 552 + 80;
    for (int i = 0; i < 20; i++) {
        feed(r, rtp_packet(7, run_of(600 + 80 * i, 80)), now);
        std::vector<int16_t> got = samples_of(m.read_moh(160));
        ASSERT_EQ(got[0], expected) << i;
        expected += 80;
    }
}

TEST_F(MusicOnHold, OneSenderKeepsThePortWhileItSends) {
    moh_source m;
    rtp_music_receiver& r = stream_source(m);
    time_ns t = time_ns_now();
    feed(r, rtp_packet(0xaaaa, std::vector<int16_t>(10, 1)), t);
    feed(r, rtp_packet(0xbbbb, std::vector<int16_t>(10, 2)), t + time_ns_from_ms(99));
    EXPECT_EQ(r.stream_ssrc, 0xaaaau);
    feed(r, rtp_packet(0xaaaa, std::vector<int16_t>(10, 3)), t + time_ns_from_ms(150));
    feed(r, rtp_packet(0xbbbb, std::vector<int16_t>(10, 4)), t + time_ns_from_ms(249));
    EXPECT_EQ(r.stream_ssrc, 0xaaaau);
    // Silent for 100 ms: the second sender takes over.
    feed(r, rtp_packet(0xbbbb, std::vector<int16_t>(10, 5)), t + time_ns_from_ms(250));
    EXPECT_EQ(r.stream_ssrc, 0xbbbbu);
    int16_t newest = r.ring[(uint16_t(r.ring_write_index) + 1023) % 1024];
    EXPECT_EQ(newest, 5);
    EXPECT_EQ(r.ring[(uint16_t(r.ring_write_index) + 1023 - 10) % 1024], 3);
}

TEST_F(MusicOnHold, MalformedPacketsAreCountedAndDropped) {
    moh_source m;
    rtp_music_receiver& r = stream_source(m);
    const std::string bad[] = {
        "",
        std::string(11, '\x80'),
        "\x40" + rtp_packet(1, run_of(0, 4)).substr(1),  // version 1
        rtp_packet(1, {}, 15).substr(0, 40),             // CSRCs past the end
        rtp_packet(1, {}, 0, 3).substr(0, 14),           // extension header cut
        rtp_packet(1, {}, 0, 0xffff).substr(0, 30),      // extension past the end
    };
    for (const std::string& p : bad)
        feed(r, p, time_ns_now());
    EXPECT_EQ(r.bad_packets, 6u);
    EXPECT_EQ(r.ring_write_index, 0);
    EXPECT_FALSE(r.have_ssrc);
    // CSRCs and an extension are skipped.
    feed(r, rtp_packet(1, {7, 8}, 2, 1), time_ns_now());
    EXPECT_EQ(r.ring_write_index, 2);
    EXPECT_EQ(r.ring[1], 8);
}

TEST_F(MusicOnHold, CodecNamesAreComparedExactly) {
    struct {
        const char* rest;
        codec_id* codec;
    } const cases[] = {{"", &codec_l16b},
                       {":l16l:127.0.0.1", &codec_l16l},
                       {":l16b:127.0.0.1", &codec_l16b},
                       {":pcmu:127.0.0.1", &codec_pcmu},
                       {":pcma:127.0.0.1", &codec_pcma},
                       {":PCMU:127.0.0.1", &codec_l16b},
                       {":g729:127.0.0.1", &codec_l16b}};
    for (const auto& c : cases) {
        moh_source m;
        rtp_music_receiver& r = stream_source(m, c.rest);
        EXPECT_EQ(r.codec, *c.codec) << c.rest;
        EXPECT_EQ(m.kind, 2);
    }
    // A port below 1 plays silence; so does a source whose receiver is gone.
    moh_source none;
    none.set(str("rtp:0:pcmu"));
    EXPECT_EQ(none.kind, 2);
    EXPECT_EQ(samples_of(none.read_moh(160)), std::vector<int16_t>(80, 0));
    none.close();
    EXPECT_FALSE(moh_is_active(none));
}

// Datagrams over loopback from the configured sender and from another.
TEST_F(MusicOnHold, OnlyTheConfiguredSenderIsHeard) {
    use_ipv4 = true;
    moh_source m;
    rtp_music_receiver& r = stream_source(m, ":l16b:127.0.0.1");
    ASSERT_TRUE(is_udp_usable(r.udp4));
    auto send_from = [&](const char* address, const std::string& packet) {
        int s = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        inet_pton(AF_INET, address, &a.sin_addr);
        EXPECT_EQ(bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        a.sin_port = htons(uint16_t(r.port));
        inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
        sendto(s, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
        close(s);
    };
    send_from("127.0.0.2", rtp_packet(9, std::vector<int16_t>(40, 9)));
    send_from("127.0.0.1", rtp_packet(1, std::vector<int16_t>(40, 1)));
    send_from("127.0.0.3", rtp_packet(9, std::vector<int16_t>(40, 9)));
    // The RTP thread's turn: poll the receivers' sockets, read what is
    // ready.
    int accepted = 0;
    while (r.foreign_packets + uint64_t(accepted) < 3) {
        std::vector<pollfd> entries;
        collect_music_descriptors(entries);
        ASSERT_GT(poll(entries.data(), nfds_t(entries.size()), 5000), 0);
        for (const pollfd& e : entries)
            if (e.revents) {
                EXPECT_TRUE(music_descriptor_ready(e, time_ns_now()));
            }
        accepted = r.ring_write_index / 40;
    }
    EXPECT_EQ(r.foreign_packets, 2u);
    EXPECT_EQ(r.ring_write_index, 40);
    EXPECT_EQ(r.ring[0], 1);
    pollfd unknown{-5, POLLIN, POLLIN};
    EXPECT_FALSE(music_descriptor_ready(unknown, time_ns_now()));

    // Without a sender address nothing is heard.
    moh_source open_port;
    rtp_music_receiver& nobody = stream_source(open_port, ":l16b");
    EXPECT_TRUE(logged("has no sender address"));
    EXPECT_TRUE(nobody.source == str_empty);
}

// A loopback socket sending datagrams to a receiver's port.
struct far_end_sender {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    ~far_end_sender() { close(fd); }
    void send(int port, const char* to, const std::string& packet) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(uint16_t(port));
        inet_pton(AF_INET, to, &a.sin_addr);
        sendto(fd, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
};

// The RTP thread polls the receivers' sockets beside the call ports' and
// hands a ready one to its receiver.
TEST_F(MusicOnHold, ReadByTheRtpThread) {
    use_ipv4 = true;
    moh_source m;
    rtp_music_receiver& r = stream_source(m, ":l16b:127.0.0.1");
    ASSERT_TRUE(is_udp_usable(r.udp4));
    std::vector<pollfd> entries;
    collect_media_descriptors(entries);
    pollfd* entry = nullptr;
    for (pollfd& e : entries)
        if (e.fd == udp_socket(r.udp4)) entry = &e;
    ASSERT_TRUE(entry);
    far_end_sender sender;
    sender.send(r.port, "127.0.0.1", rtp_packet(1, std::vector<int16_t>(40, 1)));
    ASSERT_EQ(poll(entry, 1, 5000), 1);
    media_descriptor_ready(*entry, time_ns_now());
    EXPECT_EQ(r.ring_write_index, 40);
}

// A multicast group: what is sent to the group is heard, what is sent to
// the port's unicast address is not.
TEST_F(MusicOnHold, AGroupIsJoinedAndOnlyItsTrafficHeard) {
    use_ipv4 = true;
    moh_source m;
    rtp_music_receiver& r = stream_source(m, ":l16b:239.255.77.1");
    if (!is_udp_usable(r.udp4)) GTEST_SKIP() << "no multicast on this host";
    EXPECT_TRUE(r.multicast);
    EXPECT_FALSE(is_udp_usable(r.udp6));
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(r.port));
    inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
    std::string unicast = rtp_packet(2, std::vector<int16_t>(40, 2));
    sendto(s, unicast.data(), unicast.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
    inet_pton(AF_INET, "239.255.77.1", &a.sin_addr);
    std::string grouped = rtp_packet(1, std::vector<int16_t>(40, 1));
    bool sent = sendto(s, grouped.data(), grouped.size(), 0, reinterpret_cast<sockaddr*>(&a),
                       sizeof a) == ssize_t(grouped.size());
    close(s);
    if (!sent) GTEST_SKIP() << "no multicast route on this host";
    std::vector<pollfd> entries;
    collect_music_descriptors(entries);
    if (poll(entries.data(), nfds_t(entries.size()), 3000) <= 0)
        GTEST_SKIP() << "multicast is not looped back on this host";
    for (const pollfd& e : entries) {
        if (e.revents) {
            EXPECT_TRUE(music_descriptor_ready(e, time_ns_now()));
        }
    }
    EXPECT_EQ(r.ring_write_index, 40);
    EXPECT_EQ(r.ring[0], 1);
}

// Samples whose value is the number of their 10-ms piece.
std::string numbered_pieces(int count) {
    std::string data;
    for (int k = 0; k < count; k++)
        for (int i = 0; i < 80; i++)
            put16(data, uint16_t(k));
    return data;
}

TEST_F(MusicOnHold, FileMusicFollowsTheSharedClock) {
    std::string name = folder.file("moh.wav");
    const int pieces = 300;  // 3 s
    write_bytes_to(name, wav_of(1, numbered_pieces(pieces)));
    moh_source a;
    a.set(to_str(name));
    EXPECT_EQ(a.kind, 0);
    EXPECT_EQ(samples_of(a.read_moh(160)), std::vector<int16_t>(80, 0));  // not loaded yet
    EXPECT_TRUE(a.first_read);
    process_media_queue();
    int64_t before = music_clock_ms() / 10 % pieces;
    int first = samples_of(a.read_moh(160))[0];
    int64_t after = music_clock_ms() / 10 % pieces;
    EXPECT_TRUE(first == before || first == after) << first << " " << before << " " << after;

    // A second caller put on hold later joins the music where the clock
    // stands, not at its start; its source names the file with "file:".
    moh_source b;
    b.set(to_str("file:" + name));
    EXPECT_EQ(b.kind, 0);
    EXPECT_EQ(text_of(b.file.name), name);
    process_media_queue();
    before = music_clock_ms() / 10 % pieces;
    int second = samples_of(b.read_moh(160))[0];
    EXPECT_TRUE(b.file.loaded) << "the music came from the file";
    after = music_clock_ms() / 10 % pieces;
    EXPECT_TRUE(second == before || second == after) << second << " " << before << " " << after;

    // Both loop over the end of the file.
    int last = first;
    for (int i = 0; i < pieces; i++) {
        int v = samples_of(a.read_moh(160))[0];
        EXPECT_EQ(v, (last + 1) % pieces);
        last = v;
    }
    a.close();
    b.close();
    process_media_queue();
    // The file stays cached (music is kept) until it is replaced.
    str contents;
    EXPECT_TRUE(take_cached_file(to_str(name), contents));
    delete_something(to_str(name), true);

    // An empty or missing file is silence.
    moh_source empty;
    empty.set(to_str(folder.file("missing.wav")));
    process_media_queue();
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(samples_of(empty.read_moh(160)), std::vector<int16_t>(80, 0));
    empty.close();
}

}  // namespace media_music_on_hold
}  // namespace
