// What arrives on a call port's RTP socket: STUN and ICE answers, DTLS
// records, ZRTP, RTP headers, the SSRC and source rules, events, frames
// queued for the ports it relays into, the in-order decoder, DTLS-SRTP keys,
// and the RTP thread's descriptors.
#include "media/rtp_input.h"

#include <gtest/gtest.h>

#include <cmath>

#include "media/g711.h"
#include "media/inband_dtmf.h"
#include "media/port_groups.h"
#include "media/packet_capture.h"
#include "media/port_links.h"
#include "media/rtcp.h"
#include "media/rtp_destination.h"
#include "media/rtcp_stats.h"
#include "media/srtp.h"
#include "sip/callport/port_life.h"
#include "sip/callport/port_requests.h"
#include "sip/callport/port_shared.h"
#include "sip/stun.h"
#include "sip/transport/sip_send.h"
#include "tests/link/posted_bodies.h"
#include "tests/media/rtp_fixture.h"

namespace {
namespace media_rtp_input {

// Times are plain nanosecond counts, so 20 * ms is 20000000. Expected values such as now + 5000 *
// ms follow from this one factor.
const time_ns ms = 1000000;

// Arrival times are numbers the test passes in, so packets 20, 60 or 130 ms apart need no waiting.
// The class inherits the loopback sockets and the codec and media hooks, which a port needs before
// its input can queue or decode a frame.
class rtp_input_test : public rtp_engine_test {
  protected:
    // Sets `now` past zero so that arrival times are never 0.
    time_ns now = 1000 * ms;

