// What a call port sends: jitter-buffer order and bounds, the direct path,
// silence left out, RFC 4733 events, comfort noise on hold, the clock, and
// pass-through re-stamping with its fall-backs.
#include "media/rtp_send.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "sip/callport/port_shared.h"
#include "tests/link/posted_bodies.h"
#include "tests/media/rtp_fixture.h"

namespace {
namespace media_rtp_send {

class rtp_send : public rtp_engine_test {};

std::vector<uint32_t> queued_timestamps(const jitter_buffer& b) {
    std::vector<uint32_t> out;
    for (int i = b.read_index; i != b.write_index; i = (i + 1) % jitter_buffer::slots)
        out.push_back(b.timestamps[i]);
    return out;
}

void insert(call_port& port, int source, uint32_t timestamp, const std::string& frame = "x") {
    jitter_buffer_insert(port, source, 0, codec_pcmu, timestamp,
                         reinterpret_cast<const uint8_t*>(frame.data()), int(frame.size()));
}

TEST_F(rtp_send, jitter_buffer_keeps_timestamp_order) {
    const struct {
        const char* name;
        std::vector<uint32_t> offered;
        std::vector<uint32_t> queued;
    } cases[] = {
        {"in order", {80, 160, 240}, {80, 160, 240}},
        {"late frame goes back", {80, 240, 160}, {80, 160, 240}},
        {"equal goes before", {80, 160, 160}, {80, 160, 160}},
        {"across the wrap", {0xffffff60u, 0xffffffb0u, 0x10u, 0xffffff00u},
         {0xffffff00u, 0xffffff60u, 0xffffffb0u, 0x10u}},
        {"sixteenth dropped",
         {0, 80, 160, 240, 320, 400, 480, 560, 640, 720, 800, 880, 960, 1040, 1120, 1200},
         {0, 80, 160, 240, 320, 400, 480, 560, 640, 720, 800, 880, 960, 1040, 1120}},
    };
    call_port& a = port_in_use("jb-a@test");
    call_port& t = port_in_use("jb-t@test");
    for (const auto& c : cases) {
        release_jitter_buffer(t, a.number, 0);
        jitter_buffer* b = claim_jitter_buffer(t, a.number, 0);
        ASSERT_NE(b, nullptr);
        // Start mid-ring so the order survives the wrap of the slots too.
        b->read_index = b->write_index = 13;
        for (uint32_t ts : c.offered) insert(t, a.number, ts);
        EXPECT_EQ(queued_timestamps(*b), c.queued) << c.name;
    }
    // A frame for a source without a buffer is dropped. Port numbers run on
    // over the life of the process: the source is a number neither port has.
    int stranger = std::max(a.number, t.number) + 1;
    insert(t, stranger, 0);
    EXPECT_EQ(find_jitter_buffer(t, stranger, 0), nullptr);
}

TEST_F(rtp_send, frames_move_with_their_timestamps_and_keep_their_blocks) {
    call_port& a = port_in_use("move-a@test");
    call_port& t = port_in_use("move-t@test");
    jitter_buffer* b = claim_jitter_buffer(t, a.number, 0);
    insert(t, a.number, 160, "second");
    insert(t, a.number, 80, "first");
    EXPECT_EQ(text_of(b->frames[b->read_index]), "first");
    EXPECT_EQ(text_of(b->frames[(b->read_index + 1) % 16]), "second");

    // Refilling the slots reuses their blocks: no allocation per frame.
    std::vector<const void*> blocks;
    for (int round = 0; round < 3; round++) {
        clear_jitter_indexes(*b);
        for (int i = 0; i < 15; i++) insert(t, a.number, uint32_t(i * 80), std::string(80, 'a'));
        if (round == 0) {
            for (const str& f : b->frames) blocks.push_back(f.buffer);
            continue;
        }
        for (int i = 0; i < 16; i++) EXPECT_EQ(b->frames[i].buffer, blocks[size_t(i)]) << i;
    }
}

TEST_F(rtp_send, append_steps_by_80) {
    call_port& a = port_in_use("app-a@test");
    call_port& t = port_in_use("app-t@test");
    jitter_buffer* b = claim_jitter_buffer(t, a.number, 1);
    std::string frame(160, '\0');
    insert(t, 42, 0);  // no such source: nothing
    jitter_buffer_insert(t, a.number, 1, 0, 1000, reinterpret_cast<const uint8_t*>(frame.data()),
                         160);
    for (int i = 0; i < 20; i++)
        jitter_buffer_append(t, a.number, 1, 0, reinterpret_cast<const uint8_t*>(frame.data()),
                             160);
    std::vector<uint32_t> expected;
    for (int i = 0; i < 15; i++) expected.push_back(uint32_t(1000 + 80 * i));
    EXPECT_EQ(queued_timestamps(*b), expected);
}

TEST_F(rtp_send, direct_path_sends_frames_unchanged_with_marker_first) {
    far_end peer;
    call_port& a = port_in_use("direct-a@test");
    call_port& t = port_in_use("direct-t@test");
    send_into(t, peer);
    link(a, t);
    t.send_codec = codec_pcmu;
    std::string f1(80, 'a'), f2(80, 'b'), f3(80, 'c'), f4(80, 'd');
    insert(t, a.number, 0, f1);
    insert(t, a.number, 80, f2);
    insert(t, a.number, 160, f3);
    insert(t, a.number, 240, f4);
    send_rtp_batch(t);
    send_rtp_batch(t);
    std::string p1 = peer.receive(), p2 = peer.receive();
    ASSERT_EQ(p1.size(), 172u);
    EXPECT_EQ(p1.substr(12), f1 + f2);
    EXPECT_EQ(p2.substr(12), f3 + f4);
    EXPECT_TRUE(rtp_marker(p1));
    EXPECT_FALSE(rtp_marker(p2));
    EXPECT_EQ(rtp_payload_type(p1), 0);
    EXPECT_EQ(rtp_seq(p1), 0x4000u);
    EXPECT_EQ(rtp_seq(p2), 0x4001u);
    EXPECT_EQ(rtp_timestamp(p1), 8000u);
    EXPECT_EQ(rtp_timestamp(p2), 8160u);
    EXPECT_EQ(p1.substr(8, 4), std::string("\x11\x22\x33\x44"));
    EXPECT_EQ(t.packets_sent, 2u);
    EXPECT_EQ(t.octets_sent, 320u);
    EXPECT_EQ(t.send_payload_size, 160u);
}

TEST_F(rtp_send, transcodes_what_is_not_in_the_send_codec) {
    far_end peer;
    call_port& a = port_in_use("trans-a@test");
    call_port& t = port_in_use("trans-t@test");
    send_into(t, peer);
    link(a, t);
    t.send_codec = codec_pcma;
    // mu-law 0xff is zero; A-law zero is 0xd5.
    insert(t, a.number, 0, std::string(80, '\xff'));
    insert(t, a.number, 80, std::string(80, '\xff'));
    send_rtp_batch(t);
    std::string p = peer.receive();
    ASSERT_EQ(p.size(), 172u);
    EXPECT_EQ(rtp_payload_type(p), 8);
    EXPECT_EQ(p.substr(12), std::string(160, '\xd5'));
}

TEST_F(rtp_send, silence_of_a_single_source_sends_every_fifty_first_packet) {
    far_end peer;
    call_port& a = port_in_use("silent-a@test");
    call_port& t = port_in_use("silent-t@test");
    send_into(t, peer);
    link(a, t);
    t.send_codec = codec_pcmu;
    insert(t, a.number, 0, std::string(80, 'a'));
    insert(t, a.number, 80, std::string(80, 'a'));
    send_rtp_batch(t);  // one real packet first
    for (int i = 0; i < 50; i++) send_rtp_batch(t);
    EXPECT_EQ(peer.receive_all().size(), 1u) << "50 silent packet times send nothing";
    send_rtp_batch(t);
    std::vector<std::string> sent = peer.receive_all();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].substr(12), std::string(160, '\xff')) << "encoded silence";
    EXPECT_EQ(rtp_seq(sent[0]), 0x4001u) << "no gap in sequence numbers";
    EXPECT_EQ(rtp_timestamp(sent[0]), 8160u) << "no gap in timestamps";
    EXPECT_EQ(t.packets_lost, 102u);
}

