// What a call port mixes into and around the packets it sends: SRTP and the
// clear capture of every packet, the RTCP timer, playback through a play
// list, music on hold, in-band keys, recording and listeners, multicast.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "base/pool.h"
#include "base/text_utils.h"

#include "media/gsm_codec.h"
#include "media/inband_dtmf.h"
#include "media/multicast.h"
#include "media/packet_capture.h"
#include "media/port_links.h"
#include "media/recorder.h"
#include "media/rtp_send.h"
#include "media/srtp.h"
#include "tests/link/posted_bodies.h"
#include "tests/media/audio_support.h"
#include "tests/media/media_hooks.h"
#include "tests/media/rtp_fixture.h"
#include "tests/support/free_ports.h"
#include "support/log_capture.h"

namespace {
namespace media_rtp_send_media {

// Drives real call ports, one send_rtp_batch at a time, and checks the datagrams that reach a
// far-end socket against payloads worked out in the test. One batch makes a 20 ms packet of two
// 80-sample frames, so a test queues its input, sends, and then reads the peer. File work runs
// through the media queue: opening or closing a player, music source or recorder must be followed
// by process_media_queue before its result is used. The fixture releases what the ports hold after
// each test, and the helpers build constant-valued audio so that a mix can be predicted as a plain
// sum.
const char master_key_bytes[] = "0123456789abcdef";
const char master_salt_bytes[] = "0123456789abcd";

class rtp_send_media : public rtp_engine_test {
  protected:
    void SetUp() override {
        // The base set-up has to come first, since the hooks and the queue work on the engine it
        // prepares.
        rtp_engine_test::SetUp();
        fill_media_hooks();
        process_media_queue();
        drain();
    }
    void TearDown() override {
        // The ports are emptied before the queue is run, so file work left by the closes is done
        // while the temporary folder, a member of the fixture, still exists. The base teardown
        // comes last because this loop still looks the ports up.
        for (int n : used) {
            call_port& port = get_call_port(n);
            clear(port.rtcp_timer);
            capture_reset(port.capture);
            port.recorders.clear();
            port.moh.close();
            port.player.close();
        }
        process_media_queue();
        drain();
        rtp_engine_test::TearDown();
    }

    // Port a relays into port t, which sends PCMU to the peer.
    std::pair<call_port&, call_port&> linked_pair(const char* name, far_end& peer) {
        // Returns references, so the names a test binds with auto [a, t] are the engine's own
        // ports and not copies. The name goes into both call ids, which keeps the pairs of one
        // test's cases apart.
        call_port& a = port_in_use((std::string(name) + "@a").c_str());
        call_port& t = port_in_use((std::string(name) + "@t").c_str());
        send_into(t, peer);
        link(a, t);
        t.send_codec = codec_pcmu;
        return {a, t};
    }

  public:
    // A WAV file of 16-bit samples all of one value.
    std::string constant_wav(const char* name, int16_t value, int samples) {
        // Public because the set-up lambdas in the case tables reach it through an rtp_send_media
        // reference, which protected access would not allow from a derived test. At 80 samples per
        // 10 ms, 8000 samples last one second. A second call with the same name writes to the same
        // path.
        std::string path = folder.file(name);
        write_bytes_to(path, wav_of(1, pcm_bytes(std::vector<int16_t>(size_t(samples), value))));
        return path;
    }

