// Links between ports (both ends changed together), listeners, the move
// between mixing groups, the play, music and recorder settings, and the
// ring of received linear frames.
#include "media/port_links.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "media/port_groups.h"
#include "tests/media/audio_support.h"
#include "tests/media/port_media_fixture.h"

namespace {
namespace media_port_links {

using port_links = port_media_test;

// Whether the call decides the port's pass-through mode again: it leaves
// the mode 0 or 1, never the mark put there before.
template <class F>
bool decides_mode(call_port& port, F call) {
    port.pass_through = 2;
    call();
    bool decided = port.pass_through != 2;
    port.pass_through = 0;
    return decided;
}

// Sources of a port's two buffers as "source/kind", "-" for a free one.
std::string buffers_of(call_port& port) {
    std::string out;
    for (jitter_buffer& b : port.jitter_buffers) {
        if (!out.empty()) out += " ";
        out += b.source_port < 0 ? std::string("-")
                                 : std::to_string(b.source_port) + "/" +
                                       std::to_string(b.source_kind);
    }
    return out;
}

TEST_F(port_links, media_links_change_both_ends) {
    call_port& a = new_port("a@links");
    call_port& t = new_port("t@links");
    call_port& u = new_port("u@links");
    int A = a.number, T = t.number;
    struct {
        const char* what;
        bool add;
        int target;
        std::set<int> send_to;
        std::string t_buffers;
    } steps[] = {
        {"add", true, T, {T}, std::to_string(A) + "/0 -"},
        {"again", true, T, {T}, std::to_string(A) + "/0 -"},
        {"outside", true, 512, {T}, std::to_string(A) + "/0 -"},
        {"negative", true, -1, {T}, std::to_string(A) + "/0 -"},
        {"remove unknown", false, u.number, {T}, std::to_string(A) + "/0 -"},
        {"remove", false, T, {}, "- -"},
        {"remove again", false, T, {}, "- -"},
    };
    for (auto& s : steps) {
        // Deciding pass-through is left to the callers of single links.
        EXPECT_FALSE(decides_mode(a, [&] {
            if (s.add)
                add_rtp_dest_port(a, s.target);
            else
                remove_rtp_dest_port(a, s.target);
        })) << s.what;
        EXPECT_EQ(a.send_to, s.send_to) << s.what;
        EXPECT_EQ(buffers_of(t), s.t_buffers) << s.what;
    }
    EXPECT_EQ(buffers_of(u), "- -");
}

TEST_F(port_links, a_third_source_is_recorded_but_unheard) {
    call_port& t = new_port("t@third");
    call_port& s1 = new_port("s1@third");
    call_port& s2 = new_port("s2@third");
    call_port& s3 = new_port("s3@third");
    add_rtp_dest_port(s1, t.number);
    add_listener_port(s2, t.number);
    add_rtp_dest_port(s3, t.number);
    EXPECT_EQ(s3.send_to.count(t.number), 1u);
    EXPECT_EQ(find_jitter_buffer(t, s3.number, 0), nullptr);
    EXPECT_EQ(buffers_of(t),
              std::to_string(s1.number) + "/0 " + std::to_string(s2.number) + "/1");
    // Once a buffer is free again, a new link is heard.
    remove_rtp_dest_port(s1, t.number);
    remove_rtp_dest_port(s3, t.number);
    add_rtp_dest_port(s3, t.number);
    EXPECT_NE(find_jitter_buffer(t, s3.number, 0), nullptr);
}

TEST_F(port_links, set_rtp_dest_replaces_the_set) {
    call_port& a = new_port("a@set");
    std::vector<call_port*> p;
    for (const char* id : {"3@set", "4@set", "5@set"})
        p.push_back(&new_port(id));
    int n3 = p[0]->number, n4 = p[1]->number, n5 = p[2]->number;

    set_rtp_dest(a, {n3, n4});
    EXPECT_EQ(a.send_to, (std::set<int>{n3, n4}));
    // Frames queued in 4 stay when 4 remains in the set.
    jitter_buffer* in4 = find_jitter_buffer(*p[1], a.number, 0);
    ASSERT_NE(in4, nullptr);
    in4->write_index = 3;

    restart_log_capture();
    set_rtp_dest(a, {n4, 600});
    EXPECT_EQ(a.send_to, (std::set<int>{n3, n4}));
    EXPECT_NE(find_jitter_buffer(*p[0], a.number, 0), nullptr);
    std::vector<std::string> lines = captured_log_lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "Attempt to send to port 600 failed");