TEST_F(rtp_send, relayed_event_repeats_then_ends_with_three_copies) {
    far_end peer;
    call_port& a = port_in_use("ev-a@test");
    call_port& t = port_in_use("ev-t@test");
    send_into(t, peer);
    link(a, t);
    t.send_codec = codec_pcmu;
    insert(t, a.number, 0, std::string(80, 'a'));
    insert(t, a.number, 80, std::string(80, 'a'));
    send_rtp_batch(t);  // audio first
    put_event_frame(t, a.number, 0, 5000, str("\0\0\x13\x88", 4), 5);
    send_rtp_batch(t);
    send_rtp_batch(t);
    // The event ended: its buffer emptied.
    clear_jitter_indexes(*find_jitter_buffer(t, a.number, 0));
    send_rtp_batch(t);
    insert(t, a.number, 400, std::string(80, 'a'));
    insert(t, a.number, 480, std::string(80, 'a'));
    send_rtp_batch(t);
    std::vector<std::string> sent = peer.receive_all();
    ASSERT_EQ(sent.size(), 7u);
    const struct {
        int pt;
        bool marker;
        unsigned seq;
        uint32_t timestamp;
        std::string payload;
    } expected[] = {
        {0, true, 0x4000, 8000, std::string(160, 'a')},
        {101, true, 0x4001, 8160, std::string("\x05\x0a\x00\xa0", 4)},
        {101, false, 0x4002, 8160, std::string("\x05\x0a\x01\x40", 4)},
        {101, false, 0x4003, 8160, std::string("\x05\x8a\x01\xe0", 4)},
        {101, false, 0x4003, 8160, std::string("\x05\x8a\x01\xe0", 4)},
        {101, false, 0x4003, 8160, std::string("\x05\x8a\x01\xe0", 4)},
        {0, true, 0x4004, 8640, std::string(160, 'a')},
    };
    for (size_t i = 0; i < sent.size(); i++) {
        EXPECT_EQ(rtp_payload_type(sent[i]), expected[i].pt) << i;
        EXPECT_EQ(rtp_marker(sent[i]), expected[i].marker) << i;
        EXPECT_EQ(rtp_seq(sent[i]), expected[i].seq) << i;
        EXPECT_EQ(rtp_timestamp(sent[i]), expected[i].timestamp) << i;
        EXPECT_EQ(bytes_text(sent[i].substr(12)), bytes_text(expected[i].payload)) << i;
    }
    EXPECT_EQ(t.packets_sent, 7u);
}

