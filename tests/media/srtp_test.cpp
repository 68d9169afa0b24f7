// SRTP and SRTCP of a call port: RFC 3711 key derivation, round trips with
// both tag lengths and an MKI, the rollover counter across the sequence
// wrap, replays and wrong tags refused, SRTCP index and E flag.
#include "media/srtp.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "support/hex.h"

namespace {
namespace media_srtp {

typedef std::vector<uint8_t> bytes;

const int rollover_steps[] = {0, 1, -1, 2, 3, 255};

str master_key() {
    return hex_bytes("e1f97a0d3e018be0d64fa32c06de4139");
}
str master_salt() {
    return hex_bytes("0ec675ad498afeebb6960b3aabe6");
}

struct srtp_pair {
    srtp_context out, in;
    explicit srtp_pair(int tag_length, uint32_t ssrc = 0xdecafbad) {
        uint8_t s[4] = {uint8_t(ssrc >> 24), uint8_t(ssrc >> 16), uint8_t(ssrc >> 8),
                        uint8_t(ssrc)};
        srtp_set_keys(out, master_key(), master_salt(), str(s, 4));
        srtp_set_keys(in, master_key(), master_salt(), str_bytes(0, 0, 0, 0));
        out.tag_length = in.tag_length = tag_length;
    }
};

bytes payload_of(int length, int seed) {
    bytes p(static_cast<size_t>(length));
    for (int i = 0; i < length; i++)
        p[size_t(i)] = uint8_t(seed + 3 * i);
    return p;
}

// Header, encrypted payload, MKI (when given) and tag, as the sender builds
// them for the packet index.
bytes protect(srtp_context& c, uint32_t index, const bytes& payload, const bytes& mki = {},
              srtp_keystream_function crypt = aes_ctr_crypt_bytes) {
    bytes p(12 + payload.size() + mki.size() + 20);
    p[0] = 0x80;
    p[1] = 0;
    p[2] = uint8_t(index >> 8);
    p[3] = uint8_t(index);
    memcpy(&p[8], str_data(c.ssrc), 4);
    srtp_protect_rtp(&p[12], c, payload.data(), int(payload.size()), index, crypt);
    int n = 12 + int(payload.size());
    int tag = srtp_rtp_tag(&p[size_t(n) + mki.size()], c, p.data(), n);
    if (!mki.empty()) memcpy(&p[size_t(n)], mki.data(), mki.size());
    p.resize(size_t(n) + mki.size() + size_t(tag));
    return p;
}

// The receiving side's steps: the tag tried with each rollover step, then
// the payload decrypted. False when no step matched.
bool unprotect(srtp_context& c, const bytes& packet, bytes& payload) {
    int tag = c.tag_length;
    int n = int(packet.size()) - tag;
    if (n < 12) return false;
    bool matched = false;
    for (int step : rollover_steps) {
        if (srtp_check_rtp_tag(c, &packet[size_t(n)], packet.data(), n, step)) {
            matched = true;
            break;
        }
    }
    if (!matched) return false;
    uint16_t seq = uint16_t(packet[2] << 8 | packet[3]);
    uint32_t ssrc = uint32_t(packet[8]) << 24 | uint32_t(packet[9]) << 16 |
                    uint32_t(packet[10]) << 8 | packet[11];
    payload.assign(packet.begin() + 12, packet.begin() + n - c.mki_length);
    srtp_set_rtp_index(c, seq);
    srtp_unprotect_rtp(payload.data(), c, payload.data(), int(payload.size()), seq, ssrc);
    return true;
}

TEST(srtp, keys_derived_as_rfc3711_b3) {
    srtp_context c;
    srtp_set_keys(c, master_key(), master_salt(), str_bytes(0, 0, 0, 0));
    EXPECT_EQ(hex_of(c.rtp.cipher.session_key), "c61e7a93744f39ee10734afe3ff7a087");
    EXPECT_EQ(hex_of(str_left(c.rtp.cipher.session_salt, 14)), "30cbbc08863d8c85d49db34a9ae1");
    EXPECT_EQ(hex_of(c.rtp.cipher.session_auth_key), "cebe321f6ff7716b6fd4ab49af256a156d38baa4");
    EXPECT_EQ(c.roc, 0u);
}

// RFC 3711 B.2: with the session key and salt of B.2 as the key set, SSRC 0
// and index 0 the payload is XORed with the published keystream.
TEST(srtp, payload_keystream_of_rfc3711_b2) {
    srtp_context c;
    aes_ctr_set_key(c.rtp.cipher, hex_bytes("2b7e151628aed2a6abf7158809cf4f3c"),
                    hex_bytes("f0f1f2f3f4f5f6f7f8f9fafbfcfd"));
    bytes zero(48, 0);
    srtp_unprotect_rtp(zero.data(), c, zero.data(), 48, 0, 0);
    EXPECT_EQ(hex_of(str(zero.data(), 48)),
              "e03ead0935c95e80e166b16dd92b4eb4d23513162b02d0f72a43a2fe4a5f97ab"
              "41e95b3bb0a2e8dd477901e4fca894c0");
}

TEST(srtp, round_trips) {
    struct {
        const char* name;
        int tag_length;
        int mki_length;
        uint32_t first_index;
        int packets;
    } cases[] = {
        {"80-bit tag", 10, 0, 0x4000, 3},
        {"32-bit tag", 4, 0, 0x4000, 3},
        {"MKI of 4 bytes", 10, 4, 0x4000, 3},
        {"MKI with 32-bit tag", 4, 2, 0x9000, 3},
        {"across the sequence wrap", 10, 0, 0xfffe, 4},
        {"second wrap", 4, 0, 0x1fffd, 5},
    };
    for (auto& t : cases) {
        srtp_pair p(t.tag_length);
        p.in.mki_length = t.mki_length;
        bytes mki(size_t(t.mki_length), 0x5a);
        for (int i = 0; i < t.packets; i++) {
            uint32_t index = t.first_index + uint32_t(i);
            bytes plain = payload_of(160, i);
            bytes packet = protect(p.out, index, plain, mki);
            EXPECT_EQ(packet.size(), 12 + 160 + mki.size() + size_t(t.tag_length)) << t.name;
            EXPECT_NE(memcmp(&packet[12], plain.data(), 160), 0) << t.name;
            bytes got;
            ASSERT_TRUE(unprotect(p.in, packet, got)) << t.name << " " << index;
            EXPECT_EQ(got, plain) << t.name << " " << index;
            EXPECT_EQ(p.in.roc, index >> 16) << t.name;
        }
    }
}

// A packet from before the wrap that arrives after it is found with step
// -1; the stream then continues after the wrap.
TEST(srtp, late_packet_across_the_wrap) {
    srtp_pair p(10);
    bytes a = protect(p.out, 0xffff, payload_of(20, 1));
    bytes b = protect(p.out, 0x10000, payload_of(20, 2));
    bytes c = protect(p.out, 0x10001, payload_of(20, 3));
    bytes got;
    p.in.roc = 0;
    ASSERT_TRUE(unprotect(p.in, b, got));
    EXPECT_EQ(p.in.roc, 1u);
    ASSERT_TRUE(unprotect(p.in, a, got));
    EXPECT_EQ(got, payload_of(20, 1));
    EXPECT_EQ(p.in.roc, 0u);
    ASSERT_TRUE(unprotect(p.in, c, got));
    EXPECT_EQ(got, payload_of(20, 3));
    EXPECT_EQ(p.in.roc, 1u);
}

// A sender that restarts with a new SSRC at rollover counter 0 is found by
// the last step and has a replay window of its own.
TEST(srtp, restart_with_new_ssrc_and_counter_zero) {
    srtp_pair first(10, 0x11111111);
    srtp_pair second(10, 0x22222222);
    bytes got;
    for (uint32_t i = 0x30000; i < 0x30003; i++)
        ASSERT_TRUE(unprotect(first.in, protect(first.out, i, payload_of(30, 1)), got));
    EXPECT_EQ(first.in.roc, 3u);
    bytes restarted = protect(second.out, 5, payload_of(30, 9));
    ASSERT_TRUE(unprotect(first.in, restarted, got));
    EXPECT_EQ(got, payload_of(30, 9));
    EXPECT_EQ(first.in.roc, 0u);
}

TEST(srtp, replays_refused) {
    srtp_pair p(10);
    std::vector<bytes> sent;
    for (uint32_t i = 0; i < 70; i++)
        sent.push_back(protect(p.out, 0x8000 + i, payload_of(20, int(i))));
    bytes got;
    // Out of order within the window is fine, once.
    ASSERT_TRUE(unprotect(p.in, sent[5], got));
    ASSERT_TRUE(unprotect(p.in, sent[3], got));
    EXPECT_FALSE(unprotect(p.in, sent[5], got));
    EXPECT_FALSE(unprotect(p.in, sent[3], got));
    ASSERT_TRUE(unprotect(p.in, sent[4], got));
    // 69 becomes the highest: 5 lies 64 below it and is too old even if new;
    // 6 is the oldest that still fits and was not seen.
    ASSERT_TRUE(unprotect(p.in, sent[69], got));
    EXPECT_FALSE(unprotect(p.in, sent[2], got));
    EXPECT_FALSE(unprotect(p.in, sent[5], got));
    EXPECT_TRUE(unprotect(p.in, sent[6], got));
    EXPECT_FALSE(unprotect(p.in, sent[6], got));
    EXPECT_FALSE(unprotect(p.in, sent[69], got));
    // New keys forget the window.
    srtp_set_keys(p.in, master_key(), master_salt(), str_bytes(0, 0, 0, 0));
    EXPECT_TRUE(unprotect(p.in, sent[69], got));
}

// Two senders with the same index do not shut each other out.
TEST(srtp, replay_window_per_sender) {
    srtp_pair a(10, 0xaaaa0001), b(10, 0xbbbb0002);
    b.in = a.in;
    bytes got;
    EXPECT_TRUE(unprotect(a.in, protect(a.out, 100, payload_of(20, 1)), got));
    EXPECT_TRUE(unprotect(a.in, protect(b.out, 100, payload_of(20, 1)), got));
    EXPECT_FALSE(unprotect(a.in, protect(b.out, 100, payload_of(20, 1)), got));
}

TEST(srtp, wrong_tags_refused) {
    srtp_pair p(4);
    bytes good = protect(p.out, 0x4100, payload_of(40, 7));
    struct {
        const char* name;
        size_t at;
    } flips[] = {
        {"header", 1}, {"sequence", 3}, {"ssrc", 9}, {"payload", 30}, {"tag", good.size() - 1}};
    for (auto& f : flips) {
        bytes bad = good;
        bad[f.at] ^= 0x01;
        bytes got;
        EXPECT_FALSE(unprotect(p.in, bad, got)) << f.name;
    }
    // Another key.
    srtp_context other;
    srtp_set_keys(other, hex_bytes("00000000000000000000000000000001"), master_salt(),
                  str_bytes(0, 0, 0, 0));
    other.tag_length = 4;
    bytes got;
    EXPECT_FALSE(unprotect(other, good, got));
    // A suite without tag is refused, whatever arrives.
    p.in.tag_length = 0;
    EXPECT_FALSE(
        srtp_check_rtp_tag(p.in, good.data() + good.size(), good.data(), int(good.size()), 0));
    // Never keyed.
    srtp_context blank;
    EXPECT_FALSE(srtp_check_rtp_tag(blank, good.data() + good.size() - 4, good.data(),
                                    int(good.size()) - 4, 0));
    p.in.tag_length = 4;
    EXPECT_TRUE(unprotect(p.in, good, got));
}

TEST(srtp, table_path_gives_the_same_packets) {
    srtp_pair fast(10), tables(10);
    for (uint32_t i = 0xfffe; i < 0x10002; i++) {
        bytes plain = payload_of(160 + int(i & 3), int(i));
        EXPECT_EQ(protect(fast.out, i, plain),
                  protect(tables.out, i, plain, {}, aes_ctr_crypt_bytes_portable));
    }
}

// Builds an SRTCP packet from a 28-byte compound packet.
bytes protect_rtcp(srtp_context& c, uint32_t index, const bytes& plain) {
    bytes p(plain.size() + 4 + 20);
    memcpy(p.data(), plain.data(), plain.size());
    int n = srtp_protect_rtcp(p.data(), c, p.data(), int(plain.size()), index);
    n = srtp_append_rtcp_tag(c, p.data(), n);
    p.resize(size_t(n));
    return p;
}

bytes sender_report() {
    bytes r = payload_of(28, 40);
    r[0] = 0x80;
    r[1] = 200;
    r[2] = 0;
    r[3] = 6;
    r[4] = 0xde;
    r[5] = 0xca;
    r[6] = 0xfb;
    r[7] = 0xad;
    return r;
}

TEST(srtp, srtcp_index_flag_and_tag) {
    for (int tag_length : {10, 4}) {
        srtp_pair p(tag_length);
        bytes plain = sender_report();
        bytes packet = protect_rtcp(p.out, 0x1234, plain);
        // Tag of 10 bytes for either suite; E flag and index before it.
        ASSERT_EQ(packet.size(), 28u + 4 + 10) << tag_length;
        EXPECT_EQ(srtcp_tag_length(p.out), 10);
        EXPECT_EQ(hex_of(str(&packet[28], 4)), "80001234");
        EXPECT_EQ(memcmp(packet.data(), plain.data(), 8), 0);
        EXPECT_NE(memcmp(&packet[8], &plain[8], 20), 0);
        ASSERT_TRUE(srtp_check_rtcp_tag(p.in, packet.data(), int(packet.size())));
        bytes got(packet.begin(), packet.begin() + 28);
        srtp_unprotect_rtcp(got.data(), p.in, got.data(), 28, 0x1234, 0xdecafbad);
        EXPECT_EQ(got, plain);
        // The same index again is a replay.
        EXPECT_FALSE(srtp_check_rtcp_tag(p.in, packet.data(), int(packet.size())));
        // A changed byte or the E flag cleared breaks the tag.
        for (size_t at : {size_t(1), size_t(20), size_t(28), packet.size() - 1}) {
            bytes bad = protect_rtcp(p.out, 0x2000 + uint32_t(at), plain);
            bad[at] ^= 0x80;
            EXPECT_FALSE(srtp_check_rtcp_tag(p.in, bad.data(), int(bad.size()))) << at;
        }
    }
}

// A packet with the E flag clear is authenticated and used unencrypted; an
// MKI the peer announced sits between index and tag.
TEST(srtp, srtcp_clear_packets_and_mki) {
    srtp_pair p(10);
    p.in.mki_length = 4;
    bytes plain = sender_report();
    bytes packet = plain;
    for (int b : {0x00, 0x00, 0x00, 0x07})
        packet.push_back(uint8_t(b));
    size_t authenticated = packet.size();
    for (int b : {0x01, 0x02, 0x03, 0x04})
        packet.push_back(uint8_t(b));
    packet.resize(authenticated + 4 + 10);
    uint8_t mac[20];
    bytes signed_part(packet.begin(), packet.begin() + long(authenticated));
    signed_part.resize(authenticated + 10);
    srtp_append_rtcp_tag(p.out, signed_part.data(), int(authenticated));
    memcpy(mac, &signed_part[authenticated], 10);
    memcpy(&packet[authenticated + 4], mac, 10);
    EXPECT_TRUE(srtp_check_rtcp_tag(p.in, packet.data(), int(packet.size())));
    EXPECT_EQ(memcmp(packet.data(), plain.data(), 28), 0);
    // Too short for header, index, MKI and tag.
    EXPECT_FALSE(srtp_check_rtcp_tag(p.in, packet.data(), 8 + 4 + 4 + 9));
}

}  // namespace media_srtp
}  // namespace