    temp_folder folder;
};

// The explicit length leaves out the array's terminating zero. The sender and unprotect both take
// their key from here, so the two sides cannot drift apart.
str master_key() {
    return str(master_key_bytes, 16);
}
str master_salt() {
    return str(master_salt_bytes, 14);
}

// 10 ms of one sample value in mu-law.
std::string ulaw_frame(int16_t value) {
    // Starts from a freshly reset encoder, so the result depends on the value alone: 80 samples
    // give 80 bytes, one per sample. Two such frames joined are the 160-byte payload of a packet.
    codec_state state;
    reset_encoder(state, codec_pcmu);
    int16_t samples[80];
    for (int16_t& s : samples) s = value;
    uint8_t out[80];
    int n = encode_from_linear(state, codec_pcmu, samples, 80, out, 80);
    return std::string(reinterpret_cast<char*>(out), size_t(n));
}

// The clear packet of a protected one: its tag checked under the keys, its
// payload decrypted; empty when the tag does not match.
std::string unprotect(const std::string& wire) {
    // A new context for each packet makes the check independent of the packets before it. The
    // rollover counter is passed as 0, so this works only for a stream whose 16-bit sequence
    // number has not wrapped.
    srtp_context c;
    srtp_set_keys(c, master_key(), master_salt(), str_bytes(0, 0, 0, 0));
    int n = int(wire.size()) - c.tag_length;
    // What remains without the tag must hold at least the 12-byte RTP header, because the SSRC is
    // read from bytes 8 to 11 below. A shorter packet gives the same empty result as a wrong tag.
    if (n < 12) return std::string();
    std::string p = wire.substr(0, size_t(n));
    auto* bytes = reinterpret_cast<uint8_t*>(p.data());
    auto* tag = reinterpret_cast<const uint8_t*>(wire.data()) + n;
    // The tag covers the encrypted bytes, so it is checked before the payload is decrypted in
    // place.
    if (!srtp_check_rtp_tag(c, tag, bytes, n, 0)) return std::string();
    uint32_t ssrc = uint32_t(bytes[8]) << 24 | uint32_t(bytes[9]) << 16 |
                    uint32_t(bytes[10]) << 8 | bytes[11];
    // Only the bytes after the header are decrypted; the header travels in clear and supplies the
    // sequence number and SSRC needed here.
    srtp_unprotect_rtp(bytes + 12, c, bytes + 12, n - 12, uint16_t(rtp_seq(p)), ssrc);
    return p;
}

// The 16-bit samples of a WAV file's data chunk.
std::vector<int16_t> wav_samples(const std::string& path) {
    std::string bytes = read_bytes_of(path);
    // Finds the first occurrence of the text and does not walk the chunks. Eight bytes are then
    // skipped, four of name and four of size, and reading goes on to the end of the file whatever
    // the size says.
    size_t at = bytes.find("data");
    std::vector<int16_t> out;
    if (at == std::string::npos) return out;
    // Samples are little-endian, and the bytes are made unsigned first so that a low byte of 0x80
    // or more does not sign-extend over the high one. An odd last byte is dropped.
    for (size_t i = at + 8; i + 1 < bytes.size(); i += 2)
        out.push_back(int16_t(uint8_t(bytes[i]) | uint8_t(bytes[i + 1]) << 8));
    return out;
}

// Two mu-law frames of the source queued in the port.
void queue_two_frames(call_port& port, const call_port& source, const std::string& frame) {
    // Timestamps 0 and 80 are neighbouring 10 ms frames at 8 kHz, so together they fill exactly
    // one packet.
    for (uint32_t timestamp : {0u, 80u})
        jitter_buffer_insert(port, source.number, 0, codec_pcmu, timestamp,
                             reinterpret_cast<const uint8_t*>(frame.data()), int(frame.size()));
}

// The DialogEOF reports posted since the last look.
int eof_reports() {
    int reports = 0;
    // Reads until nothing is left and throws the other bodies away, so a second call counts only
    // what was posted in between.
    for (std::string b = body_of_next(); b != "none"; b = body_of_next())
        if (b.find("DialogEOF") != std::string::npos) reports++;
    return reports;
}

std::string frame_of_value(int16_t value) {
    // 80 samples of two bytes each, 160 bytes in all, the size of one 10 ms linear frame.
    std::string s;
    for (int i = 0; i < 80; i++) put16(s, uint16_t(value));
    return s;
}

TEST_F(rtp_send_media, keyed_port_sends_protected_packets_and_captures_them_clear) {
    const struct {
        const char* name;
        bool keyed;  // the send context took the key
        bool capture;
    } cases[] = {
        {"keyed", true, false},
        {"keyed with capture", true, true},
        {"key not applied, nothing leaves in clear", false, false},
    };
    for (const auto& c : cases) {
        far_end peer;
        auto [a, t] = linked_pair(c.name, peer);
        // Set in each case, also where the send context has no key: the port then knows it must
        // encrypt but cannot, and is expected to send nothing.
        t.srtp_local_key = str("inline-key");
        if (c.keyed) srtp_set_keys(t.srtp_out, master_key(), master_salt(), t.ssrc);
        t.local_rtp_address = address_of("127.0.0.1", 4000);
        if (c.capture) capture_set_file(t.capture, str(folder.file("call.pcap").c_str()));
        // The bytes are used as mu-law codes directly. With one source in the codec being sent
        // they come out unchanged, so the expected payload is the same letter 160 times.
        queue_two_frames(t, a, std::string(80, 'a'));
        send_rtp_batch(t);  // audio
        // The length is given because the event data begins with zero bytes, which would end a C
        // string at once.
        put_event_frame(t, a.number, 0, 5000, str("\0\0\x13\x88", 4), 5);
        send_rtp_batch(t);  // event
        // Emptying the source's buffer is how the key ends: the next batch finds no more event
        // frames and sends the closing packets.
        clear_jitter_indexes(*find_jitter_buffer(t, a.number, 0));
        send_rtp_batch(t);  // three end packets
        std::vector<std::string> sent = peer.receive_all();
        // Telephone-event payloads are key, flags with volume, and a 16-bit duration in samples.
        // 0x0a is volume 10 and 0x8a adds the end bit; 0x00a0 is 160 samples or 20 ms, and 0x0140
        // is 320 or 40 ms. The end packet is sent three times with one duration, so a lost
        // datagram does not leave the key down.
        const std::string expected[] = {
            std::string(160, 'a'),
            std::string("\x05\x0a\x00\xa0", 4),
            std::string("\x05\x8a\x01\x40", 4),
            std::string("\x05\x8a\x01\x40", 4),
            std::string("\x05\x8a\x01\x40", 4),
        };
        if (!c.keyed) {
            EXPECT_TRUE(sent.empty()) << c.name;
        } else {
            ASSERT_EQ(sent.size(), 5u) << c.name;
            for (size_t i = 0; i < sent.size(); i++) {
                // Header of 12, payload, tag of 10: the audio packet is 12 + 160 + 10 = 182 bytes
                // and an event packet 26.
                EXPECT_EQ(sent[i].size(), 12 + expected[i].size() + 10) << c.name << i;
                // Without this a port that added a valid tag but left the payload readable could
                // go unnoticed until the decrypted bytes came out wrong.
                EXPECT_NE(sent[i].substr(12, expected[i].size()), expected[i]) << c.name << i;
                std::string clear_packet = unprotect(sent[i]);
                ASSERT_FALSE(clear_packet.empty()) << c.name << i;
                EXPECT_EQ(bytes_text(clear_packet.substr(12)), bytes_text(expected[i]))
                    << c.name << i;
            }
        }
        if (c.capture) {
            // One record per datagram, in clear, from our address to the far end.
            ASSERT_EQ(t.capture.packets.size(), 5u) << c.name;
            // Captured packets are walked alongside the received ones, so their order must match
            // the order of sending. A case with capture must also be keyed, because sent[i] is
            // read and unprotected here.
            size_t i = 0;
            for (auto& [stamp, entry] : t.capture.packets) {
                std::string data(str_data(entry.data), size_t(str_length(entry.data)));
                EXPECT_EQ(data, unprotect(sent[i])) << c.name << i;
                EXPECT_TRUE(adr_port_equals(entry.source, t.local_rtp_address)) << c.name;
                EXPECT_TRUE(adr_port_equals(entry.destination, peer.address)) << c.name;
                i++;
            }
        }
    }
}

TEST_F(rtp_send_media, start_sending_arms_the_rtcp_timer_100_ms_ahead) {
    call_port& t = port_in_use("rtcp-timer@test");
    // The clock is read on both sides of the call, so the due time is held between two bounds and
    // a slow machine does not fail the test.
    time_ns before = time_ns_now();
    start_sending(t);
    ASSERT_TRUE(timeout_is_armed(t.rtcp_timer));
    time_ns due = t.rtcp_timer.due;
    EXPECT_GE(due, before + time_ns_from_ms(100));
    EXPECT_LE(due, time_ns_now() + time_ns_from_ms(100));
}

TEST_F(rtp_send_media, play_list_moves_on_and_reports_its_end) {
    // "space1" is 100 ms (ten frames) of silence; the first frame of an
    // answered call's playback only starts the media.
    const struct {
        const char* name;
        bool loop;
        bool alert;
        int eof_reports;
        bool open_after;
    } cases[] = {
        {"once with alert", false, true, 1, false},
        {"looping", true, true, 1, true},
        {"once without alert", false, false, 0, false},
    };
    for (const auto& c : cases) {
        far_end peer;
        call_port& t = port_in_use((std::string(c.name) + "@play").c_str());
        send_into(t, peer);
        t.send_codec = codec_pcmu;
        t.state_code = 100;
        t.play_file = str("space1 space1");
        t.play_loop = c.loop;
        t.play_alert = c.alert;
        // The first name is opened and taken off the list by hand, which leaves one space1 for the
        // port to move on to by itself.
        t.play_list = split_to_list(t.play_file, ' ');
        t.player.open(t.play_list.front(), false);
        t.play_list.pop_front();
        // Ten batches ask for 20 frames: one starts the media, ten play the first file and nine
        // the second. One frame of the second file is left, so the end must not have been reported
        // yet.
        for (int i = 0; i < 10; i++) send_rtp_batch(t);
        EXPECT_EQ(text_of(t.player.name), "space") << c.name;
        EXPECT_TRUE(t.play_list.empty()) << c.name << ": the second file plays";
        EXPECT_EQ(eof_reports(), 0) << c.name;
        // The eleventh batch plays the last frame and then finds the end of the list in its second
        // frame.
        send_rtp_batch(t);
        EXPECT_EQ(eof_reports(), c.eof_reports) << c.name;
        EXPECT_EQ(!str_is_empty(t.player.name), c.open_after) << c.name;
        // A looping list keeps its full text after the round ends; a list played once is cleared.
        EXPECT_EQ(text_of(t.play_file), c.loop ? "space1 space1" : "") << c.name;
        // One packet per batch, including the one in which the first frame only started the media
        // and the one in which the list ended.
        EXPECT_EQ(peer.receive_all().size(), 11u) << c.name;
    }
}

// A prompt file that is missing: said once however often the list loops,
// the treatment hears the end of the list, and the caller a tone instead
// of silence until the next play list.
TEST_F(rtp_send_media, missing_prompt_logged_once_and_a_tone_plays) {
    // Log level, entry limit and the active flag are global, so they are put back at the end of
    // the test.
    logging_active = true;
    set_log_level(LOG_MEDIA, str("5"));
    set_log_max_entries(-1);
    restart_log_capture();
    far_end peer;
    call_port& t = port_in_use("missing@play");
    send_into(t, peer);
    t.send_codec = codec_pcmu;
    t.media_started = 1;
    t.play_loop = 1;
    t.play_alert = 1;
    // A name is said once in the life of the process, so each run of the
    // test (when it is repeated) plays a name of its own.
    static int runs = 0;
    std::string name = "/nonexistent/korvane/busy-" + std::to_string(++runs) + ".wav";
    // The same missing name appears twice and the list loops, which gives the port many chances to
    // repeat the log line and the end report; one of each is expected.
    set_play_file(t, str((name + " " + name).c_str()), false);
    process_media_queue();
    for (int i = 0; i < 20; i++) {
        send_rtp_batch(t);
        // The queue is run after each batch because the attempt to open a file is made there, not
        // in the sending call.
        process_media_queue();
    }
    int said = 0;
    for (const std::string& line : captured_log_lines())
        if (line == "Media: Play file " + name + " is missing or cannot be read; a tone is played")
            said++;
    EXPECT_EQ(said, 1);
    EXPECT_EQ(eof_reports(), 1) << "the treatment goes on";
    EXPECT_TRUE(str_is_empty(t.player.name));
    std::vector<std::string> sent = peer.receive_all();
    ASSERT_GE(sent.size(), 2u);
    // Compared with two encoded frames of zeros, the payload a silent packet would have.
    EXPECT_NE(bytes_text(sent.back().substr(12)), bytes_text(ulaw_frame(0) + ulaw_frame(0)))
        << "a tone, not silence";
    // The next play list ends the tone.
    set_play_file(t, str("space1"), false);
    EXPECT_EQ(t.play_tone, 0);
    restart_log_capture();
    set_log_max_entries(0);
    set_log_level(LOG_MEDIA, str("0"));
    logging_active = false;
}

TEST_F(rtp_send_media, play_file_music_and_keys_are_heard) {
    const struct {
        const char* name;
        // Runs before the media queue is processed, so it may open files without waiting for them.
        std::function<void(rtp_send_media&, call_port&, call_port&)> set_up;
        int16_t value;  // of every sample sent, 0 for a key's tone
        char key;       // the key detected in what was sent, 0 none
    } cases[] = {
        {"play file",
         [](rtp_send_media& f, call_port& t, call_port&) {
             t.player.open(str(f.constant_wav("p.wav", 3000, 8000).c_str()), false);
             // Marks the media as already started, so no frame is spent on starting it and the
             // first packet carries the file from its first sample.
             t.media_started = 1;
         },
         3000, 0},
        {"music on hold",
         [](rtp_send_media& f, call_port& t, call_port&) {
             t.moh.set(str(f.constant_wav("m.wav", -2000, 8000).c_str()));
             // At this volume the music passes unscaled: samples of -2000 in the file are expected
             // as -2000 in the packet.
             t.moh_volume = 65536;
         },
         -2000, 0},
        {"key in band without telephone-event",
         [](rtp_send_media&, call_port& t, call_port& a) {
             // With PCMU as the only entry left, the far end has no telephone-event payload type,
             // so the key has to be sent as sound.
             payload_map_clear(*t.payload_types.get());
             payload_map_set(*t.payload_types.get(), 0, codec_pcmu);
             put_event_frame(t, a.number, 0, 5000, str("\0\0\x13\x88", 4), 7);
         },
         0, '7'},
    };
    for (const auto& c : cases) {
        far_end peer;
        auto [a, t] = linked_pair(c.name, peer);
        c.set_up(*this, t, a);
        process_media_queue();  // the files load
        std::string expected = ulaw_frame(c.value) + ulaw_frame(c.value);
        if (!c.key) {
            // The single source is silent: its frames count as lost, but the
            // mix has more than it.
            queue_two_frames(t, a, ulaw_frame(0));
        }
        for (int i = 0; i < 5; i++) send_rtp_batch(t);
        std::vector<std::string> sent = peer.receive_all();
        ASSERT_FALSE(sent.empty()) << c.name;
        if (!c.key) {
            EXPECT_EQ(bytes_text(sent[0].substr(12)), bytes_text(expected)) << c.name;
            continue;
        }
        // Each packet is the key's tone pair, 10 ms per frame, continuing
        // from one packet to the next.
        dtmf_tone tone;
        // The tone state lives outside this loop, so the expected wave runs on across packets. A
        // port that restarted the tone in each packet would differ from the second packet on.
        for (const std::string& p : sent) {
            EXPECT_EQ(rtp_payload_type(p), 0) << c.name;
            std::string expected_tone;
            for (int i = 0; i < 2; i++) {
                int16_t samples[80];
                dtmf_tone_frame(samples, tone, c.key - '0');
                uint8_t coded[80];
                // A new state for each frame is harmless here, since mu-law codes each sample by
                // itself.
                codec_state state;
                encode_from_linear(state, codec_pcmu, samples, 80, coded, 80);
                expected_tone.append(reinterpret_cast<char*>(coded), 80);
            }
            EXPECT_EQ(bytes_text(p.substr(12)), bytes_text(expected_tone)) << c.name;
        }
        // The key ends: one more tone packet, then audio again.
        clear_jitter_indexes(*find_jitter_buffer(t, a.number, 0));
        // Unlike an event, which closes with three packets in one batch, a key sent as sound needs
        // no repeats: one packet goes out, the tone's sample count returns to 0 and the buffer is
        // back in audio mode.
        send_rtp_batch(t);
        EXPECT_EQ(peer.receive_all().size(), 1u) << c.name;
        EXPECT_EQ(t.send_tone.samples, 0) << c.name;
        EXPECT_EQ(find_jitter_buffer(t, a.number, 0)->audio_mode, 1) << c.name;
    }
}

// While a port plays a file or music on hold, its 10-ms frames come from
// buffers the readers keep: after the first frames nothing is taken from the
// pool, through a file's end and the music's rewinds too.
TEST_F(rtp_send_media, playing_and_music_on_hold_take_no_blocks_per_frame) {
    std::string ulaw_codes;
    // 13 is odd, so the low byte passes through all 256 mu-law codes before it repeats. 40000
    // codes are 500 frames, well above the 206 that the 103 batches below can use.
    for (int i = 0; i < 40000; i++) ulaw_codes += char(i * 13);
    gsm_state* coder = gsm_coder_create();
    std::string blocks;
    std::vector<int16_t> tone(320);
    // A square wave of ±3000 that changes sign every 10 samples, 400 Hz at 8 kHz. One WAV49 block
    // holds 320 samples in 65 bytes, so 125 blocks again make 40000 samples.
    for (int i = 0; i < 320; i++) tone[size_t(i)] = int16_t(((i / 10) % 2 ? 1 : -1) * 3000);
    for (int b = 0; b < 125; b++) {
        uint8_t block[65];
        gsm_encode_wav49_block(coder, tone.data(), block);
        blocks.append(reinterpret_cast<char*>(block), 65);
    }
    gsm_coder_destroy(coder);
    std::string ulaw = folder.file("u.wav");
    write_bytes_to(ulaw, wav_of(7, ulaw_codes));
    std::string gsm = folder.file("g.wav");
    write_bytes_to(gsm, riff(chunk("fmt ", fmt_body(49, 1, 8000, 0)) + chunk("data", blocks)));
    std::string pcm = constant_wav("p.wav", 3000, 40000);
    std::string short_music = constant_wav("m.wav", -2000, 400);  // rewinds every 5 frames
    // A free loopback port is named but the test sends nothing to it, so this case covers a music
    // source that stays quiet.
    std::string rtp_music = "rtp:" + std::to_string(free_loopback_port());

    const struct {
        const char* name;
        std::string file;
        bool music;
    } cases[] = {
        {"linear file", pcm, false},       {"mu-law file", ulaw, false},
        {"GSM file", gsm, false},          {"silence file", "space50", false},
        {"linear music", short_music, true}, {"mu-law music", ulaw, true},
        {"GSM music", gsm, true},          {"RTP music", rtp_music, true},
    };
    for (const auto& c : cases) {
        far_end peer;
        call_port& t = port_in_use((std::string(c.name) + "@frames").c_str());
        send_into(t, peer);
        t.send_codec = codec_pcmu;
        if (c.music) {
            t.moh.set(str(c.file.c_str()));
            t.moh_volume = 65536;
        } else {
            t.player.open(str(c.file.c_str()), false);
            t.media_started = 1;
        }
        process_media_queue();  // the file loads
        // The first batches may take blocks while the readers set up the buffers they keep, so
        // they are left out of the count.
        for (int i = 0; i < 3; i++) send_rtp_batch(t);
        // Empties the socket so that the frames counted later belong to the measured batches only.
        peer.receive_all();
        // The counter belongs to this thread, so the sends must run on the thread that reads it.
        // It is read again before the peer's packets are collected, which keeps the test's own
        // reading out of the figure.
        const std::atomic<uint64_t>& taken = pool_blocks_taken_by_this_thread();
        uint64_t before = taken.load();
        for (int i = 0; i < 100; i++) send_rtp_batch(t);
        uint64_t blocks_taken = taken.load() - before;
        size_t frames = 0;  // 80 mu-law bytes each
        for (const std::string& p : peer.receive_all()) frames += (p.size() - 12) / 80;
        // Guards against a pass for the wrong reason: a port that sent nothing would take no
        // blocks either.
        EXPECT_GE(frames, 100u) << c.name;
        EXPECT_EQ(blocks_taken, 0u) << c.name << ": " << blocks_taken << " blocks in " << frames
                                    << " frames";
        // The source must still be open at the end, otherwise the later frames would not have
        // measured playback at all.
        EXPECT_FALSE(str_is_empty(c.music ? t.moh.text : t.player.name)) << c.name;
    }
}

TEST_F(rtp_send_media, recorders_get_what_is_sent_and_received) {
    const struct {
        const char* name;
        bool muted;
        bool held;  // on hold, over a trunk
        // Sent and received sound are added: a file of 3000 with 100 received records 3100, then
        // 3200 for the next frame. The held call sends nothing, so only 100 and 200 remain
        // although the file is open.
        std::vector<int16_t> recorded;  // one value per 10 ms
    } cases[] = {
        {"sending", false, false, {3000 + 100, 3000 + 200}},
        {"muted", true, false, {}},
        {"held trunk call hears what is received", false, true, {100, 200}},
    };
    for (const auto& c : cases) {
        far_end peer;
        call_port& t = port_in_use((std::string(c.name) + "@rec").c_str());
        send_into(t, peer);
        t.send_codec = codec_pcmu;
        t.mute_recording = c.muted;
        t.held_by_peer = c.held;
        t.trunk_name = str("lo");
        // The first four letters of the case name, send, mute and held, give each case its own
        // file.
        std::string file = folder.file(std::string(c.name).substr(0, 4) + ".wav");
        recording_entry& entry = t.recorders[str("r1")];
        entry.file = str(file.c_str());
        entry.recorder.get()->open(entry.file, 1, 0, false);
        t.player.open(str(constant_wav("p.wav", 3000, 8000).c_str()), false);
        t.media_started = 1;
        process_media_queue();
        // Two received frames of 10 ms, as many as one batch takes, so the recording has 160
        // samples.
        linear_ring_push(t, to_str(frame_of_value(100)));
        linear_ring_push(t, to_str(frame_of_value(200)));
        send_rtp_batch(t);
        // Closing alone is not enough: the queue must run afterwards so that the file is complete
        // when wav_samples reads it.
        entry.recorder.get()->close();
        process_media_queue();
        std::vector<int16_t> expected;
        for (int16_t v : c.recorded) expected.insert(expected.end(), 80, v);
        EXPECT_EQ(wav_samples(file), expected) << c.name;
        EXPECT_EQ(peer.receive_all().size(), c.held ? 0u : 1u) << c.name;
    }
}

TEST_F(rtp_send_media, listeners_hear_the_held_trunk_call) {
    far_end peer;
    call_port& t = port_in_use("held-src@test");
    call_port& l = port_in_use("listener@test");
    send_into(t, peer);
    t.held_by_peer = 1;
    t.trunk_name = str("lo");
    t.listeners.insert(l.number);
    // The listener needs a buffer for this source before the batch runs; it is looked up below by
    // the same source number and the same last argument.
    claim_jitter_buffer(l, t.number, 1);
    linear_ring_push(t, to_str(frame_of_value(500)));
    send_rtp_batch(t);
    jitter_buffer& b = *find_jitter_buffer(l, t.number, 1);
    // Stops the test when the frame did not arrive, since the next line reads the frame at the
    // read index.
    ASSERT_EQ(jitter_buffer_fill(b), 1);
    EXPECT_EQ(text_of(b.frames[b.read_index]), frame_of_value(500));
    // Passing the frame to the listener also uses it up, so the held call's ring does not fill
    // while nothing is sent to its peer.
    EXPECT_EQ(linear_ring_fill(t), 0);
}

TEST_F(rtp_send_media, multicast_port_sends_through_the_shared_sockets) {
    far_end peer;
    call_port& t = port_in_use("paging@test");
    // The destination is written directly instead of through send_into, so the packet has to leave
    // by the shared socket opened below.
    t.rtp_destination = peer.address;
    t.ipv4_media = 0;
    t.multicast_media = 1;
    t.send_codec = codec_pcmu;
    // The shared sockets are global. They are put back before the first assertion, so a failed
    // check cannot leave the test's socket behind for other tests.
    std::vector<UDP> saved = mcast_sockets4;
    mcast_sockets4.assign(1, UDP());
    // Port 0 lets the system choose a free port.
    open_udp(mcast_sockets4[0], 0, parse_ip_adr(str("127.0.0.1")), false);
    send_rtp_batch(t);
    std::string p = peer.receive();
    close_udp(mcast_sockets4[0]);
    mcast_sockets4 = saved;
    // 12 bytes of header and two mu-law frames of 80. The port has no source here, yet it still
    // sends a full packet.
    ASSERT_EQ(p.size(), 172u);
    EXPECT_EQ(rtp_seq(p), 0x4000u);
    EXPECT_EQ(t.packets_sent, 1u);
}

}  // namespace media_rtp_send_media
}  // namespace