TEST_F(rtp_send, held_port_sends_comfort_noise_every_hundred_batches) {
    far_end peer;
    call_port& t = port_in_use("hold@test");
    send_into(t, peer);
    t.send_codec = codec_pcmu;
    t.held_by_peer = 1;
    t.encoder_ready = 1;
    for (int i = 0; i < 200; i++) send_rtp_batch(t);
    std::vector<std::string> sent = peer.receive_all();
    ASSERT_EQ(sent.size(), 2u);
    for (const std::string& p : sent) {
        EXPECT_EQ(p.size(), 13u);
        EXPECT_EQ(rtp_payload_type(p), 13);
        EXPECT_TRUE(rtp_marker(p));
        EXPECT_EQ((unsigned char)p[12], 0x28);
    }
    EXPECT_EQ(rtp_timestamp(sent[0]), 8000u + 100 * 80);
    EXPECT_EQ(t.send_timestamp, 8000u + 200 * 80 + 2 * 160);
    EXPECT_EQ(t.encoder_ready, 0) << "the next audio packet carries the marker";
}

TEST_F(rtp_send, clock_sends_by_packet_time_and_stops_without_ports) {
    far_end peer;
    call_port& t = port_in_use("clock@test");
    send_into(t, peer);
    t.send_codec = codec_pcmu;
    t.state_code = 486;
    start_sending(t);
    EXPECT_EQ(t.send_active, 0) << "a failed dialog does not send";
    EXPECT_EQ(rtp_clock_next_due(), 0);

    t.state_code = 200;
    start_sending(t);
    EXPECT_EQ(t.send_active, 1);
    EXPECT_EQ(t.rtcp_bye_owed, 1);
    EXPECT_EQ(text_of(t.cname), "PBX");
    EXPECT_NE(rtp_clock_next_due(), 0);
    // Without a source the direct path does not apply: silence goes out
    // every packet time (20 ms: every second tick).
    peer.receive_all();
    int sent_before = int(t.packets_sent);
    for (int i = 0; i < 6; i++) next_rtp_batch();
    EXPECT_EQ(int(t.packets_sent) - sent_before, 3);
    t.send_active = 0;
    next_rtp_batch();
    EXPECT_EQ(rtp_clock_next_due(), 0) << "no clocked port: the clock stops";
}