    // The datagram goes straight to rtp_input and not through the port's socket, so the source can
    // be an address no local socket could have, such as 192.0.2.1. The length comes from size(),
    // which keeps the zero bytes inside a packet.
    void feed(call_port& port, const std::string& datagram, const adr_port& source,
              time_ns arrival) {
        rtp_input(port, reinterpret_cast<const uint8_t*>(datagram.data()), int(datagram.size()),
                  source, arrival);
    }
    // The window in which the source may be learned, open around `now`,
    // after an IPv4 address was signalled.
    void open_window(call_port& port) {
        // With now at 1000 ms the window ends at 6000 ms, well after the latest arrival the tests
        // using it feed.
        port.source_window_end = now + 5000 * ms;
        // An address the test has already signalled stays as it is. Without one of the source's
        // family nothing is learned, even inside the window.
        if (adr_port_is_empty(port.sdp_media_address))
            port.sdp_media_address = address_of("127.0.0.1", 5004);
    }
    // A receiving port whose PCMU input a pass-through port relays to the
    // peer; the receiving port is returned.
    call_port& relay_to(far_end& peer, const char* name) {
        // The two call ids differ by their suffix, so one name yields two ports. The sending port
        // is not returned: tests see its work at the peer's socket, as the link is enough to carry
        // the packets there.
        call_port& r = port_in_use((std::string(name) + "-r@test").c_str());
        call_port& t = port_in_use((std::string(name) + "-t@test").c_str());
        send_into(t, peer);
        link(r, t);
        open_window(r);
        // The send codec equals the codec of the input, and the port is in pass-through mode.
        // Packets therefore leave while feed runs, and a test can read the peer's socket directly
        // afterwards without a clock tick.
        t.pass_through = 1;
        t.send_codec = codec_pcmu;
        return r;
    }
};

// Lists the timestamps waiting in the ring, oldest first. Equal read and write indexes mean an
// empty buffer, and the modulo carries the walk over the end of the arrays. A 20-ms PCMU packet
// with timestamp 800 gives 800 and 880.
std::vector<uint32_t> queued(const jitter_buffer& b) {
    std::vector<uint32_t> out;
    for (int i = b.read_index; i != b.write_index; i = (i + 1) % jitter_buffer::slots)
        out.push_back(b.timestamps[i]);
    return out;
}

// Builds the 20-byte STUN header alone: type 0x0001, length 0, the magic cookie and a 12-byte
// transaction id. The explicit length 8 is needed because the literal holds zero bytes and would
// otherwise end at the first one. An id of another length would break the header size.
std::string stun_request(const std::string& id = "abcdefghijkl") {
    std::string r("\x00\x01\x00\x00\x21\x12\xa4\x42", 8);
    return r + id;
}

TEST_F(rtp_input_test, stun_binding_answers) {
    const struct {
        const char* name;
        std::string datagram;
        adr_port source;
        std::string answer;
    } cases[] = {
        {"IPv4", stun_request(), address_of("192.0.2.1", 32853),
         "0101000c2112a442" + bytes_text("abcdefghijkl") +
             "000100080001805"
             "5c0000201"},
        {"IPv6", stun_request(), address_of("2001:db8::1", 4660),
         "010100182112a442" + bytes_text("abcdefghijkl") + "0001001400021234" +
             "20010db8000000000000000000000001"},
        {"short", stun_request().substr(0, 19), address_of("192.0.2.1", 1), ""},
        {"not a request", std::string("\x01\x01", 2) + stun_request().substr(2),
         address_of("192.0.2.1", 1), ""},
    };
    for (const auto& c : cases) {
        // The longest answer fits exactly: 20 bytes of header, 4 of attribute head, 4 for family
        // and port, and 16 for an IPv6 address. An IPv4 answer takes 32.
        uint8_t out[44];
        int n = build_stun_binding_answer(reinterpret_cast<const uint8_t*>(c.datagram.data()),
                                          int(c.datagram.size()), c.source, out);
        // For the 19-byte input and for type 0x0101 the expected text is empty, so the builder has
        // to return 0 there. The count is used as a string length, so it must not be negative.
        EXPECT_EQ(bytes_text(std::string(reinterpret_cast<char*>(out), size_t(n))), c.answer)
            << c.name;
    }
    // The answer goes to the port's destination and counts as sent.
    far_end peer;
    call_port& port = port_in_use("stun@test");
    // The destination is set by hand because the answer is sent to it and not to the source given
    // to feed. The IPv6 source below shows up inside the answer while the datagram itself travels
    // over IPv4 loopback.
    send_into(port, peer);
    feed(port, stun_request(), address_of("2001:db8::1", 4660), now);
    // 44 bytes is the IPv6 form of the answer, which proves that the reported address is the
    // source and not the IPv4 destination.
    EXPECT_EQ(peer.receive().size(), 44u);
    EXPECT_EQ(port.packets_sent, 1u);
    // A STUN request counts as activity on the port just as media does, so it moves the time of
    // the last arrival.
    EXPECT_EQ(port.last_rtp_time, now);
}

// The payload offset depends on two header fields a sender controls, the CSRC count and the
// extension length. Both are checked here, first with a packet that uses them correctly and then
// with ones whose lengths run past the end.
TEST_F(rtp_input_test, header_lengths_and_malformed_datagrams) {
    call_port& r = port_in_use("hdr-r@test");
    call_port& t = port_in_use("hdr-t@test");
    link(r, t);
    open_window(r);
    adr_port from = address_of("127.0.0.1", 4000);
    // CSRC count 2 and an extension of one word: payload after 12+8+4+4.
    std::string header = rtp_packet(0, 1, 800, 7, "");
    // 0x92 is version 2 (0x80), the extension bit (0x10) and a CSRC count of 2.
    header[0] = char(0x92);
    // The extension head's last two bytes give its length in 32-bit words, here 1, so 4 bytes
    // follow. The filler letters differ by section, so a wrong offset would show as c or e in the
    // queued frame.
    std::string packet = header + std::string(8, 'c') + std::string("\xbe\xde\x00\x01", 4) +
                         std::string(4, 'e') + std::string(80, 'p');
    feed(r, packet, from, now);
    jitter_buffer* b = find_jitter_buffer(t, r.number, 0);
    // 80 bytes of PCMU are 10 ms, which makes exactly one frame.
    ASSERT_EQ(jitter_buffer_fill(*b), 1);
    EXPECT_EQ(text_of(b->frames[b->read_index]), std::string(80, 'p'));

    // Each case ends before the length it claims. 0x8f announces 15 CSRCs, so 72 bytes of header
    // in a 32-byte datagram. 0x90 needs 16 bytes to hold the extension head but has 14. The last
    // one claims 9 words, 52 bytes in all, in 16.
    const struct {
        const char* name;
        std::string datagram;
    } malformed[] = {
        {"short", std::string(11, '\x80')},
        {"CSRC beyond the end", std::string("\x8f\x00", 2) + std::string(30, '\0')},
        {"extension header cut", std::string("\x90\x00", 2) + std::string(12, '\0')},
        {"extension beyond the end",
         std::string("\x90\x00", 2) + std::string(10, '\0') + std::string("\x00\x00\x00\x09", 4)},
    };
    for (const auto& c : malformed) {
        unsigned dropped = r.dropped_datagrams;
        unsigned received = r.packets_received;
        // The source differs from the learned one while the window is still open. If a malformed
        // datagram got as far as the source rules, rtp_source might move, and the check against
        // the first address below would notice.
        feed(r, c.datagram, address_of("127.0.0.9", 9), now + 1);
        EXPECT_EQ(r.dropped_datagrams, dropped + 1) << c.name;
        EXPECT_EQ(r.packets_received, received) << c.name;
        EXPECT_TRUE(adr_port_equals(r.rtp_source, from)) << c.name;
    }
    feed(r, std::string(), from, now);  // empty: ignored
}

// The steps build on one another: each relies on the SSRC, the source and the time of the last
// accepted packet left by the step before. Reordering them changes what is tested.
TEST_F(rtp_input_test, ssrc_rules) {
    call_port& r = port_in_use("ssrc@test");
    adr_port a = address_of("127.0.0.1", 4000), b = address_of("127.0.0.2", 4000);
    open_window(r);
    std::string payload(160, 'x');
    feed(r, rtp_packet(0, 100, 0, 1, payload), a, now);
    EXPECT_EQ(text_of(r.remote_ssrc), std::string("\0\0\0\x01", 4));
    EXPECT_TRUE(adr_port_equals(r.rtp_source, a));

    // Another SSRC from the same address: adopted at once.
    feed(r, rtp_packet(0, 5, 160, 2, payload), a, now + 20 * ms);
    EXPECT_EQ(text_of(r.remote_ssrc), std::string("\0\0\0\x02", 4));
    // The previous stream had reached 100. The new SSRC starts its own count, so the lower number
    // 5 becomes the highest instead of being taken for a late packet.
    EXPECT_EQ(r.highest_seq, 5) << "counted afresh from 0x8000";

    // From another address while the stream is fresh: ignored.
    feed(r, rtp_packet(0, 9, 0, 3, payload), b, now + 60 * ms);
    // The last accepted packet came at 20 ms, so at 60 ms the stream has been silent for 40 ms,
    // less than the 100 ms that would let another address in.
    EXPECT_EQ(text_of(r.remote_ssrc), std::string("\0\0\0\x02", 4));
    EXPECT_TRUE(adr_port_equals(r.rtp_source, a));
    EXPECT_EQ(r.packets_received, 2u);

    // After 100 ms of silence, inside the window: adopted, source learned.
    feed(r, rtp_packet(0, 9, 0, 3, payload), b, now + 130 * ms);
    // Silence is measured from the last accepted packet: 130 - 20 = 110 ms. Had the packet refused
    // at 60 ms refreshed the time, only 70 ms would have passed and this one would be refused too.
    EXPECT_EQ(text_of(r.remote_ssrc), std::string("\0\0\0\x03", 4));
    EXPECT_TRUE(adr_port_equals(r.rtp_source, b));

    // Outside the window another address is never adopted.
    r.source_window_end = now;
    // The silence is long enough here, 870 ms, so the closed window is what decides.
    feed(r, rtp_packet(0, 1, 0, 4, payload), a, now + 1000 * ms);
    EXPECT_EQ(text_of(r.remote_ssrc), std::string("\0\0\0\x03", 4));
    EXPECT_TRUE(adr_port_equals(r.rtp_source, b));
}

// The line appears at the 101st ignored packet and not at the first: 101 packets give one line,
// 201 still one, and the 202nd gives the second. A line at the first packet would already show
// twice after 102.
TEST_F(rtp_input_test, foreign_stream_logged_once_per_101_packets) {
    call_port& r = port_in_use("foreign@test");
    adr_port a = address_of("127.0.0.1", 4000), b = address_of("127.0.0.2", 4000);
    open_window(r);
    // One accepted packet sets the stream the later ones are foreign to. They arrive 1 ns after
    // it, so the 100 ms of silence never passes and none of them is adopted, although the window
    // is open.
    feed(r, rtp_packet(0, 1, 0, 1, std::string(160, 'x')), a, now);
    restart_log_capture();
    for (int i = 0; i < 101; i++)
        feed(r, rtp_packet(0, 1, 0, 0x0a0b0c0d, "x"), b, now + 1);
    std::vector<std::string> lines = captured_log_lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "Port " + std::to_string(r.number) +
                            ": Ignoring media from 127.0.0.2:4000 (0x0a0b0c0d)");
    for (int i = 0; i < 100; i++)
        feed(r, rtp_packet(0, 1, 0, 0x0a0b0c0d, "x"), b, now + 1);
    // The captured lines add up over calls, so one line here means that no new one has been
    // written since the last look.
    EXPECT_EQ(captured_log_lines().size(), 1u) << "nothing before the next 101st";
    // The source port is 4001 instead of 4000, yet this packet completes the second 101. The count
    // belongs to the receiving port and does not restart for another sender.
    feed(r, rtp_packet(0, 1, 0, 0x0a0b0c0d, "x"), address_of("127.0.0.2", 4001), now + 1);
    EXPECT_EQ(captured_log_lines().size(), 2u);
    // 101 + 100 + 1 ignored packets, counted as dropped whether or not a line was logged for them.
    EXPECT_EQ(r.dropped_datagrams, 202u);
}

// In all the cases the packet is accepted as the port's first stream. What varies is whether its
// source is remembered, which needs both an open window and a signalled address of the same
// family.
TEST_F(rtp_input_test, source_learned_only_in_window_and_family) {
    // The packets arrive at 1000 ms, so a window ending at 2000 ms is open, one ending at 900 ms
    // has passed, and 0 means that none was opened.
    const struct {
        const char* name;
        time_ns window_end;
        const char* signalled;
        const char* source;
        bool learned;
    } cases[] = {
        {"inside the window", 2000 * ms, "127.0.0.5", "127.0.0.1", true},
        {"after the window", 900 * ms, "127.0.0.5", "127.0.0.1", false},
        {"no window yet", 0, "127.0.0.5", "127.0.0.1", false},
        {"other family", 2000 * ms, "::1", "127.0.0.1", false},
        {"no address signalled", 2000 * ms, "", "127.0.0.1", false},
        {"unspecified address names its family", 2000 * ms, "0.0.0.0", "127.0.0.1", true},
    };
    for (const auto& c : cases) {
        call_port& r = port_in_use(c.name);
        r.source_window_end = c.window_end;
        if (*c.signalled) r.sdp_media_address = address_of(c.signalled, 5004);
        feed(r, rtp_packet(0, 1, 0, 1, std::string(160, 'x')), address_of(c.source, 4000), now);
        EXPECT_EQ(r.packets_received, 1u) << c.name;
        EXPECT_EQ(!adr_port_is_empty(r.rtp_source), c.learned) << c.name;
    }
}

// 16 bytes of key and, below, 14 of salt, the sizes AES-128 SRTP takes. Joined in this order they
// form the 30 bytes a port keeps as srtp_remote_key.
const std::string srtp_master_key = "0123456789abcdef";
const std::string srtp_master_salt = "saltsaltsaltsa";

// An SRTP packet as the far end's sender builds it for the packet index:
// header, encrypted payload, tag (corrupted when asked).
std::string srtp_packet(srtp_context& sender, uint32_t index, uint32_t timestamp,
                        const std::string& payload, bool bad_tag = false) {
    // The header has room for the low 16 bits of the index only. Index 0x10001 travels as sequence
    // number 1, and the receiver has to work out the rollover of 1 by itself. The SSRC is the one
    // the sender's context was keyed with, as both sides must use the same.
    std::string plain = rtp_packet(0, index & 0xffff, timestamp, ssrc_value(sender.ssrc), payload);
    std::vector<uint8_t> p(plain.begin(), plain.end());
    // The 20 spare bytes give the tag room behind the packet. The second resize cuts them down to
    // the length actually written.
    p.resize(plain.size() + 20);
    // The payload is encrypted in place behind the 12-byte header. This comes before the tag,
    // because the tag covers the encrypted bytes: computed first, it would not match what is sent.
    srtp_protect_rtp(&p[12], sender, &p[12], int(payload.size()), index);
    int tag = srtp_rtp_tag(&p[plain.size()], sender, p.data(), int(plain.size()));
    p.resize(plain.size() + size_t(tag));
    // Flipping one bit of the last byte always changes the tag, whatever its value, while the
    // payload still decrypts correctly. A refusal can then come from the tag alone.
    if (bad_tag) p.back() ^= 1;
    return std::string(p.begin(), p.end());
}

// Adds a far end that encrypts. The sender context plays the phone, and the port under test gets
// the same key and salt as its remote key, so what one protects the other can open.
class rtp_input_srtp_test : public rtp_input_test {
  protected:
    void SetUp() override {
        rtp_input_test::SetUp();
        // The port keys its receiving context through this hook, so it must be in place before the
        // first SRTP packet arrives. It is set after the base SetUp, which prepares the other
        // hooks.
        call_port_hooks.srtp_set_keys = srtp_set_keys;
        // The SSRC here, 0x0a0b0c0d, ends up in the headers srtp_packet writes and is therefore
        // the one the receiving port sees.
        srtp_set_keys(sender, str(srtp_master_key.c_str()), str(srtp_master_salt.c_str()),
                      str("\x0a\x0b\x0c\x0d", 4));
    }
    // A port whose far end protects its RTP with the sender's keys.
    call_port& secured_port(const char* call_id) {
        call_port& r = port_in_use(call_id);
        // Only the key text is set. The receiving context is made ready when a packet arrives, so
        // a test can still change the hook between this call and the first feed.
        r.srtp_remote_key = str((srtp_master_key + srtp_master_salt).c_str());
        return r;
    }
    srtp_context sender;
};

// Joins the waiting frames in ring order. A 160-byte PCMU payload is queued as two 80-byte frames,
// and joining them gives back the payload for a single comparison.
std::string frames_of(const jitter_buffer& b) {
    std::string out;
    for (int i = b.read_index; i != b.write_index; i = (i + 1) % jitter_buffer::slots)
        out += text_of(b.frames[i]);
    return out;
}

// The receiver sees 16-bit sequence numbers and has to guess the rollover from the packet accepted
// before. The steps therefore form one sequence over both sides of the wrap, and a wrong guess
// would show as a failed tag.
TEST_F(rtp_input_srtp_test, packets_checked_decrypted_and_relayed_in_clear) {
    call_port& r = secured_port("srtp@test");
    call_port& t = port_in_use("srtp-t@test");
    link(r, t);
    jitter_buffer& b = *find_jitter_buffer(t, r.number, 0);
    // The index is the full one, rollover and sequence number together. 0x10001 is sent as
    // sequence 1 after 0xffff and must be read as the next round. 0xfffe after it belongs to the
    // round before. The repeated 0x10001 then has to be recognized although 0xfffe was accepted in
    // between.
    const struct {
        const char* name;
        uint32_t index;
        bool bad_tag;
        bool accepted;
    } steps[] = {
        {"first packet", 1, false, true},
        {"wrong tag", 2, true, false},
        {"replay", 1, false, false},
        {"before the wrap", 0xffff, false, true},
        {"after the wrap (rollover +1)", 0x10001, false, true},
        {"late from before the wrap (rollover -1)", 0xfffe, false, true},
        {"replay across the wrap", 0x10001, false, false},
    };
    unsigned received = 0, errors = 0;
    for (const auto& s : steps) {
        // The letter follows the low four bits of the index: 1 gives b, 0xffff gives p and 0xfffe
        // gives o. Frames left from the step before would be noticed.
        std::string payload(160, char('a' + (s.index & 15)));
        // Emptied before the feed, so that what is found afterwards comes from this packet and a
        // refused one must leave the buffer at 0.
        clear_jitter_indexes(b);
        feed(r, srtp_packet(sender, s.index, 800, payload, s.bad_tag),
             address_of("127.0.0.1", 4000), now);
        if (s.accepted) {
            received++;
            // The field follows the last accepted packet with its rollover included: 65537 after
            // 0x10001, and back down to 65534 after the late 0xfffe. Despite its name it is not a
            // running maximum here.
            EXPECT_EQ(int(r.highest_seq), int(s.index)) << s.name;
            EXPECT_EQ(frames_of(b), payload) << s.name << ": relayed in clear";
        } else {
            errors++;
            EXPECT_EQ(jitter_buffer_fill(b), 0) << s.name;
        }
        EXPECT_EQ(r.packets_received, received) << s.name;
        EXPECT_EQ(r.srtp_errors, errors) << s.name;
        // Refused packets must stay out of the RTCP counts as well, or the receiver reports would
        // state packets that were never accepted.
        EXPECT_EQ(r.rtcp.received, received) << s.name << ": only accepted packets counted";
    }
}

// Without working receive keys no packet may have an effect: no SSRC is adopted, nothing is
// counted as received and nothing is queued for the linked port. Ten packets are fed because the
// log line about drops comes with the tenth.
TEST_F(rtp_input_srtp_test, unkeyed_receiver_drops_and_logs_at_ten) {
    call_port& r = secured_port("srtp-unkeyed@test");
    call_port& t = port_in_use("srtp-unkeyed-t@test");
    link(r, t);
    // Nothing can key the receiving side.
    call_port_hooks.srtp_set_keys = nullptr;
    restart_log_capture();
    for (int i = 0; i < 10; i++)
        feed(r, srtp_packet(sender, uint32_t(i + 1), 0, std::string(170, 'x')),
             address_of("127.0.0.1", 4000), now);
    // The SSRC stands in the unencrypted header, so it could be read here, but it may not be
    // adopted from a packet whose tag was not verified.
    EXPECT_TRUE(str_is_empty(r.remote_ssrc));
    EXPECT_EQ(r.srtp_errors, 10u);
    EXPECT_EQ(r.packets_received, 0u);
    EXPECT_EQ(jitter_buffer_fill(*find_jitter_buffer(t, r.number, 0)), 0);
    std::string prefix = "Port " + std::to_string(r.number) + ": ";
    // Ten packets give exactly two lines. The line about the keys appears once and not per packet,
    // and the drops are summed up in one line.
    EXPECT_EQ(captured_log_lines(),
              (std::vector<std::string>{prefix + "SRTP receive keys set",
                                        prefix + "Dropped 10 SRTP packets with wrong MAC"}));
}

// Fed times are compared with RTP timestamps: the packets are due 20 ms apart and arrive at 0, 30
// and 40 ms, so the transit time varies and the jitter rises above 0.
TEST_F(rtp_input_test, accepted_packets_feed_the_rtcp_statistics) {
    const struct {
        const char* name;
        bool xr;
        int recorded;
    } cases[] = {{"without XR", false, 0}, {"with XR", true, 3}};
    for (const auto& c : cases) {
        call_port& r = port_in_use(c.name);
        // Packets are recorded one by one only after the far end has asked for a loss report,
        // hence 3 recorded with XR and 0 without. The plain counters work in both cases.
        if (c.xr) parse_rtcp_xr(r.rtcp, str("pkt-loss-rle"));
        // 20-ms packets; the second arrives 10 ms late.
        const time_ns arrivals[] = {now, now + 30 * ms, now + 40 * ms};
        for (int i = 0; i < 3; i++)
            feed(r, rtp_packet(0, unsigned(100 + i), uint32_t(160 * i), 7, std::string(160, 'p')),
                 address_of("127.0.0.1", 4000), arrivals[i]);
        // A foreign stream inside 100 ms changes nothing.
        feed(r, rtp_packet(0, 500, 0, 8, std::string(160, 'p')), address_of("127.0.0.1", 4001),
             now + 41 * ms);
        EXPECT_EQ(r.rtcp.received, 3u) << c.name;
        // The foreign packet carried sequence 500, so a maximum of 102 shows that it did not reach
        // the statistics.
        EXPECT_EQ(int(r.rtcp.max_seq), 102) << c.name;
        EXPECT_GT(r.rtcp.jitter, 0) << c.name;
        EXPECT_EQ(r.rtcp.packet_count, c.recorded) << c.name;
    }
}

// Refused datagrams are captured like accepted ones, since a capture should show what arrived. An
// SRTP packet that verifies is kept decrypted and without its tag. One that fails is kept byte for
// byte.
TEST_F(rtp_input_srtp_test, received_datagrams_captured) {
    std::string stun = stun_request();
    // The same sequence number, timestamp, SSRC and payload as in the SRTP case below, so this is
    // exactly what that packet becomes once it is decrypted and its tag removed.
    std::string clear = rtp_packet(0, 5, 800, 0x0a0b0c0d, std::string(40, 'c'));
    const struct {
        const char* name;
        std::string datagram;
        adr_port source;
        std::string captured;  // empty: nothing
        size_t records = 1;    // the STUN answer sent is captured as well
    } cases[] = {
        {"short datagram", "abc", address_of("127.0.0.1", 4000), "abc"},
        {"STUN request", stun, address_of("127.0.0.1", 4000), stun, 2},
        {"SRTP in clear, without its tag", srtp_packet(sender, 5, 800, std::string(40, 'c')),
         address_of("127.0.0.1", 4000), clear},
        {"SRTP with a wrong tag, as received",
         srtp_packet(sender, 6, 960, std::string(40, 'c'), true), address_of("127.0.0.1", 4000),
         srtp_packet(sender, 6, 960, std::string(40, 'c'), true)},
        {"foreign stream", rtp_packet(0, 9, 0, 99, "zz"), address_of("127.0.0.1", 4002),
         rtp_packet(0, 9, 0, 99, "zz")},
    };
    call_port& r = secured_port("capture@test");
    // A file name that is not empty is what turns capturing on. The test looks at the packets held
    // in memory, so the path need not exist.
    r.capture.file = str("/nonexistent/capture.pcap");
    r.local_rtp_address = address_of("127.0.0.1", 6000);
    for (const auto& c : cases) {
        r.capture.packets.clear();
        feed(r, c.datagram, c.source, now);
        ASSERT_EQ(r.capture.packets.size(), c.records) << c.name;
        // The received datagram, from its source to our RTP address.
        int received = 0;
        // The entries are searched instead of taking the first, because the STUN case holds two
        // records. Matching the data together with both addresses picks out the received one.
        for (const auto& [at, e] : r.capture.packets)
            if (text_of(e.data) == c.captured && adr_port_equals(e.source, c.source) &&
                adr_port_equals(e.destination, r.local_rtp_address))
                received++;
        EXPECT_EQ(received, 1) << c.name;
    }
    // Without a capture nothing is kept.
    r.capture.file = str();
    r.capture.packets.clear();
    feed(r, "abc", address_of("127.0.0.1", 4000), now);
    EXPECT_TRUE(r.capture.packets.empty());
}

// Builds the part of a ZRTP packet the port looks at. The first byte 0x10 lacks RTP version 2, and
// the text ZRTP stands at offset 4. The message length of 5 words covers the 4-byte head, the type
// and 8 zero bytes. The type must be 8 characters, which is why GoClear is passed with a trailing
// space.
std::string zrtp(const char* type) {
    std::string p("\x10\x00\x00\x01ZRTP\x12\x34\x56\x78", 12);
    p += std::string("\x50\x5a\x00\x05", 4) + type + std::string(8, '\0');
    return p;
}

// After Confirm2 the two phones encrypt end to end. The port can no longer rewrite or check their
// packets, so it has to pass them on unchanged, SSRC and numbering included. GoClear ends this
// state.
TEST_F(rtp_input_test, zrtp_relays_untouched_and_never_moves_the_media) {
    far_end peer;
    call_port& r = port_in_use("zrtp@test");
    call_port& t = port_in_use("zrtp-t@test");
    link(r, t);
    send_into(t, peer);
    open_window(r);
    adr_port phone = address_of("127.0.0.1", 4000);
    feed(r, rtp_packet(0, 1, 0, 1, std::string(160, 'x')), phone, now);
    ASSERT_TRUE(adr_port_equals(r.rtp_source, phone));

    // From another address: dropped, nothing moves, nothing is relayed.
    feed(r, zrtp("Confirm2"), address_of("127.0.0.66", 6666), now + 1);
    EXPECT_TRUE(adr_port_equals(r.rtp_source, phone));
    EXPECT_EQ(r.zrtp_confirmed, 0);
    EXPECT_TRUE(peer.receive_all().empty());

    feed(r, zrtp("Confirm2"), phone, now + 2);
    EXPECT_EQ(r.zrtp_confirmed, 1);
    std::string media = rtp_packet(0, 2, 160, 1, std::string(160, 'z'));
    feed(r, media, phone, now + 3);
    std::vector<std::string> sent = peer.receive_all();
    // Just the Confirm2 and the media after it. The audio packet at the start is missing because
    // the sending port is not in pass-through mode, so that packet was queued and not sent at
    // once.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0], zrtp("Confirm2"));
    EXPECT_EQ(sent[1], media) << "byte for byte";
    EXPECT_EQ(text_of(t.ssrc), std::string("\0\0\0\x01", 4)) << "the phone's SSRC";

    feed(r, zrtp("GoClear "), phone, now + 4);
    EXPECT_EQ(r.zrtp_confirmed, 0);

    // With SRTP keys of our own, Confirm2 does not switch the checks off.
    r.srtp_remote_key = str(std::string(30, 'k').c_str());
    feed(r, zrtp("Confirm2"), phone, now + 5);
    EXPECT_EQ(r.zrtp_confirmed, 0);
}

// DTLS records go to the handshake code only when address and port both equal those an ICE check
// has confirmed. A record from the right host but port 4000 instead of 4001 is dropped and
// counted.
TEST_F(rtp_input_test, dtls_only_from_the_ice_confirmed_address) {
    call_port& r = port_in_use("dtls@test");
    r.call_id = str("dtls@test");
    // Empties what opening the port may have posted, so that a body read later comes from the
    // record just fed. The text none stands for an empty queue.
    drain();
    // 0x16 is the DTLS handshake type and 0xfe 0xfd the version 1.2. The first byte is what tells
    // such a record from RTP and STUN on the same socket.
    std::string record = std::string("\x16\xfe\xfd", 3) + std::string(20, '\0');
    feed(r, record, address_of("127.0.0.1", 4000), now);
    EXPECT_EQ(body_of_next(), "none") << "no ICE check yet";
    r.ice_confirmed_address = address_of("127.0.0.1", 4001);
    feed(r, record, address_of("127.0.0.1", 4000), now);
    EXPECT_EQ(body_of_next(), "none") << "another port";
    EXPECT_EQ(r.dropped_datagrams, 2u);
    feed(r, record, address_of("127.0.0.1", 4001), now);
    std::string body = body_of_next();
    EXPECT_NE(body.find("DtlsInput"), std::string::npos) << body;
    EXPECT_NE(body.find("dtlsinput"), std::string::npos) << body;
}

// Ports are used again for later calls. State left from the call before would let the old peer
// send DTLS records or become the media source, so setup has to clear the address and the window.
TEST_F(rtp_input_test, a_new_call_forgets_the_confirmed_address_and_window) {
    call_port& r = port_in_use("forget@test");
    r.ice_confirmed_address = address_of("127.0.0.1", 4001);
    r.source_window_end = now + 5000 * ms;
    r.dropped_datagrams = 3;
    setup_call_port(r, str("forget@test"));
    EXPECT_TRUE(adr_port_is_empty(r.ice_confirmed_address));
    EXPECT_EQ(r.source_window_end, 0);
    EXPECT_EQ(r.dropped_datagrams, 0u);
    drain();
    // The record comes from the very address that was confirmed before the setup, so a refusal
    // shows that the confirmation is really gone.
    feed(r, std::string("\x16\xfe\xfd", 3) + std::string(20, '\0'), address_of("127.0.0.1", 4001),
         now);
    EXPECT_EQ(body_of_next(), "none");
}

TEST_F(rtp_input_test, events_learned_reported_once_and_relayed) {
    call_port& r = port_in_use("ev@test");
    call_port& t = port_in_use("ev-t@test");
    link(r, t);
    open_window(r);
    // The fixture maps 101 to telephone events. The map is rebuilt without it so that payload type
    // 96 is unknown and the port has to recognize events by their content.
    payload_map_clear(*r.payload_types.get());
    payload_map_set(*r.payload_types.get(), 0, codec_pcmu);
    adr_port a = address_of("127.0.0.1", 4000);

    // A 4-byte payload starting with 12 is no key; with 5 it teaches the type.
    feed(r, rtp_packet(96, 1, 0, 1, std::string("\x0c\x0a\x00\xa0", 4)), a, now);
    // All bits set means that no event type is known yet. Zero could not serve for this, as it is
    // the valid payload type of PCMU.
    EXPECT_EQ(r.telephone_event_pt, ~0u);
    drain();
    restart_log_capture();
    feed(r, rtp_packet(96, 2, 1600, 1, std::string("\x05\x0a\x00\xa0", 4)), a, now);
    EXPECT_EQ(r.telephone_event_pt, 96u);
    EXPECT_EQ(captured_log_lines(),
              (std::vector<std::string>{"Port " + std::to_string(r.number) +
                                        ": Received RFC4733 DTMF on codec 96"}));
    EXPECT_NE(body_of_next().find("DialogDTMF"), std::string::npos);
    jitter_buffer* b = find_jitter_buffer(t, r.number, 0);
    ASSERT_EQ(jitter_buffer_fill(*b), 1);
    EXPECT_EQ(b->codecs[b->read_index], codec_telephone_event);
    // The queued frame is not the payload: it holds the 4-byte timestamp, 1600 = 0x0640, followed
    // by the event code 5. The port that sends it builds its own event packets from these.
    EXPECT_EQ(text_of(b->frames[b->read_index]), std::string("\0\0\x06\x40\x05", 5));

    // Later packets of the same event report nothing; its end empties the buffer.
    feed(r, rtp_packet(96, 3, 1600, 1, std::string("\x05\x0a\x01\x40", 4)), a, now);
    EXPECT_EQ(body_of_next(), "none");
    // 0x8a is the end bit 0x80 with volume 10, and the duration is now 480.
    feed(r, rtp_packet(96, 4, 1600, 1, std::string("\x05\x8a\x01\xe0", 4)), a, now);
    EXPECT_EQ(jitter_buffer_fill(*b), 0);
    // A repeated sequence number is counted and does nothing more.
    feed(r, rtp_packet(96, 4, 3200, 1, std::string("\x07\x0a\x00\xa0", 4)), a, now);
    EXPECT_EQ(body_of_next(), "none");
    EXPECT_EQ(r.packets_received, 5u);
}

// A phone that sends its RFC 4733 events on an SSRC of their own: audio on
// A, an event on B, audio on A again. The pass-through port's stream runs
// on by one sequence number a packet and its timestamp never goes back;
// the event's packets share one timestamp past the audio before them, and
// the audio after the event has moved on by the time the event lasted.
TEST_F(rtp_input_test, relayed_stream_continues_across_an_event_ssrc) {
    far_end peer;
    call_port& r = relay_to(peer, "ssrc");
    adr_port phone = address_of("127.0.0.1", 4000);
    std::string audio(160, 'a');
    time_ns at = now;
    struct {
        uint32_t ssrc;
        unsigned seq;
        uint32_t timestamp;
        std::string payload;
    } sent[] = {
        {0xaaaa0001, 100, 50000, audio},
        {0xaaaa0001, 101, 50160, audio},
        {0xaaaa0001, 102, 50320, audio},
        // The event on B: its own numbering and a clock 2.47 s behind.
        {0xbbbb0002, 7900, 30720, std::string("\x05\x0a\x00\xa0", 4)},
        {0xbbbb0002, 7901, 30720, std::string("\x05\x0a\x01\x40", 4)},
        {0xbbbb0002, 7902, 30720, std::string("\x05\x8a\x01\xe0", 4)},
        {0xaaaa0001, 103, 50960, audio},
        {0xaaaa0001, 104, 51120, audio},
    };
    // A 4-byte payload marks an event and goes out as type 101, the rest as PCMU. Arrivals are 20
    // ms apart throughout, so the event lasts 60 ms on the wall clock as well.
    for (auto& p : sent) {
        feed(r, rtp_packet(p.payload.size() == 4 ? 101 : 0, p.seq, p.timestamp, p.ssrc, p.payload),
             phone, at);
        at += 20 * ms;
    }
    std::vector<std::string> out = peer.receive_all();
    // One packet out for each one in. The comparisons below index the output by the position of
    // the input, so a packet missing or added would shift them.
    ASSERT_EQ(out.size(), std::size(sent));
    for (size_t i = 1; i < out.size(); i++) {
        // The mask lets the step from 65535 to 0 pass as one. The next check takes the difference
        // as signed for the same reason, so a timestamp that wraps does not look like one going
        // back.
        EXPECT_EQ(rtp_seq(out[i]), (rtp_seq(out[i - 1]) + 1) & 0xffff) << i;
        EXPECT_GE(int32_t(rtp_timestamp(out[i]) - rtp_timestamp(out[i - 1])), 0) << i;
        EXPECT_EQ(out[i].substr(8, 4), out[0].substr(8, 4)) << "our own SSRC, " << i;
    }
    EXPECT_EQ(rtp_payload_type(out[3]), 101);
    EXPECT_EQ(rtp_timestamp(out[3]), rtp_timestamp(out[2]) + 160);
    EXPECT_EQ(rtp_timestamp(out[4]), rtp_timestamp(out[3]));
    EXPECT_EQ(rtp_timestamp(out[5]), rtp_timestamp(out[3]));
    // The event's final duration is 0x01e0 = 480 units. The input agrees: 50960 is 480 past 50480,
    // where the event began in terms of the audio clock.
    EXPECT_EQ(rtp_timestamp(out[6]), rtp_timestamp(out[3]) + 480);
    EXPECT_EQ(rtp_timestamp(out[7]), rtp_timestamp(out[6]) + 160);
}

// The same stream jumping under one SSRC (a phone restarting its numbering
// or its clock) is taken afresh too; a lost packet stays a gap.
TEST_F(rtp_input_test, relayed_stream_rebased_when_the_input_jumps) {
    far_end peer;
    call_port& r = relay_to(peer, "jump");
    adr_port phone = address_of("127.0.0.1", 4000);
    std::string audio(160, 'a');
    // The steps in the first row are not used, as there is no packet before it. From 11 to 13 the
    // stream moves by 2 and 320. From 13 to 9000 it moves by 1 and 160, as if the next packet had
    // simply followed, and the clock jumping ahead to 900000 or back to 100 gives the same.
    const struct {
        unsigned seq;
        uint32_t timestamp;
        unsigned seq_step;  // of our stream, from the packet before
        uint32_t timestamp_step;
    } cases[] = {
        {10, 8000, 0, 0},           {11, 8160, 1, 160},
        {13, 8480, 2, 320},         // one packet lost
        {9000, 8640, 1, 160},       // the numbering jumped
        {9001, 900000, 1, 160},     // the clock jumped ahead
        {9002, 900160, 1, 160},     {9003, 100, 1, 160},  // and back
    };
    time_ns at = now;
    for (auto& c : cases) {
        feed(r, rtp_packet(0, c.seq, c.timestamp, 0x1234, audio), phone, at);
        at += 20 * ms;
    }
    std::vector<std::string> out = peer.receive_all();
    ASSERT_EQ(out.size(), std::size(cases));
    for (size_t i = 1; i < out.size(); i++) {
        EXPECT_EQ(rtp_seq(out[i]), (rtp_seq(out[i - 1]) + cases[i].seq_step) & 0xffff) << i;
        EXPECT_EQ(rtp_timestamp(out[i]), rtp_timestamp(out[i - 1]) + cases[i].timestamp_step)
            << i;
    }
}

// 20 ms of PCMU: the sum of sines of the frequencies, the packet's part of
// a continuous signal.
std::string tone_payload(std::vector<double> hz, int packet) {
    // 160 samples are 20 ms at 8000 Hz.
    int16_t samples[160];
    for (int i = 0; i < 160; i++) {
        double x = 0;
        for (double f : hz)
            x += 3000 * std::sin(2 * M_PI * f * (packet * 160 + i) / 8000);
        samples[i] = int16_t(std::lround(x));
    }
    uint8_t codes[160];
    linear_to_ulaw(samples, 160, codes);
    return std::string(reinterpret_cast<char*>(codes), 160);
}

// Three independent parts, each with its own port, as the consumers of decoded audio keep state
// per port: key detection, busy detection, and the frames for listeners and a group.
TEST_F(rtp_input_test, decoded_audio_reaches_detectors_ring_and_group) {
    adr_port a = address_of("127.0.0.1", 4000);
    set_setting("dtmf_gain", "512");
    set_setting("tone_gain", "256");
    {
        // In-band keys: reported, and turned into events for a trunk port.
        call_port& r = port_in_use("inband@test");
        call_port& t = port_in_use("inband-t@test");
        link(r, t);
        t.trunk_dtmf = 1;
        r.use_inband_dtmf = 1;
        r.report_dtmf = 1;
        dtmf_detector_reset(r.inband_detector);
        drain();
        // 770 and 1336 Hz together are the DTMF key 5. Twelve packets make 240 ms of it, and
        // sequence numbers and timestamps advance in step so that the decoder treats them as one
        // stream.
        for (int i = 0; i < 12; i++)
            feed(
                r,
                rtp_packet(0, unsigned(10 + i), uint32_t(160 * i), 9, tone_payload({770, 1336}, i)),
                a, now);
        EXPECT_NE(body_of_next().find("DialogDTMF"), std::string::npos) << "key reported";
        jitter_buffer* b = find_jitter_buffer(t, r.number, 0);
        ASSERT_GT(jitter_buffer_fill(*b), 0);
        // The newest frame sits one slot behind the write index. Adding slots - 1 before the
        // modulo avoids a negative result when the write index is 0.
        int last = (b->write_index + jitter_buffer::slots - 1) % jitter_buffer::slots;
        EXPECT_EQ(b->codecs[last], codec_telephone_event) << "trunk port gets the key as event";
        // An event frame is a 4-byte timestamp and then the code, so the last byte is the key.
        EXPECT_EQ(text_of(b->frames[last]).back(), '\x05');
        EXPECT_EQ(r.inband_event, 5u);
    }
    {
        // Busy tone on an analog trunk: the media timer ends the call.
        call_port& r = port_in_use("busy@test");
        r.analog_trunk = 1;
        r.rtp_timeout = 60;
        reset_tone_detector(r.busy_detector, 50, 5);
        // At most 250 packets, 5 s of tone, and the loop ends as soon as the detector decides. If
        // it never does, the expectation below fails instead of the test running on.
        for (int i = 0; i < 250 && !r.busy_detector.busy; i++)
            feed(r, rtp_packet(0, unsigned(i), uint32_t(160 * i), 9, tone_payload({425}, i)), a,
                 now);
        EXPECT_TRUE(r.busy_detector.busy);
        // The timeout drops from 60 to 0 and the timer is armed, so the call ends by way of the
        // media timer and not inside the packet input.
        EXPECT_EQ(r.rtp_timeout, 0u);
        EXPECT_TRUE(timeout_is_armed(r.rtp_timer));
    }
    {
        // Listeners get the ring of 10-ms frames; the group gets the frames
        // unless the port is muted, and an event's end resets the member.
        call_port& r = port_in_use("group@test");
        call_port& l = port_in_use("group-l@test");
        r.listeners.insert(l.number);
        r.group_id = 4242;
        port_group& g = get_or_create_port_group(4242);
        port_group_add_member(g, r.number);
        // Frames waiting for this member. The ring size is added before the modulo because the
        // write index may have wrapped: with write at 1 and read at the last slot the result is 2,
        // not a negative number.
        auto waiting = [&] {
            const port_group_member& m = g.members.at(r.number);
            return (m.write_index - m.read_index + group_ring_slots) % group_ring_slots;
        };
        // 160 bytes are 20 ms and so two 10-ms frames, delivered both to the ring for listeners
        // and to the group member.
        feed(r, rtp_packet(0, 1, 0, 9, std::string(160, '\x10')), a, now);
        EXPECT_EQ(linear_ring_fill(r), 2);
        EXPECT_EQ(waiting(), 2);
        r.muted = 1;
        feed(r, rtp_packet(0, 2, 160, 9, std::string(160, '\x10')), a, now);
        EXPECT_EQ(waiting(), 2) << "muted";
        r.muted = 0;
        // Set directly, as learning the type is covered elsewhere. Without it the next packet's
        // type would have to be found by the port's other rules.
        r.telephone_event_pt = 101;
        feed(r, rtp_packet(101, 3, 320, 9, std::string("\x05\x8a\x01\x40", 4)), a, now);
        EXPECT_EQ(waiting(), 0) << "event end";
        // The fixture knows nothing of groups, so the test takes the member out and removes the
        // group itself. Otherwise number 4242 would still hold a port that is released afterwards.
        port_group_remove_member(g, r.number);
        remove_port_group(4242);
    }
}

// One queue slot always stands for 10 ms, which is 80 timestamp units at 8 kHz. Codecs whose
// frames last longer fill their first slot with the data and the following ones with empty frames,
// so that reading one slot per 10 ms keeps the right pace.
TEST_F(rtp_input_test, payloads_cut_into_ten_ms_frames) {
    // 200 bytes of PCMU give two full frames, and the last 40 bytes are left out. A GSM frame of
    // 33 bytes lasts 20 ms, hence one empty slot after it. The 65-byte block holds two frames
    // packed together, 40 ms, hence three. Type 77 is not in the map and queues nothing.
    const struct {
        const char* name;
        int payload_type;
        int length;
        std::vector<uint32_t> timestamps;
        std::vector<int> lengths;
    } cases[] = {
        {"PCMU 20 ms", 0, 160, {800, 880}, {80, 80}},
        {"PCMU with a short tail", 0, 200, {800, 880}, {80, 80}},
        {"G729 30 ms", 18, 30, {800, 880, 960}, {10, 10, 10}},
        {"GSM two frames", 3, 66, {800, 880, 960, 1040}, {33, 0, 33, 0}},
        {"GSM 65-byte block", 3, 65, {800, 880, 960, 1040}, {65, 0, 0, 0}},
        {"unknown payload type", 77, 160, {}, {}},
    };
    for (const auto& c : cases) {
        // The case name serves as call id, and the linked port adds a letter to it. New ports for
        // each case mean that queues and sequence numbers start empty.
        call_port& r = port_in_use(c.name);
        call_port& t = port_in_use((std::string(c.name) + " t").c_str());
        link(r, t);
        feed(r, rtp_packet(c.payload_type, 1, 800, 1, std::string(size_t(c.length), 'g')),
             address_of("127.0.0.1", 4000), now);
        jitter_buffer* b = find_jitter_buffer(t, r.number, 0);
        EXPECT_EQ(queued(*b), c.timestamps) << c.name;
        std::vector<int> lengths;
        for (int i = b->read_index; i != b->write_index; i = (i + 1) % jitter_buffer::slots)
            lengths.push_back(str_length(b->frames[i]));
        EXPECT_EQ(lengths, c.lengths) << c.name;
    }
}

// Traces one queue of four through its states. A packet that arrives is sorted in behind the head,
// and decoding happens when the queue is full, when the numbering jumps or when the SSRC changes.
TEST_F(rtp_input_test, in_order_decoder) {
    call_port& r = port_in_use("dec@test");
    std::string payload(80, '\xff');  // mu-law silence: 80 samples
    auto bytes = reinterpret_cast<const uint8_t*>(payload.data());
    int16_t out[4096];
    auto decode = [&](int seq, bool changed) {
        // PCMU has one sample per byte, so dividing by 80 turns the sample count into a number of
        // packets. The output has room for 4096 samples, and the largest flush here needs 320.
        return decode_in_order(r, seq, codec_pcmu, bytes, 80, changed, out, 4096) / 80;
    };
    EXPECT_EQ(decode(10, false), 1) << "first packet at once";
    EXPECT_EQ(decode(12, false), 0);
    EXPECT_EQ(decode(11, false), 0) << "after the head, never before it";
    EXPECT_EQ(decode(11, false), 0) << "repeat";
    EXPECT_EQ(decode(14, false), 0);
    // The queue is now 12, 11, 13, 14: 11 came after 12 and stays behind it, while 13 was placed
    // before 14.
    EXPECT_EQ(decode(13, false), 0) << "four queued";
    EXPECT_EQ(r.rtp_queue[2].sequence, 13) << "in order behind the head";
    // Releasing the head decodes 12 and makes room for 15, which leaves 11, 13, 14, 15.
    EXPECT_EQ(decode(15, false), 1) << "a full queue releases its head";
    EXPECT_EQ(r.rtp_queue[0].sequence, 11);
    EXPECT_EQ(r.rtp_queue[1].sequence, 13);
    EXPECT_EQ(decode(10, false), 0) << "decoded already";
    // The four waiting packets are decoded at once, and 500 itself stays in the queue. This is why
    // the next call returns 2: first 500 from the old stream, then 7, which as the first packet of
    // a new SSRC does not wait.
    EXPECT_EQ(decode(500, false), 4 + 0) << "a jump flushes the queue";
    EXPECT_EQ(decode(7, true), 1 + 1) << "new SSRC: old frames, then the first new one";
    EXPECT_EQ(r.rtp_queue_count, 0u);
}

// The 60 bytes are laid out as client key, server key, client salt, server salt, of 16, 16, 14 and
// 14 bytes. They start at 0, 16, 32 and 46. The server sends with the second key and salt and
// receives with the first, and the client the other way round.
TEST_F(rtp_input_test, dtls_keys_installed) {
    call_port& r = port_in_use("keys@test");
    // Each byte holds its own offset, so a key taken from the wrong place cannot equal the
    // expected one.
    std::string material;
    for (int i = 0; i < 60; i++)
        material += char(i);
    // Profile 1 has an 80-bit tag, 10 bytes, and profile 2 a 32-bit one, 4 bytes. The MKI text 5:4
    // means value 5 in a field of 4 bytes, and an empty text means none.
    const struct {
        const char* end;
        std::string profile;
        const char* mki;
        int local_from, local_salt, remote_from, remote_salt;
        const char* suite;
        int tag, tag_length, mki_value, mki_length;
    } cases[] = {
        {"server", std::string("\x00\x01", 2), "", 16, 46, 0, 32, "AES_CM_128_HMAC_SHA1_80", 2, 10,
         0, 0},
        {"client", std::string("\x00\x02", 2), "5:4", 0, 32, 16, 46, "AES_CM_128_HMAC_SHA1_32", 1,
         4, 5, 4},
    };
    for (const auto& c : cases) {
        // Lengths are given because the material begins with a zero byte, as do both profiles.
        apply_dtls_keys(r, str(material.data(), 60), str(c.profile.data(), 2), str(c.mki),
                        str(c.end));
        EXPECT_EQ(text_of(r.srtp_local_key), material.substr(size_t(c.local_from), 16) +
                                                 material.substr(size_t(c.local_salt), 14))
            << c.end;
        EXPECT_EQ(text_of(r.srtp_remote_key), material.substr(size_t(c.remote_from), 16) +
                                                  material.substr(size_t(c.remote_salt), 14))
            << c.end;
        EXPECT_EQ(text_of(r.srtp_suite), c.suite);
        EXPECT_EQ(r.srtp_tag, c.tag);
        EXPECT_EQ(r.srtp_in.tag_length, c.tag_length);
        EXPECT_EQ(r.srtp_out.tag_length, c.tag_length);
        EXPECT_EQ(int(r.srtp_in.mki_value), c.mki_value);
        EXPECT_EQ(r.srtp_in.mki_length, c.mki_length);
    }
    str before = r.srtp_local_key;
    apply_dtls_keys(r, str("short"), str("\x00\x01", 2), str(), str("server"));
    // Material of the wrong size must leave the client case's keys in place. A partly replaced key
    // would make the running stream unreadable.
    EXPECT_TRUE(str_equals(r.srtp_local_key, before)) << "too short: nothing installed";
}

// A connectivity check as a browser sends it: USERNAME "ours:theirs",
// PRIORITY, ICE-CONTROLLING, MESSAGE-INTEGRITY under our password and
// FINGERPRINT.
std::string ice_check(const char* user, const char* password, bool nominating = false) {
    stun_message m(0x0001, str("0123456789ab"), true);
    stun_set_attribute(m, 0x0006, str(user));
    stun_set_attribute(m, 0x0024, str("\x6e\x00\x01\xff", 4));
    // 0x0025 is USE-CANDIDATE, by which the controlling side tells that it has chosen this pair of
    // addresses.
    if (nominating) stun_set_attribute(m, 0x0025, str("use-candidate"));
    stun_set_integrity_key(m, str(password));
    stun_request_fingerprint(m);
    str e = stun_message_encode(m);
    // The encoded message is binary, so it is copied by length and not as a C string.
    return std::string(str_data(e), size_t(str_length(e)));
}

// The return value says whether the datagram was an ICE check and has been dealt with, not whether
// it passed. A check with a wrong password or user returns true as well, is dropped, and gets no
// answer.
TEST_F(rtp_input_test, ice_checks_answered_under_the_password) {
    far_end browser;
    call_port& r = port_in_use("ice@test");
    r.ice_local_ufrag = str("ours");
    r.ice_local_pwd = str("our-password-of-22-chars");
    // The case that passes comes last on purpose: the port is shared, and once an address is
    // confirmed the earlier cases could no longer show that they leave it empty.
    const struct {
        const char* name;
        const char* user;
        const char* password;
        bool answered;
    } cases[] = {
        {"wrong password", "ours:theirs", "not-the-password", false},
        {"other user fragment", "them:theirs", "our-password-of-22-chars", false},
        {"passes", "ours:theirs", "our-password-of-22-chars", true},
    };
    for (const auto& c : cases) {
        unsigned dropped = r.dropped_datagrams;
        std::string check = ice_check(c.user, c.password);
        EXPECT_TRUE(answer_ice_check(r, reinterpret_cast<const uint8_t*>(check.data()),
                                     int(check.size()), browser.address, now))
            << c.name;
        EXPECT_EQ(r.dropped_datagrams, dropped + (c.answered ? 0 : 1)) << c.name;
        EXPECT_EQ(!adr_port_is_empty(r.ice_confirmed_address), c.answered) << c.name;
    }
    std::string answer = browser.receive();
    ASSERT_FALSE(answer.empty());
    stun_message m(str(answer.data(), int(answer.size())), true);
    ASSERT_TRUE(m.well_formed);
    // 0x0101 is the success response. Together with the same transaction id it lets the browser
    // match the answer to its check.
    EXPECT_EQ(m.type, 0x0101);
    EXPECT_EQ(text_of(m.transaction_id), "0123456789ab");
    EXPECT_TRUE(stun_check_integrity(m, str("our-password-of-22-chars")));
    EXPECT_TRUE(stun_check_fingerprint(m));
    EXPECT_EQ(text_of(stun_get_attribute(m, 0x0006)), "ours:theirs");
    // 0x8029 is ICE-CONTROLLED. Its 8 bytes are the tie-breaker used when both sides claim the
    // same role.
    EXPECT_EQ(str_length(stun_get_attribute(m, 0x8029)), 8);
    str address;
    int port = 0;
    // The address in 0x0020 is masked with the magic cookie, and for IPv6 with the transaction id
    // as well, so the id must be passed to undo it.
    ASSERT_TRUE(
        stun_extract_xor_address(stun_get_attribute(m, 0x0020), m.transaction_id, address, port));
    EXPECT_TRUE(str_equals(address, browser.address.ip));
    EXPECT_EQ(port, browser.address.port);
    EXPECT_GT(r.source_window_end, 0) << "an ICE event opens the window";

    // A plain binding request (no USERNAME) is left to the STUN answer.
    std::string plain = stun_request();
    EXPECT_FALSE(answer_ice_check(r, reinterpret_cast<const uint8_t*>(plain.data()),
                                  int(plain.size()), browser.address, now));
}

// A browser leg: ICE-lite, so the first check that passes starts DTLS and
// moves the media from the description's placeholder to the check's source;
// nothing leaves in clear before the handshake's keys.
TEST_F(rtp_input_test, browser_check_starts_dtls_and_confirms_the_media_address) {
    // Both kinds of port run through the same steps, and the webrtc flag alone accounts for the
    // differences: whether the signalled address is used, whether DTLS starts, and whether RTP may
    // leave without keys.
    far_end browser;
    const struct {
        const char* name;
        bool webrtc;
        const char* posted;
    } cases[] = {{"browser leg", true, "dtlsstart"}, {"phone with ICE", false, ""}};
    for (const auto& c : cases) {
        call_port& r = port_in_use(c.name);
        r.call_id = str(c.name);
        r.webrtc = c.webrtc ? 1 : 0;
        r.ice_local_ufrag = str("ours");
        r.ice_local_pwd = str("our-password-of-22-chars");
        r.sdp_media_address = address_of("192.0.2.9", 9);
        drain();
        EXPECT_EQ(update_rtp_destination(r), !c.webrtc) << c.name;
        EXPECT_EQ(adr_port_is_empty(r.rtp_destination), c.webrtc)
            << c.name << ": a browser's placeholder is never a destination";
        std::string check = ice_check("ours:theirs", "our-password-of-22-chars");
        // Browsers repeat their checks to keep the pair alive. The second one must be answered too
        // but not post another dtlsstart, which would begin the handshake again.
        for (int repeat = 0; repeat < 2; repeat++) {
            EXPECT_TRUE(answer_ice_check(r, reinterpret_cast<const uint8_t*>(check.data()),
                                         int(check.size()), browser.address, now))
                << c.name;
            EXPECT_FALSE(browser.receive().empty()) << c.name << ": answered";
            std::string body = body_of_next();
            if (repeat == 0 && c.webrtc) {
                EXPECT_NE(body.find("<Message-Type>dtlsstart</Message-Type>"), std::string::npos)
                    << body;
                EXPECT_NE(body.find(c.name), std::string::npos) << body;
            } else {
                EXPECT_EQ(body, "none") << c.name << ", check " << repeat;
            }
            EXPECT_TRUE(adr_port_equals(r.rtp_destination, browser.address)) << c.name;
        }
        // Another pair that passes moves the media only once it is nominated.
        far_end other;
        // The order matters: the same pair is first checked without a nomination, which is
        // answered but moves nothing, and then with one, which moves the media from the first
        // socket to this one.
        for (bool nominating : {false, true}) {
            std::string pair = ice_check("ours:theirs", "our-password-of-22-chars", nominating);
            answer_ice_check(r, reinterpret_cast<const uint8_t*>(pair.data()), int(pair.size()),
                             other.address, now);
            EXPECT_FALSE(other.receive().empty()) << c.name << ": answered";
            EXPECT_TRUE(adr_port_equals(r.rtp_destination,
                                        nominating ? other.address : browser.address))
                << c.name << (nominating ? ", nominated" : "");
            EXPECT_EQ(body_of_next(), "none") << c.name;
        }
        // A wrong password neither confirms another address nor starts again.
        far_end stranger;
        std::string forged = ice_check("ours:theirs", "not-the-password");
        answer_ice_check(r, reinterpret_cast<const uint8_t*>(forged.data()), int(forged.size()),
                         stranger.address, now);
        EXPECT_TRUE(adr_port_equals(r.rtp_destination, other.address)) << c.name;
        EXPECT_EQ(body_of_next(), "none") << c.name;

        std::string payload(160, '\xff');
        send_rtp_packet(r, reinterpret_cast<const uint8_t*>(payload.data()), int(payload.size()),
                        0);
        // For the browser leg silence is expected, so the wait is cut to 100 ms. The phone's
        // packet goes to the nominated address and normally arrives at once over loopback.
        EXPECT_EQ(other.receive(100).empty(), c.webrtc)
            << c.name << ": a browser leg without keys gets no RTP";
    }
}

// RFC 5761: RTCP types 192 to 223 in the second byte share the RTP port.
TEST_F(rtp_input_srtp_test, browser_rtcp_multiplexed_on_the_rtp_port) {
    // The second byte decides: 0xc8 is 200 and counts as RTCP, while 0xe0 is 224, payload type 96
    // with the marker bit. Version 2 and at least 8 bytes, the size of an RTCP header with its
    // SSRC, are required as well.
    const struct {
        const char* bytes;
        int length;
        bool rtcp;
    } cases[] = {
        {"\x80\x00", 8, false},       // PCMU
        {"\x80\xe0", 8, false},       // payload type 96 with the marker
        {"\x80\xc8", 8, true},        // sender report
        {"\x81\xc9", 8, true},        // receiver report
        {"\x80\xdf", 8, true},        // 223, the last
        {"\x80\xc8", 7, false},       // too short
        {"\x40\xc8", 8, false},       // version 1
    };
    for (const auto& c : cases) {
        // Bytes after the first two are zero, and the array is always 8 long. The 7-byte case
        // passes a smaller length over the same memory.
        uint8_t packet[8] = {};
        memcpy(packet, c.bytes, 2);
        EXPECT_EQ(is_multiplexed_rtcp(packet, c.length), c.rtcp)
            << bytes_text(std::string(c.bytes, 2)) << " " << c.length;
    }

    far_end browser, stranger;
    call_port& r = port_in_use("mux@test");
    r.webrtc = 1;
    r.remote_ssrc = str("\x0a\x0b\x0c\x0d", 4);
    // Receiver report of the browser's SSRC with one report block: 32 bytes.
    std::string report = std::string("\x81\xc9\x00\x07\x0a\x0b\x0c\x0d", 8) +
                         std::string(24, 'x');
    std::vector<uint8_t> b(report.begin(), report.end());
    multiplexed_rtcp_input(r, b.data(), int(b.size()), browser.address, now);
    EXPECT_EQ(r.dropped_datagrams, 1u) << "no ICE check yet";
    r.ice_confirmed_address = browser.address;
    multiplexed_rtcp_input(r, b.data(), int(b.size()), stranger.address, now);
    EXPECT_EQ(r.dropped_datagrams, 2u) << "another source";
    multiplexed_rtcp_input(r, b.data(), int(b.size()), browser.address, now);
    EXPECT_TRUE(adr_port_equals(r.rtcp_source, browser.address));

    // Our RTCP goes the same way, and never in clear.
    update_rtp_destination(r);
    std::vector<uint8_t> out(report.begin(), report.end());
    // The packet is protected in its own buffer. The extra room takes the 4-byte index and the
    // 10-byte tag that follow the 32 bytes of the report.
    out.resize(64);
    send_rtcp_packet(r, out.data(), int(report.size()));
    EXPECT_TRUE(browser.receive(100).empty()) << "no keys, no RTCP";
    // The key text alone changes nothing in the sending context. apply_local_srtp_key carries it
    // over, and from then on RTCP can leave.
    r.srtp_local_key = str((srtp_master_key + srtp_master_salt).c_str());
    apply_local_srtp_key(r);
    send_rtcp_packet(r, out.data(), int(report.size()));
    std::string sent = browser.receive();
    ASSERT_EQ(sent.size(), report.size() + 4 + 10) << "SRTCP index and an 80-bit tag";
    // The first bit of the index word behind the report tells the receiver that the body is
    // encrypted.
    EXPECT_EQ((unsigned char)sent[report.size()] & 0x80, 0x80) << "the E flag";
    // The first 8 bytes, header and SSRC, stay readable in SRTCP, so the comparison starts after
    // them.
    EXPECT_NE(sent.substr(8, report.size() - 8), report.substr(8)) << "encrypted";
    srtp_context reader;
    // Plays the browser's side: a separate context with the same key and salt and the port's own
    // SSRC has to accept the tag.
    srtp_set_keys(reader, str(srtp_master_key.c_str()), str(srtp_master_salt.c_str()), r.ssrc);
    EXPECT_TRUE(srtp_check_rtcp_tag(reader, reinterpret_cast<const uint8_t*>(sent.data()),
                                    int(sent.size())));
}

TEST_F(rtp_input_test, rtp_thread_reads_the_port_sockets) {
    far_end phone;
    call_port& r = port_in_use("thread@test");
    send_into(r, phone);
    r.ipv6_media = 1;
    // A machine may have no IPv6 loopback, so a failure to open is noted and the matching
    // expectation is left out.
    bool ipv6 = open_udp(r.rtp_socket6, 0, parse_ip_adr(str("::1")), false);
    ASSERT_TRUE(open_udp(r.rtcp_socket, 0, parse_ip_adr(str("127.0.0.1")), false));
    r.remote_ssrc = str("\x55\x66\x77\x88", 4);
    std::vector<pollfd> entries;
    collect_media_descriptors(entries);
    // The entry of a socket (other descriptors, such as music receivers, may
    // be listed too).
    auto entry_of = [&](const UDP& socket) -> pollfd* {
        // The pointer refers into the vector, so entries must not grow or be collected again while
        // the pointers found here are in use.
        for (pollfd& e : entries)
            if (e.fd == udp_socket(socket)) return &e;
        return nullptr;
    };
    pollfd* rtp = entry_of(r.rtp_socket);
    pollfd* rtcp = entry_of(r.rtcp_socket);
    ASSERT_TRUE(rtp && rtcp);
    if (ipv6) {
        EXPECT_TRUE(entry_of(r.rtp_socket6));
    }

    adr_port own = get_udp_local(r.rtp_socket);
    // The socket supplies the port number. The address is set to loopback explicitly, so that the
    // phone sends to where the socket can be reached.
    own.ip = parse_ip_adr(str("127.0.0.1"));
    phone.send_to(own, stun_request());
    ASSERT_EQ(poll(rtp, 1, 1000), 1);
    // Gets the entry after poll has filled in its result, just as the thread's loop would pass it
    // on.
    media_descriptor_ready(*rtp, now);
    std::string answer = phone.receive();
    // 32 bytes is the IPv4 form of the answer. The port stands at offset 26, after 20 bytes of
    // header, 4 of attribute head and 2 for the family.
    ASSERT_EQ(answer.size(), 32u) << "answered through the RTP input";
    EXPECT_EQ(answer.substr(26, 2),
              std::string(1, char(phone.address.port >> 8)) + char(phone.address.port & 0xff));

    // A receiver report from the far end reaches the RTCP input, which
    // latches its sender.
    std::string report("\x80\xc9\x00\x01\x55\x66\x77\x88", 8);
    adr_port own_rtcp = get_udp_local(r.rtcp_socket);
    own_rtcp.ip = parse_ip_adr(str("127.0.0.1"));
    phone.send_to(own_rtcp, report);
    ASSERT_EQ(poll(rtcp, 1, 1000), 1);
    // One millisecond later than the STUN request, so that last_rtp_time shows that RTCP moved it
    // as well.
    media_descriptor_ready(*rtcp, now + ms);
    EXPECT_TRUE(adr_port_equals(r.rtcp_source, phone.address));
    EXPECT_EQ(r.last_rtp_time, now + ms);
    // The fixture closes the two RTP sockets but not this one, which the test opened itself.
    close_udp(r.rtcp_socket);
}

// A passed-through stream (video here, an image stream alike) is read by
// the RTP thread: the first sender becomes the stream's destination and
// each datagram goes unchanged to the same stream of the port it sends
// to, counted on both ports; a port without that stream gets nothing.
TEST_F(rtp_input_test, passed_through_streams_are_relayed_unchanged) {
    far_end camera, screen;
    call_port& a = port_in_use("video-a@test");
    call_port& b = port_in_use("video-b@test");
    call_port& c = port_in_use("video-c@test");
    a.send_to.insert(b.number);
    a.send_to.insert(c.number);
    ip_adr loopback = parse_ip_adr(str("127.0.0.1"));
    // Slot 2 is the video stream. Sender and receiver use the same slot on their ports, and that
    // is how the datagram finds its way. The third port has no socket there.
    ASSERT_TRUE(open_udp(a.extra_media[2].socket, 0, loopback, false));
    ASSERT_TRUE(open_udp(b.extra_media[2].socket, 0, loopback, false));
    set_video_destination(b.extra_media[2], screen.address, false);
    std::vector<pollfd> entries;
    collect_media_descriptors(entries);
    pollfd* video = nullptr;
    for (pollfd& e : entries)
        if (e.fd == udp_socket(a.extra_media[2].socket)) video = &e;
    ASSERT_TRUE(video);

    adr_port own = get_udp_local(a.extra_media[2].socket);
    own.ip = loopback;
    // The literal holds a zero byte, so its length is given: 4 bytes of header and 11 of text.
    std::string frame("\x80\x60\x00\x01video frame", 15);
    unsigned sent_before = b.packets_sent;
    camera.send_to(own, frame);
    ASSERT_EQ(poll(video, 1, 1000), 1);
    media_descriptor_ready(*video, now);
    EXPECT_EQ(screen.receive(), frame);
    // No address was signalled for the stream. The first datagram sets it, so that video coming
    // the other way has somewhere to go.
    EXPECT_TRUE(adr_port_equals(a.extra_media[2].address, camera.address));
    EXPECT_EQ(a.last_other_media_time, now);
    EXPECT_EQ(b.last_other_media_time, now);
    EXPECT_EQ(b.packets_sent, sent_before + 1);
    EXPECT_EQ(c.packets_sent, 0u);
    close_udp(a.extra_media[2].socket);
    close_udp(b.extra_media[2].socket);
}

// Every SIP message of a port reaches its capture, capture active or not,
// with the peer on the right side; a free port, a number that is no port
// and a browser leg's pseudo-connection keep nothing.
TEST_F(rtp_input_test, sip_messages_of_a_port_reach_its_capture) {
    // The table code reaches the capture through this hook, so without it the calls below would
    // have nowhere to deliver the messages.
    call_port_hooks.capture_sip = capture_port_packet;
    call_port& p = port_in_use("sip-capture@test");
    adr_port phone = address_of("127.0.0.1", 5062);
    transport_code udp;
    transport_set(udp, 1);
    // The last argument says that the message was received. The phone is then the source, and in
    // the next call, for a message sent, the destination.
    capture_port_sip(p.number, str("INVITE sip:a@b SIP/2.0\r\n\r\n"), str(), udp, phone, true);
    capture_port_sip(p.number, str("SIP/2.0 200 OK\r\n\r\n"), str(), udp, phone, false);
    ASSERT_EQ(p.capture.packets.size(), 2u);
    // The entries are kept in the order of arrival, so the first is the request and the second the
    // reply.
    const capture_entry& in = p.capture.packets.begin()->second;
    const capture_entry& out = std::next(p.capture.packets.begin())->second;
    EXPECT_TRUE(adr_port_equals(in.source, phone));
    EXPECT_TRUE(adr_port_equals(out.destination, phone));
    // Our own address must be the same in both directions, or the capture would show two separate
    // conversations.
    EXPECT_TRUE(adr_port_equals(in.destination, out.source));
    EXPECT_NE(in.destination.port, 0);

    capture_port_sip(p.number, str("BYE sip:a@b SIP/2.0\r\n\r\n"), wrtc_connection(), udp, phone,
                     true);
    capture_port_sip(-1, str("BYE sip:a@b SIP/2.0\r\n\r\n"), str(), udp, phone, true);
    // Still the two entries from before: neither the message on the browser connection nor the one
    // for port -1 was added, and the invalid number did no harm.
    EXPECT_EQ(p.capture.packets.size(), 2u);
}

}  // namespace media_rtp_input
}  // namespace