    set_rtp_dest(a, {n4, n5});
    EXPECT_EQ(a.send_to, (std::set<int>{n4, n5}));
    EXPECT_EQ(buffers_of(*p[0]), "- -");
    EXPECT_EQ(find_jitter_buffer(*p[1], a.number, 0), in4);
    EXPECT_EQ(in4->write_index, 3);
    EXPECT_NE(find_jitter_buffer(*p[2], a.number, 0), nullptr);

    set_rtp_dest(a, {});
    EXPECT_TRUE(a.send_to.empty());
    for (call_port* q : p)
        EXPECT_EQ(buffers_of(*q), "- -");
}

TEST_F(port_links, listeners_change_both_ends_and_the_mode) {
    call_port& a = new_port("a@listen");
    call_port& l = new_port("l@listen");
    struct {
        const char* what;
        bool add;
        int listener;
        size_t listeners;
        bool buffer;
        bool decided;
    } steps[] = {
        {"add", true, l.number, 1, true, true},
        {"again", true, l.number, 1, true, false},
        {"outside", true, 700, 1, true, false},
        {"remove outside", false, 700, 1, true, false},
        {"remove", false, l.number, 0, false, true},
        {"remove again", false, l.number, 0, false, false},
    };
    for (auto& s : steps) {
        EXPECT_EQ(decides_mode(a,
                               [&] {
                                   if (s.add)
                                       add_listener_port(a, s.listener);
                                   else
                                       remove_listener_port(a, s.listener);
                               }),
                  s.decided)
            << s.what;
        EXPECT_EQ(a.listeners.size(), s.listeners) << s.what;
        EXPECT_EQ(find_jitter_buffer(l, a.number, 1) != nullptr, s.buffer) << s.what;
    }
}

TEST_F(port_links, moving_between_groups) {
    set_setting("timeout_conference", "4");
    call_port& a = new_port("a@groups");
    call_port& b = new_port("b@groups");
    struct {
        const char* what;
        call_port* port;
        unsigned group;
        std::vector<unsigned> groups;  // groups that exist afterwards
        int timeout;                   // the port's media time-out, 0 untouched
    } steps[] = {
        {"a joins 7", &a, 7, {7}, 10},
        {"b joins 7", &b, 7, {7}, 10},
        {"a moves to 8", &a, 8, {7, 8}, 10},
        {"b moves to 8, 7 goes", &b, 8, {8}, 10},
        {"a again to 8", &a, 8, {8}, 0},
        {"a leaves", &a, 0, {8}, 10},
        {"b leaves, 8 goes", &b, 0, {}, 10},
    };
    for (auto& s : steps) {
        a.rtp_timeout = 0;
        b.rtp_timeout = 0;
        set_port_group(*s.port, s.group);
        EXPECT_EQ(s.port->group_id, s.group) << s.what;
        std::vector<unsigned> existing;
        for (unsigned g : {7u, 8u})
            if (find_port_group(g)) existing.push_back(g);
        EXPECT_EQ(existing, s.groups) << s.what;
        EXPECT_EQ(port_group_count(), int(s.groups.size())) << s.what;
        EXPECT_EQ(int(s.port->rtp_timeout), s.timeout) << s.what;
        EXPECT_EQ(int((s.port == &a ? b : a).rtp_timeout), 0) << s.what;
        // A member holds its own buffer of kind 2 for the mix.
        EXPECT_EQ(find_jitter_buffer(*s.port, s.port->number, 2) != nullptr, s.group != 0)
            << s.what;
    }

    set_setting("timeout_conference", "45");
    set_port_group(a, 9);
    EXPECT_EQ(a.rtp_timeout, 45u);
    // A new group of the same id starts afresh.
    find_port_group(9)->moderated = true;
    set_port_group(a, 0);
    set_port_group(a, 9);
    EXPECT_FALSE(find_port_group(9)->moderated);
}

TEST_F(port_links, clearing_a_port_leaves_its_group) {
    call_port& a = new_port("a@clear");
    set_port_group(a, 5);
    ASSERT_NE(find_port_group(5), nullptr);
    erase_call_port(a.number);
    EXPECT_EQ(find_port_group(5), nullptr);
}

TEST_F(port_links, play_list) {
    call_port& p = new_port("p@play");
    struct {
        const char* text;
        bool cache;
        const char* playing;            // the player's file
        std::vector<std::string> list;  // still to play
        bool decided;
        bool cached;
    } steps[] = {
        {"one  two", true, "one", {"two"}, true, true},
        {"one  two", false, "one", {"two"}, false, true},  // the same text changes nothing
        {"a b c", false, "a", {"b", "c"}, true, false},
        {"", false, "", {}, true, false},
        {"", true, "", {}, false, false},
    };
    for (auto& s : steps) {
        EXPECT_EQ(decides_mode(p, [&] { set_play_file(p, str(s.text), s.cache); }), s.decided)
            << s.text;
        std::vector<std::string> list;
        for (const str& name : p.play_list)
            list.push_back(text_of(name));
        EXPECT_EQ(list, s.list) << s.text;
        EXPECT_EQ(text_of(p.play_file), s.text);
        // The player closed its file and opened the new list's first.
        EXPECT_EQ(text_of(p.player.name), s.playing) << s.text;
        EXPECT_EQ(p.play_cache != 0, s.cached) << s.text;
    }
}

TEST_F(port_links, music_on_hold) {
    call_port& p = new_port("p@moh");
    struct {
        const char* text;
        bool sends;
    } steps[] = {
        {"music.wav", true}, {"music.wav", false},  // the current text does not restart sending
        {"rtp:5004", true},  {"", true},           {"", false},
    };
    for (auto& s : steps) {
        p.send_active = 0;
        set_moh_file(p, str(s.text));
        EXPECT_EQ(text_of(p.moh_file), s.text);
        EXPECT_EQ(p.send_active != 0, s.sends) << s.text;
        // An empty text closes the music.
        EXPECT_EQ(text_of(p.moh.text), s.text) << s.text;
    }
    p.send_active = 0;
}

TEST_F(port_links, recorders_by_id) {
    working_folder here;  // the recordings' files are written into it
    call_port& p = new_port("p@rec");
    set_recording(p, str("r1"), str("rec/a.wav"), true, 60, false);
    set_recording(p, str("r2"), str("rec/b.wav"), false, 0, true);
    ASSERT_EQ(p.recorders.size(), 2u);
    recording_entry& r1 = p.recorders[str("r1")];
    EXPECT_EQ(text_of(r1.file), "rec/a.wav");
    EXPECT_TRUE(r1.compress);
    EXPECT_EQ(r1.duration, 60);
    EXPECT_FALSE(r1.append);
    EXPECT_TRUE(p.recorders[str("r2")].append);

    // A new name for an ID takes over its entry.
    set_recording(p, str("r1"), str("rec/c.wav"), false, 5, true);
    EXPECT_EQ(p.recorders.size(), 2u);
    EXPECT_EQ(text_of(p.recorders[str("r1")].file), "rec/c.wav");
    EXPECT_FALSE(p.recorders[str("r1")].compress);

    // A new name decides nothing; every start and stop decides the mode.
    EXPECT_FALSE(decides_mode(p, [&] { rename_recording(p, str("unknown"), str("x.wav")); }));
    EXPECT_EQ(p.recorders.size(), 2u);
    EXPECT_TRUE(decides_mode(p, [&] { set_recording(p, str("r1"), str(), false, 0, false); }));
    EXPECT_TRUE(decides_mode(p, [&] { set_recording(p, str("unknown"), str(), false, 0, false); }));
    EXPECT_EQ(p.recorders.size(), 1u);
    EXPECT_EQ(p.recorders.count(str("r2")), 1u);
    set_recording(p, str("r2"), str(), false, 0, false);
    EXPECT_TRUE(p.recorders.empty());
}

TEST_F(port_links, linear_ring_keeps_fifteen_frames) {
    call_port& p = new_port("p@ring");
    EXPECT_TRUE(str_is_empty(linear_ring_pop(p)));
    for (int i = 0; i < 20; i++)
        linear_ring_push(p, flat_frame(int16_t(i)));
    EXPECT_EQ(linear_ring_fill(p), 15);
    for (int i = 0; i < 15; i++) {
        str f = linear_ring_pop(p);
        ASSERT_EQ(str_length(f), 160);
        EXPECT_EQ(samples_of(f)[0], i);
    }
    EXPECT_TRUE(str_is_empty(linear_ring_pop(p)));

    // Round the ring several times, one in one out, across the wrap; a frame
    // handed out stays as it was when its slot is written again.
    str kept;
    for (int i = 0; i < 40; i++) {
        linear_ring_push(p, flat_frame(int16_t(100 + i)));
        str f = linear_ring_pop(p);
        EXPECT_EQ(samples_of(f)[79], 100 + i);
        if (i == 3) kept = f;
    }
    EXPECT_EQ(samples_of(kept)[0], 103);

    // Frames of another size are kept whole.
    linear_ring_push(p, frame_of({1, 2, 3}));
    EXPECT_EQ(samples_of(linear_ring_pop(p)), (std::vector<int16_t>{1, 2, 3}));

    // A write index out of range drops the frame.
    p.linear_ring_write = 16;
    p.linear_ring_read = 2;
    linear_ring_push(p, flat_frame(1));
    EXPECT_EQ(p.linear_ring_write, 16);
    p.linear_ring_write = p.linear_ring_read = 0;
}

}  // namespace media_port_links
}  // namespace