TEST_F(rtp_send, ended_prompt_reported_once_when_asked) {
    far_end peer;
    call_port& t = port_in_use("eof@test");
    send_into(t, peer);
    t.send_codec = codec_pcmu;
    t.play_file = str("prompt.wav");
    t.play_eof_pending = 1;
    t.play_alert = 1;
    drain();
    send_rtp_batch(t);
    EXPECT_EQ(t.play_eof_pending, 0);
    std::string body = body_of_next();
    EXPECT_NE(body.find("DialogEOF"), std::string::npos) << body;
    EXPECT_NE(body.find("prompt.wav"), std::string::npos) << body;
    send_rtp_batch(t);
    EXPECT_EQ(body_of_next().find("DialogEOF"), std::string::npos) << "once";
    t.play_eof_pending = 1;
    t.play_alert = 0;
    send_rtp_batch(t);
    EXPECT_EQ(t.play_eof_pending, 0);
    EXPECT_EQ(body_of_next().find("DialogEOF"), std::string::npos) << "not asked for";
}

TEST_F(rtp_send, start_sending_keeps_one_packet_of_a_full_buffer) {
    call_port& a = port_in_use("keep-a@test");
    call_port& t = port_in_use("keep-t@test");
    link(a, t);
    for (int i = 0; i < 10; i++) insert(t, a.number, uint32_t(i * 80));
    start_sending(t);
    EXPECT_EQ(queued_timestamps(*find_jitter_buffer(t, a.number, 0)),
              (std::vector<uint32_t>{640, 720}));
}

TEST_F(rtp_send, pass_through_mode_follows_the_rule) {
    call_port& a = port_in_use("ptm-a@test");
    call_port& t = port_in_use("ptm-t@test");
    link(a, t);
    t.send_to.insert(a.number);
    determine_pt_mode(t);
    EXPECT_EQ(t.pass_through, 1);
    restart_log_capture();
    t.play_file = str("prompt.wav");
    determine_pt_mode(t);
    EXPECT_EQ(t.pass_through, 0);
    EXPECT_EQ(captured_log_lines(),
              (std::vector<std::string>{"Port " + std::to_string(t.number) +
                                        ": Media-aware pass-through mode"}));
    t.play_file = str();
    set_setting("allow_pass_through", "false");
    determine_pt_mode(t);
    EXPECT_EQ(t.pass_through, 0) << "switched off: the mode never changes";
}

