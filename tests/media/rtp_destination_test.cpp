// The RTP destination of a port: SDP address or the far end's source
// (symmetric RTP) inside the learning window and from the signalled family,
// the switch between the IPv4 and IPv6 socket pairs over real loopback
// sockets, and the video relay destinations.
#include "media/rtp_destination.h"
#include "media/rtp_input.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/udp.h"
#include "tests/media/port_media_fixture.h"

namespace {
namespace media_rtp_destination {

using rtp_destination = port_media_test;

// Nanoseconds in a millisecond, so that times below can be written as 20 * ms.
const time_ns ms = 1000000;

adr_port endpoint(const char* ip, int port) {
    adr_port a;
    adr_port_init(a, parse_ip_adr(str(ip)), port);
    return a;
}

// Addresses are compared as text so that a failure prints them readably. Only an empty address
// with port 0 gives "none"; an empty one with a port would still be printed.
std::string printed(const adr_port& a) {
    return str_is_empty(a.ip) && a.port == 0 ? "none" : text_of(print_adr_port(a));
}

// Nothing waiting on the socket after a short look.
bool nothing_waiting(UDP& u) {
    // poll returns 0 when 50 ms pass without a datagram. Over loopback that is ample for one sent
    // just before.
    pollfd entry = {udp_socket(u), POLLIN, 0};
    return poll(&entry, 1, 50) == 0;
}

bool open_loopback(UDP& u, bool ipv6) {
    return open_udp(u, 0, parse_ip_adr(str(ipv6 ? "::1" : "127.0.0.1")), true);
}

// The port's media sockets on loopback at ports the kernel chooses.
void open_media_sockets(call_port& port) {
    // ASSERT_TRUE returns without a value, so the helper has to be void.
    ASSERT_TRUE(open_loopback(port.rtp_socket, false));
    ASSERT_TRUE(open_loopback(port.rtcp_socket, false));
    ASSERT_TRUE(open_loopback(port.rtp_socket6, true));
    ASSERT_TRUE(open_loopback(port.rtcp_socket6, true));
}

int count_lines_with(const std::string& part) {
    int n = 0;
    for (auto& line : captured_log_lines())
        if (line.find(part) != std::string::npos) n++;
    return n;
}

TEST_F(rtp_destination, candidate_choice) {
    // Open windows end one second after this reading, so the table has to be worked through within
    // that second.
    time_ns now = time_ns_now();
    struct {
        const char* what;
        bool symmetric;
        adr_port sdp, source, current;
        time_ns learn_until, connect_time;
        bool result;
        adr_port expected;
    } cases[] = {
        {"sdp only", false, endpoint("10.0.0.1", 4000), {}, {}, 0, 0, true,
         endpoint("10.0.0.1", 4000)},
        {"sdp any address", false, endpoint("0.0.0.0", 4000), {}, {}, 0, 0, false, {}},
        {"sdp port 0", false, endpoint("10.0.0.1", 0), {}, {}, 0, 0, false, {}},
        {"nothing", true, {}, {}, {}, 0, 0, false, {}},
        {"source ignored without symmetric", false, endpoint("10.0.0.1", 4000),
         endpoint("10.0.0.1", 5000), {}, now + 1000 * ms, 0, true, endpoint("10.0.0.1", 4000)},
        {"source in the window", true, endpoint("10.0.0.1", 4000), endpoint("192.0.2.9", 5000),
         {}, now + 1000 * ms, 0, true, endpoint("192.0.2.9", 5000)},
        {"source behind 0.0.0.0", true, endpoint("0.0.0.0", 4000), endpoint("192.0.2.9", 5000),
         {}, now + 1000 * ms, 0, true, endpoint("192.0.2.9", 5000)},
        {"source after the window: sdp", true, endpoint("10.0.0.1", 4000),
         endpoint("192.0.2.9", 5000), {}, now - 1 * ms, now - 10000 * ms, true,
         endpoint("10.0.0.1", 4000)},
        {"source after the window keeps the destination", true, endpoint("10.0.0.1", 4000),
         endpoint("192.0.2.66", 5000), endpoint("192.0.2.9", 5000), now - 1 * ms, 0, true,
         endpoint("192.0.2.9", 5000)},
        {"the learned source stays after the window", true, endpoint("10.0.0.1", 4000),
         endpoint("192.0.2.9", 5000), endpoint("192.0.2.9", 5000), 0, 0, true,
         endpoint("192.0.2.9", 5000)},
        {"source of the other family", true, endpoint("10.0.0.1", 4000),
         endpoint("2001:db8::9", 5000), {}, now + 1000 * ms, 0, true,
         endpoint("10.0.0.1", 4000)},
        {"source without signalled address", true, {}, endpoint("192.0.2.9", 5000), {},
         now + 1000 * ms, 0, false, {}},
        {"unusable source", true, endpoint("10.0.0.1", 4000), endpoint("0.0.0.0", 5000), {},
         now + 1000 * ms, 0, true, endpoint("10.0.0.1", 4000)},
    };
    for (auto& c : cases) {
        call_port& p = new_port("choice@dest");
        p.symmetric_rtp = c.symmetric;
        p.sdp_media_address = c.sdp;
        p.rtp_source = c.source;
        p.rtp_destination = c.current;
        p.source_window_end = c.learn_until;
        // With the window closed, an existing destination stays even when rtp_source differs from
        // it; only without one does the choice fall back to the SDP address.
        p.connect_time = c.connect_time;
        EXPECT_EQ(update_rtp_destination(p), c.result) << c.what;
        EXPECT_EQ(printed(p.rtp_destination), printed(c.expected)) << c.what;
        // Each case starts from a new port under the same call name, so the previous one has to be
        // removed first.
        erase_call_port(p.number);
    }
}

TEST_F(rtp_destination, learning_window_and_family) {
    call_port& p = new_port("window@dest");
    p.symmetric_rtp = 1;
    p.sdp_media_address = endpoint("10.0.0.1", 4000);
    adr_port v4 = endpoint("192.0.2.9", 5000), v6 = endpoint("2001:db8::9", 5000);
    // No window has been opened yet, so even a fitting source is refused.
    EXPECT_FALSE(may_learn_rtp_source(p, v4, time_ns_now()));
    open_rtp_source_window(p);
    time_ns now = time_ns_now();
    EXPECT_TRUE(may_learn_rtp_source(p, v4, now));
    EXPECT_FALSE(may_learn_rtp_source(p, v6, now));
    EXPECT_FALSE(may_learn_rtp_source(p, endpoint("0.0.0.0", 5000), now));
    EXPECT_FALSE(may_learn_rtp_source(p, endpoint("192.0.2.9", 0), now));
    // The window's end is tested with 100 ms to spare on both sides, because the time was read
    // slightly after the window opened.
    EXPECT_TRUE(may_learn_rtp_source(p, v4, now + (rtp_source_window_ms - 100) * ms));
    EXPECT_FALSE(may_learn_rtp_source(p, v4, now + (rtp_source_window_ms + 100) * ms));

    // After offer/answer the window opens before the choice.
    p.source_window_end = 0;
    p.rtp_source = v4;
    update_destination_after_sdp(p);
    EXPECT_EQ(printed(p.rtp_destination), printed(v4));
    // A plain update does not open it.
    p.source_window_end = 0;
    p.rtp_source = endpoint("192.0.2.10", 5000);
    update_rtp_destination(p);
    EXPECT_EQ(printed(p.rtp_destination), printed(v4));
}

TEST_F(rtp_destination, symmetric_rtp_over_loopback) {
    // The log line names the codec through this hook, which knows only the number used here.
    call_port_hooks.codec_name = [](int codec) { return codec == 0 ? str("PCMU/8000") : str(); };
    call_port& p = new_port("symmetric@dest");
    p.symmetric_rtp = 1;
    open_media_sockets(p);
    p.send_codec = 0;
    // The far end announces one port and sends from another.
    UDP announced, actual;
    ASSERT_TRUE(open_loopback(announced, false));
    ASSERT_TRUE(open_loopback(actual, false));
    p.sdp_media_address = get_udp_local(announced);
    restart_log_capture();
    update_destination_after_sdp(p);
    // Nothing has been received so far, so media goes to the announced port, and the first
    // "Sending RTP to" line is logged.
    ASSERT_TRUE(send_udp(p.rtp_socket, str("first")));
    EXPECT_EQ(receive_one(announced), "first");

    // Its first packet reaches our RTP socket; the input takes its source.
    set_destination(actual, get_udp_local(p.rtp_socket));
    ASSERT_TRUE(send_udp(actual, str("rtp")));
    adr_port source;
    EXPECT_EQ(receive_one(p.rtp_socket, 2000, &source), "rtp");
    // The test plays the part of the RTP input here: it asks whether the source may be learned and
    // only then stores it.
    ASSERT_TRUE(may_learn_rtp_source(p, source, time_ns_now()));
    p.rtp_source = source;
    EXPECT_TRUE(update_rtp_destination(p));
    // The second call finds the same destination. It still returns true but must not log again,
    // which the count of 1 for this address checks.
    EXPECT_TRUE(update_rtp_destination(p));
    ASSERT_TRUE(send_udp(p.rtp_socket, str("second")));
    EXPECT_EQ(receive_one(actual), "second");
    EXPECT_TRUE(nothing_waiting(announced));

    std::string to_actual = "Sending RTP to " + printed(get_udp_local(actual)) + ", codec PCMU/8000";
    EXPECT_EQ(count_lines_with(to_actual), 1);
    // One line for the announced address and one for the actual one; repeated updates add none.
    EXPECT_EQ(count_lines_with("Sending RTP to"), 2);
    // Our side towards it: the loopback address with our RTP and RTCP ports.
    EXPECT_EQ(printed(p.local_rtp_address), printed(get_udp_local(p.rtp_socket)));
    EXPECT_EQ(printed(p.local_rtcp_address), printed(get_udp_local(p.rtcp_socket)));

    // After the window a third sender does not take the media over.
    p.source_window_end = 0;
    p.connect_time = 0;
    // The announced port is a usable address of the right family, so the closed window is all that
    // keeps the media from moving back to it.
    p.rtp_source = endpoint("127.0.0.1", get_udp_local(announced).port);
    EXPECT_TRUE(update_rtp_destination(p));
    ASSERT_TRUE(send_udp(p.rtp_socket, str("third")));
    EXPECT_EQ(receive_one(actual), "third");
    EXPECT_TRUE(nothing_waiting(announced));
}

TEST_F(rtp_destination, family_switch_closes_the_other_pair) {
    call_port_hooks.codec_name = [](int codec) { return codec == 8 ? str("PCMA/8000") : str(); };
    call_port& p = new_port("family@dest");
    open_media_sockets(p);
    UDP peer4, peer6;
    ASSERT_TRUE(open_loopback(peer4, false));
    // Hosts without an IPv6 loopback cannot run the switch, so the test is skipped there and not
    // failed.
    if (!open_loopback(peer6, true)) GTEST_SKIP() << "no IPv6 loopback";

    restart_log_capture();
    // A negative codec number is logged as "not set yet"; the destination is chosen all the same.
    p.send_codec = -1;
    p.sdp_media_address = get_udp_local(peer4);
    ASSERT_TRUE(update_rtp_destination(p));
    EXPECT_EQ(p.ipv4_media, 1);
    EXPECT_EQ(p.ipv6_media, 0);
    // Choosing an IPv4 destination closes both IPv6 sockets at once, while RTP and RTCP over IPv4
    // stay open.
    EXPECT_FALSE(udp_is_open(p.rtp_socket6));
    EXPECT_FALSE(udp_is_open(p.rtcp_socket6));
    EXPECT_TRUE(udp_is_open(p.rtcp_socket));
    EXPECT_EQ(count_lines_with("Port " + std::to_string(p.number) + ": Sending RTP to " +
                               printed(get_udp_local(peer4)) + ", codec not set yet"),
              1);
    ASSERT_TRUE(send_udp(p.rtp_socket, str("v4")));
    EXPECT_EQ(receive_one(peer4), "v4");

    // The far end moves to IPv6 (a re-INVITE): the IPv4 pair is closed.
    ASSERT_TRUE(open_loopback(p.rtp_socket6, true));
    // The first choice closed the IPv6 pair, so it has to be opened again before the destination
    // can move there.
    ASSERT_TRUE(open_loopback(p.rtcp_socket6, true));
    p.send_codec = 8;
    p.sdp_media_address = get_udp_local(peer6);
    ASSERT_TRUE(update_rtp_destination(p));
    EXPECT_EQ(p.ipv4_media, 0);
    EXPECT_EQ(p.ipv6_media, 1);
    EXPECT_FALSE(udp_is_open(p.rtp_socket));
    EXPECT_FALSE(udp_is_open(p.rtcp_socket));
    EXPECT_EQ(count_lines_with("Sending RTP to " + printed(get_udp_local(peer6)) +
                               ", codec PCMA/8000"),
              1);
    // The local addresses follow the switch and now come from the IPv6 sockets.
    EXPECT_EQ(printed(p.local_rtcp_address), printed(get_udp_local(p.rtcp_socket6)));
    ASSERT_TRUE(send_udp(p.rtp_socket6, str("v6")));
    EXPECT_EQ(receive_one(peer6), "v6");
}

TEST_F(rtp_destination, multicast_port_closes_its_sockets) {
    call_port& p = new_port("paging@dest");
    open_media_sockets(p);
    p.multicast_media = 1;
    p.sdp_media_address = endpoint("239.1.2.3", 5004);
    ASSERT_TRUE(update_rtp_destination(p));
    // The group address is still stored as the destination, though both family flags stay 0 and
    // all four of the port's own sockets are closed.
    EXPECT_EQ(printed(p.rtp_destination), "239.1.2.3:5004");
    EXPECT_EQ(p.ipv4_media, 0);
    EXPECT_EQ(p.ipv6_media, 0);
    for (UDP* u : {&p.rtp_socket, &p.rtcp_socket, &p.rtp_socket6, &p.rtcp_socket6})
        EXPECT_FALSE(udp_is_open(*u));
}

TEST_F(rtp_destination, video_stream_follows_one_sender) {
    extra_media_entry stream;
    ASSERT_TRUE(open_loopback(stream.socket, false));
    UDP first, second;
    ASSERT_TRUE(open_loopback(first, false));
    ASSERT_TRUE(open_loopback(second, false));
    adr_port a = get_udp_local(first), b = get_udp_local(second);

    // The SDP fills only a stream without destination.
    set_video_destination(stream, a, false);
    EXPECT_EQ(printed(stream.address), printed(a));
    // The last argument false leaves an existing destination alone, so the second address changes
    // nothing.
    set_video_destination(stream, b, false);
    EXPECT_EQ(printed(stream.address), printed(a));

    // The steps build on each other, as the destination carries over. Another sender takes the
    // stream over only after a silence whose limit lies between 90 and 150 ms; the last step shows
    // that b gets no better treatment after losing it.
    struct {
        const char* what;
        adr_port source;
        time_ns silence;  // since the stream's last packet; -1: none seen yet
        adr_port expected;
    } steps[] = {
        {"first packet from b", b, -1, b},
        {"a while b sends", a, 20 * ms, b},
        {"a again, 90 ms", a, 90 * ms, b},
        {"a after 150 ms of silence", a, 150 * ms, a},
        {"b at once", b, 1 * ms, a},
    };
    for (auto& s : steps) {
        // A time of 0 means no packet yet, and then the first sender is taken whatever the SDP
        // said.
        stream.time = s.silence < 0 ? 0 : time_ns_now() - s.silence;
        track_video_source(stream, s.source);
        EXPECT_EQ(printed(stream.address), printed(s.expected)) << s.what;
        // The first step starts from 0, so a recent time there can only come from
        // track_video_source.
        EXPECT_GE(stream.time, time_ns_now() - 1000 * ms) << s.what;
    }
    // Sending without naming an address shows that the socket itself was pointed at the new
    // destination, not only the address field.
    ASSERT_TRUE(send_udp(stream.socket, str("frame")));
    EXPECT_EQ(receive_one(first), "frame");
    EXPECT_TRUE(nothing_waiting(second));
}

}  // namespace media_rtp_destination
}  // namespace
