// Shared call-port operations: keys reported, INFO passed on, the two
// jitter buffers, listeners fed, the send codec, linear mixing with music
// fading, and MoveIVR.
#include "sip/callport/port_shared.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/sip/callport/port_fixture.h"
#include "tests/sip/sent_packets.h"

namespace {
namespace sip_callport_port_shared {

using port_shared = port_table_test;

std::vector<std::string> calls;

str codec_name_for_test(int codec) {
    switch (codec) {
        case 1:
            return str("PCMU/8000");
        case 2:
            return str("telephone-event/8000");
        case 3:
            return str("CN/8000");
        case 4:
            return str("G729/8000");
        case 5:
            return str("l16b/8000");
        default:
            return str();
    }
}

int in_use(const char* call_id) {
    int n = allocate_call_port(str(call_id), str());
    if (n >= 0) setup_call_port(get_call_port(n), str(call_id));
    return n;
}

str frame_of(std::vector<int16_t> samples) {
    return str(reinterpret_cast<const char*>(samples.data()), int(samples.size() * 2));
}

std::vector<int16_t> samples_of(const str& frame) {
    std::vector<int16_t> out(size_t(str_length(frame) / 2));
    if (!out.empty()) memcpy(out.data(), str_data(frame), out.size() * 2);
    return out;
}

TEST_F(port_shared, dtmf_keys_reported) {
    int n = in_use("dtmf@test");
    ASSERT_GE(n, 0);
    drain();
    struct {
        int event;
        const char* key;  // null: nothing posted
    } cases[] = {
        {0, "0"},   {9, "9"},    {10, "*"},   {11, "#"},   {12, nullptr}, {15, nullptr},
        {16, "R"},  {17, nullptr}, {30, nullptr}, {31, "S"}, {32, nullptr}, {'*', "*"},
        {'#', "#"}, {'5', "5"},  {'F', "F"},  {'A', nullptr}, {'f', nullptr}, {200, nullptr},
        {255, nullptr},
    };
    for (auto& c : cases) {
        report_dtmf_digit(get_call_port(n), (unsigned char)c.event);
        std::string expected = c.key ? "<sns:DialogDTMF><Call-ID>" + std::to_string(n) +
                                           "</Call-ID><DTMF>" + c.key + "</DTMF></sns:DialogDTMF>"
                                     : "none";
        EXPECT_EQ(body_of_next(), expected) << c.event;
    }
}

TEST_F(port_shared, two_jitter_buffers_per_port) {
    call_port& port = get_call_port(40);
    port.jitter_buffers[0].read_index = 5;
    port.jitter_buffers[0].write_index = 9;
    jitter_buffer* first = claim_jitter_buffer(port, 7, 0);
    ASSERT_EQ(first, &port.jitter_buffers[0]);
    EXPECT_EQ(first->read_index, 0);
    EXPECT_EQ(first->write_index, 0);
    jitter_buffer* second = claim_jitter_buffer(port, 8, 1);
    ASSERT_EQ(second, &port.jitter_buffers[1]);
    // A third source gets nothing until one of the two is released.
    EXPECT_EQ(claim_jitter_buffer(port, 9, 0), nullptr);
    release_jitter_buffer(port, 8, 0);  // wrong kind: nothing
    release_jitter_buffer(port, 99, 1);
    EXPECT_EQ(claim_jitter_buffer(port, 9, 0), nullptr);
    release_jitter_buffer(port, 8, 1);
    EXPECT_EQ(port.jitter_buffers[1].source_port, -1);
    EXPECT_EQ(port.jitter_buffers[1].audio_mode, 1);
    EXPECT_EQ(claim_jitter_buffer(port, 9, 0), &port.jitter_buffers[1]);
    EXPECT_EQ(find_jitter_buffer(port, 9, 0), &port.jitter_buffers[1]);

    call_port_hooks.codec_by_name = [](const str& name) {
        return str_equals_cstr(name, "telephone-event/8000") ? 2 : -1;
    };
    put_event_frame(port, 7, 0, 123456u, str("\x01\x02\x03\x04", 4), 11);
    EXPECT_EQ(text_of(first->frames[0]), std::string("\x01\x02\x03\x04\x0b", 5));
    EXPECT_EQ(first->codecs[0], 2);
    EXPECT_EQ(first->timestamps[0], 123456u);
    EXPECT_EQ(first->read_index, 0);
    EXPECT_EQ(first->write_index, 1);
    put_event_frame(port, 55, 0, 1u, str("x"), 1);  // no buffer of that source
    EXPECT_EQ(first->timestamps[0], 123456u);
    for (jitter_buffer& b : port.jitter_buffers)
        reset_jitter_buffer(b);
}

TEST_F(port_shared, linear_copy_and_mix) {
    struct {
        std::vector<int16_t> destination, source, copied, mixed;
    } cases[] = {
        {{1, 2, 3}, {10, 20, 30}, {10, 20, 30}, {11, 22, 33}},
        {{1, 2, 3}, {10}, {10, 2, 3}, {11, 2, 3}},
        {{1}, {10, 20}, {10}, {11}},
        {{30000, -30000, 32767}, {10000, -10000, 1}, {10000, -10000, 1}, {32767, -32767, 32767}},
        {{}, {5}, {}, {}},
        {{5}, {}, {5}, {5}},
    };
    for (auto& c : cases) {
        str copy = frame_of(c.destination);
        str shared = copy;  // a window on the same buffer stays as it was
        copy_linear(copy, frame_of(c.source));
        EXPECT_EQ(samples_of(copy), c.copied);
        EXPECT_EQ(samples_of(shared), c.destination);
        str mix = frame_of(c.destination);
        mix_linear(mix, frame_of(c.source));
        EXPECT_EQ(samples_of(mix), c.mixed);
    }
}

TEST_F(port_shared, music_on_hold_gain_and_fading) {
    call_port& port = get_call_port(41);
    struct {
        int volume, delta, target;
        int16_t destination, source;
        int16_t expected;
    } steady[] = {
        {65536, 0, 0, 30000, 10000, 32767},    // unity: plain mix, limited
        {70000, 0, 0, -30000, -10000, -32767},
        {0, 0, 0, 100, 1000, 100},             // silent: nothing
        {-5, 0, 0, 100, 1000, 100},
        {32768, 0, 0, 100, 1001, 600},         // half, integer division
        {32768, 0, 0, 100, -1001, -400},
    };
    for (auto& c : steady) {
        port.moh_volume = c.volume;
        port.moh_delta = c.delta;
        port.moh_destination = c.target;
        str d = frame_of({c.destination});
        mix_moh_linear(port, d, frame_of({c.source}));
        EXPECT_EQ(samples_of(d)[0], c.expected) << c.volume << " " << c.source;
    }

    // Fading down by one per sample to 32760: the ninth step would pass
    // below it, so the gain stops there for this frame and the next.
    port.moh_volume = 32768;
    port.moh_delta = -1;
    port.moh_destination = 32760;
    std::vector<int16_t> zeros(80, 0), music(80, 16384);
    str d = frame_of(zeros);
    mix_moh_linear(port, d, frame_of(music));
    EXPECT_EQ(port.moh_volume, 32760);
    EXPECT_EQ(port.moh_delta, 0);
    std::vector<int16_t> out = samples_of(d);
    for (int i = 0; i < 80; i++) {
        // Each sample takes the gain before its step.
        int gain = i < 9 ? 32768 - i : 32760;
        EXPECT_EQ(out[size_t(i)], int16_t(16384 * gain / 65536)) << i;
    }
    str next = frame_of(zeros);
    mix_moh_linear(port, next, frame_of(music));
    EXPECT_EQ(samples_of(next)[79], int16_t(16384 * 32760 / 65536));

    // Fading up stops at the target too.
    port.moh_volume = 0;
    port.moh_delta = 1000;
    port.moh_destination = 2500;
    str up = frame_of({0, 0, 0, 0});
    mix_moh_linear(port, up, frame_of({20000, 20000, 20000, 20000}));
    EXPECT_EQ(port.moh_volume, 2500);
    EXPECT_EQ(port.moh_delta, 0);
    EXPECT_EQ(samples_of(up), (std::vector<int16_t>{0, int16_t(20000 * 1000 / 65536),
                                                    int16_t(20000 * 2000 / 65536),
                                                    int16_t(20000 * 2500 / 65536)}));
    port.moh_volume = port.moh_delta = port.moh_destination = 0;
}

TEST_F(port_shared, send_codec_and_decodable_codecs) {
    call_port_hooks.codec_name = codec_name_for_test;
    int n = in_use("codec@test");
    ASSERT_GE(n, 0);
    drain();
    set_send_codec(get_call_port(n), 4);
    EXPECT_EQ(get_call_port(n).send_codec, 4);
    EXPECT_EQ(body_of_next(), "<sns:RtpSendCodec><Call-ID>" + std::to_string(n) +
                                  "</Call-ID><Codec>G729/8000</Codec></sns:RtpSendCodec>");
    struct {
        int codec;
        bool decodable;
    } cases[] = {{0, true}, {1, true}, {2, false}, {3, false}, {4, true},
                 {5, true}, {6, false}, {-1, false}};
    for (auto& c : cases)
        EXPECT_EQ(is_decodable_codec(c.codec), c.decodable) << c.codec;
}

// The INFO requests sent since the last look: "dtmf", "aoc" or "text", the
// sending port and the signal or body.
std::vector<std::string> take_infos() {
    std::vector<std::string> out;
    for (const sip_message& m : sent_packets) {
        if (!m.request || !str_equals_cstr(m.method, "INFO")) continue;
        std::string type = text_of(m.content_type);
        std::string body = m.bodies.empty() ? "" : text_of(m.bodies.front());
        std::string port = std::to_string(m.call_port_index);
        if (type == "application/dtmf-relay")
            out.push_back("dtmf " + port + " " + body.substr(8, body.find('\r') - 8));
        else
            out.push_back((type == "text/plain" ? "text " : "aoc ") + port + " " + body);
    }
    sent_packets.clear();
    return out;
}

TEST_F(port_shared, info_passed_on_to_the_ports_sent_into) {
    sent_packet_recorder recorder;
    move_cursor_past(call_port_count - 1);
    int a = in_use("a@test"), t1 = in_use("t1@test"), t2 = in_use("t2@test");
    ASSERT_EQ(t2, 2);
    get_call_port(a).send_to = {t1, t2};
    get_call_port(t1).allows_telephone_event = 1;
    for (int t : {t1, t2})
        get_call_port(t).route_sets[str()].hops.emplace_back(str("<sip:peer@192.0.2.10>"));

    relay_info_dtmf(get_call_port(a), 5);
    relay_info_aoc(get_call_port(a), str("AOC-D"));
    relay_info_text(get_call_port(a), str("hello"));
    EXPECT_EQ(take_infos(), (std::vector<std::string>{"dtmf 1 5", "aoc 1 AOC-D", "aoc 2 AOC-D",
                                                      "text 1 hello", "text 2 hello"}));

    // Keys that travel as telephone-event on the port's media are not sent
    // again by INFO.
    static char map_object;
    media_object<payload_map>::ops = {[](const void*) -> void* { return &map_object; },
                                      [](void*) {}, [](void*) {}};
    call_port_hooks.codec_by_name = [](const str&) { return 2; };
    call_port_hooks.payload_type_of = [](payload_map&, int codec) { return codec == 2 ? 101 : -1; };
    relay_info_dtmf(get_call_port(a), 5);
    EXPECT_TRUE(take_infos().empty());
    call_port_hooks.payload_type_of = [](payload_map&, int) { return -1; };
    relay_info_dtmf(get_call_port(a), 7);
    EXPECT_EQ(take_infos(), (std::vector<std::string>{"dtmf 1 7"}));
    get_call_port(a).send_to.clear();
    get_call_port(a).payload_types = media_object<payload_map>();
    media_object<payload_map>::ops = {};
}

TEST_F(port_shared, listeners_fed_with_linear_frames) {
    calls.clear();
    // Like the engine's append, the recorder takes only a frame for which the
    // listener holds a buffer of that source and kind.
    call_port_hooks.jitter_buffer_append = [](call_port& p, int source, int kind, int codec,
                                              const str& frame) {
        jitter_buffer* b = find_jitter_buffer(p, source, kind);
        if (!b) return;
        calls.push_back(std::to_string(p.number) + " from " + std::to_string(b->source_port) +
                        " codec " + std::to_string(codec) + " " +
                        std::to_string(str_length(frame)));
    };
    move_cursor_past(call_port_count - 1);
    int a = in_use("fed@test"), l1 = in_use("l1@test"), l2 = in_use("l2@test");
    get_call_port(a).listeners = {l1, l2};
    ASSERT_NE(claim_jitter_buffer(get_call_port(l1), a, 1), nullptr);
    // l2 holds no buffer of this port: it gets nothing.
    feed_listeners(get_call_port(a), str_repeat('\0', 160));
    EXPECT_EQ(calls, (std::vector<std::string>{"1 from 0 codec 0 160"}));
}

TEST_F(port_shared, move_ivr_takes_over_prompts_and_timers) {
    move_cursor_past(call_port_count - 1);
    int p = in_use("taker@test"), f = in_use("giver@test"), t = in_use("target@test");
    calls.clear();
    call_port_hooks.set_port_group = [](call_port& q, unsigned group) {
        calls.push_back("group " + std::to_string(q.number) + " " + std::to_string(group));
    };
    call_port_hooks.determine_pt_mode = [](call_port& q) {
        calls.push_back("pt " + std::to_string(q.number));
    };
    call_port& taker = get_call_port(p);
    call_port& giver = get_call_port(f);
    giver.play_file = str("$a/welcome.wav $a/menu.wav");
    giver.play_list = {str("$a/menu.wav")};
    giver.play_loop = 1;
    giver.play_alert = 1;
    giver.report_dtmf = 0;
    giver.moh.text = str("$m/default.wav");
    giver.moh_volume = 30000;
    giver.moh_file = str("default");
    giver.group_id = 9;
    giver.dialog_timeout_names.insert(str("menu"));
    callback(giver.dialog_timeouts[str("menu")], sip_timer_scheduler, time_ns_from_seconds(30),
             callback_argument([](const str&, int) {}, str("menu"), f));
    callback(giver.ring_timer, sip_timer_scheduler, time_ns_from_seconds(60),
             callback_argument([](int) {}, f));
    taker.send_to.insert(t);
    ASSERT_NE(claim_jitter_buffer(get_call_port(t), p, 0), nullptr);

    move_media_state(taker, giver);

    EXPECT_EQ(text_of(taker.play_file), "$a/welcome.wav $a/menu.wav");
    EXPECT_EQ(taker.play_list.size(), 1u);
    EXPECT_EQ(taker.play_loop, 1);
    EXPECT_EQ(taker.play_alert, 1);
    EXPECT_EQ(taker.report_dtmf, 0);
    EXPECT_TRUE(moh_is_active(taker.moh));
    EXPECT_EQ(taker.moh_volume, 30000);
    EXPECT_EQ(text_of(taker.moh_file), "default");
    EXPECT_TRUE(taker.send_to.empty());
    EXPECT_EQ(find_jitter_buffer(get_call_port(t), p, 0), nullptr);
    ASSERT_EQ(taker.dialog_timeouts.size(), 1u);
    timeout& menu = taker.dialog_timeouts.begin()->second;
    EXPECT_TRUE(timeout_is_armed(menu));
    EXPECT_EQ(menu.call.n, p);
    EXPECT_EQ(text_of(menu.call.s1), "menu");
    EXPECT_EQ(taker.dialog_timeout_names.count(str("menu")), 1u);
    EXPECT_TRUE(timeout_is_armed(taker.ring_timer));
    // The giver keeps its own timers.
    EXPECT_EQ(giver.dialog_timeouts.begin()->second.call.n, f);
    EXPECT_EQ(calls, (std::vector<std::string>{"group 0 9", "pt 0"}));
}

}  // namespace sip_callport_port_shared
}  // namespace