TEST_F(rtp_send, pass_through_restamps_and_continues_without_jumps) {
    far_end peer;
    call_port& r = port_in_use("pt-r@test");
    call_port& t = port_in_use("pt-t@test");
    send_into(t, peer);
    link(r, t);
    t.pass_through = 1;
    t.send_codec = codec_pcmu;
    std::string payload(160, 'p');
    auto bytes = reinterpret_cast<const uint8_t*>(payload.data());
    EXPECT_TRUE(relay_to_pass_through(t, r, codec_pcmu, bytes, 160, true, 90000, 70000, 1));
    EXPECT_TRUE(relay_to_pass_through(t, r, codec_pcmu, bytes, 160, false, 90160, 70001, 2));
    // A lost packet of the source stays a gap of the same size.
    EXPECT_TRUE(relay_to_pass_through(t, r, codec_pcmu, bytes, 160, false, 90480, 70003, 3));
    std::vector<std::string> sent = peer.receive_all();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(rtp_seq(sent[0]), 0x4000u);
    EXPECT_EQ(rtp_seq(sent[1]), 0x4001u);
    EXPECT_EQ(rtp_seq(sent[2]), 0x4003u);
    EXPECT_EQ(rtp_timestamp(sent[0]), 8000u);
    EXPECT_EQ(rtp_timestamp(sent[1]), 8160u);
    EXPECT_EQ(rtp_timestamp(sent[2]), 8480u);
    EXPECT_TRUE(rtp_marker(sent[0]));
    EXPECT_FALSE(rtp_marker(sent[1]));
    EXPECT_EQ(sent[0].substr(8, 4), std::string("\x11\x22\x33\x44")) << "our own SSRC";
    EXPECT_EQ(t.last_sent_time, 3);

    // A packet of our own clears the offsets: relaying resumes without a jump.
    t.encoder_ready = 1;
    uint8_t noise = 0x28;
    send_rtp_packet(t, &noise, 1, 13);
    EXPECT_TRUE(relay_to_pass_through(t, r, codec_pcmu, bytes, 160, false, 1000, 5, 4));
    sent = peer.receive_all();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(rtp_seq(sent[1]), rtp_seq(sent[0]) + 1);
    EXPECT_EQ(rtp_timestamp(sent[1]), rtp_timestamp(sent[0]) + 160);
}

TEST_F(rtp_send, pass_through_falls_back_for_packet_time_and_codec) {
    call_port& r = port_in_use("fb-r@test");
    call_port& t = port_in_use("fb-t@test");
    link(r, t);
    std::string payload(160, 'p');
    auto bytes = reinterpret_cast<const uint8_t*>(payload.data());
    const struct {
        const char* name;
        int ptime;
        int send_codec;
        bool locked;
        int codec;
        const char* log;
        char mode_after;
    } cases[] = {
        {"packet time", 30, codec_pcmu, false, codec_pcmu,
         ": Different packet size (30 and 20), falling back to transcoding", 0},
        {"locked codec", 20, codec_pcma, true, codec_pcmu,
         ": Different Codecs (local PCMU/8000, remote PCMA/8000), falling back to transcoding", 0},
        {"unknown codec", 20, codec_pcma, false, -1,
         ": Different Codecs (local Unknown, remote PCMA/8000), falling back to transcoding", 0},
        {"no send codec yet", 20, -1, true, -1, nullptr, 1},
    };
    for (const auto& c : cases) {
        t.pass_through = 1;
        t.ptime = c.ptime;
        t.send_codec = c.send_codec;
        t.codec_locked = c.locked;
        t.send_active = 0;
        restart_log_capture();
        EXPECT_FALSE(relay_to_pass_through(t, r, c.codec, bytes, 160, false, 0, 1, 1)) << c.name;
        EXPECT_EQ(t.pass_through, c.mode_after) << c.name;
        std::vector<std::string> lines = captured_log_lines();
        if (c.log) {
            ASSERT_FALSE(lines.empty()) << c.name;
            EXPECT_EQ(lines[0], "Port " + std::to_string(t.number) + c.log) << c.name;
            EXPECT_EQ(t.send_active, 1) << c.name;
        } else {
            EXPECT_TRUE(lines.empty()) << c.name;
        }
    }
}

}  // namespace media_rtp_send
}  // namespace
