// The conference mix: each member hears the others and not itself, sums
// saturate, queues are bounded, the echo gate, membership changes and the
// timing of the ticks.
#include "media/port_groups.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "base/mutex.h"
#include "media/rtp_send.h"
#include "net/run_locks.h"
#include "tests/media/audio_support.h"
#include "tests/media/media_hooks.h"
#include "tests/media/port_media_fixture.h"

namespace {
namespace media_port_groups {

using port_groups = port_media_test;

// time_ns counts nanoseconds, so this is one millisecond and 20 * ms is the distance between two
// ticks.
const time_ns ms = 1000000;

// 10 ms of a tone, continuing from frame number `index`.
str tone_frame(double hz, int amplitude, int index) {
    // The time is taken from index * 80 + i, so consecutive frames join without a jump in phase:
    // sample 0 of frame 1 is at 80 / 8000 = 0.01 s, right after sample 79 of frame 0.
    std::vector<int16_t> s(80);
    for (int i = 0; i < 80; i++) {
        double t = double(index * 80 + i) / 8000.0;
        s[size_t(i)] = int16_t(std::lround(amplitude * std::sin(2 * M_PI * hz * t)));
    }
    return frame_of(s);
}

// Members are keyed by port number. The port has to be in the group already; the lookup is not
// meant to add it.
port_group_member& member_of(port_group& g, const call_port& p) {
    return g.members.at(p.number);
}

TEST_F(port_groups, three_parties_hear_the_other_two) {
    call_port* legs[3] = {&new_port("a@mix"), &new_port("b@mix"), &new_port("c@mix")};
    for (call_port* p : legs)
        set_port_group(*p, 3);
    port_group& g = *find_port_group(3);
    // A different pitch per leg makes a leak of a leg's own voice visible. At amplitude 8000 two
    // voices add up to 16000 at most, so nothing saturates and the sums can be compared exactly.
    const double hz[3] = {400, 1000, 1700};
    for (int frame = 0; frame < 20; frame++) {
        str in[3];
        for (int k = 0; k < 3; k++) {
            in[k] = tone_frame(hz[k], 8000, frame);
            port_group_push_frame(g, legs[k]->number, in[k]);
        }
        mix_port_group(g);
        // The other two legs are (k + 1) % 3 and (k + 2) % 3: for k = 2 these are 0 and 1. The
        // output has to equal their sum sample for sample.
        for (int k = 0; k < 3; k++) {
            std::vector<int16_t> out = samples_of(member_of(g, *legs[k]).output);
            std::vector<int16_t> x = samples_of(in[(k + 1) % 3]), y = samples_of(in[(k + 2) % 3]);
            ASSERT_EQ(out.size(), 80u);
            for (size_t i = 0; i < 80; i++)
                ASSERT_EQ(out[i], x[i] + y[i]) << "leg " << k << " frame " << frame << " " << i;
        }
    }
    // Silence in, silence out: no member keeps a trace of its own audio.
    for (int k = 0; k < 3; k++)
        port_group_push_frame(g, legs[k]->number, flat_frame(0));
    mix_port_group(g);
    for (int k = 0; k < 3; k++)
        EXPECT_EQ(samples_of(member_of(g, *legs[k]).output), samples_of(flat_frame(0)));
}

TEST_F(port_groups, sums_saturate_and_missing_frames) {
    call_port* legs[3] = {&new_port("a@sat"), &new_port("b@sat"), &new_port("c@sat")};
    for (call_port* p : legs)
        set_port_group(*p, 4);
    port_group& g = *find_port_group(4);
    // The first row shows the order of the steps. The sum is 65534, and leg 0 must hear 65534 -
    // 32767 = 32767. If the sum were clamped to 32767 before a leg's own frame was taken out, leg
    // 0 would hear 0.
    struct {
        const char* what;
        bool pushed[3];
        int16_t value[3];
        int16_t expected[3];
    } cases[] = {
        {"two loud for a third", {true, true, true}, {32767, 32767, 0}, {32767, 32767, 32767}},
        {"two loud negative", {true, true, true},
         {-32768, -32768, 0}, {-32768, -32768, -32768}},
        {"a member without frame hears all", {true, true, false}, {100, 200, 0}, {200, 100, 300}},
        {"nobody sent", {false, false, false}, {0, 0, 0}, {0, 0, 0}},
        {"one speaker", {true, false, false}, {-7, 0, 0}, {0, -7, -7}},
    };
    for (auto& c : cases) {
        // A leg that pushed nothing has an empty queue for this mix. It adds nothing, nothing is
        // subtracted for it, and it still gets an output: 100 + 200 = 300 in the third row.
        for (int k = 0; k < 3; k++)
            if (c.pushed[k]) port_group_push_frame(g, legs[k]->number, flat_frame(c.value[k]));
        mix_port_group(g);
        for (int k = 0; k < 3; k++)
            EXPECT_EQ(samples_of(member_of(g, *legs[k]).output)[40], c.expected[k])
                << c.what << " leg " << k;
    }
}

TEST_F(port_groups, a_lone_member_hears_silence) {
    call_port& a = new_port("a@alone");
    set_port_group(a, 5);
    port_group& g = *find_port_group(5);
    // The member's own frame is the whole sum, and taking it out again leaves exact zeros, however
    // loud it was.
    port_group_push_frame(g, a.number, tone_frame(500, 20000, 0));
    mix_port_group(g);
    EXPECT_EQ(samples_of(member_of(g, a).output), samples_of(flat_frame(0)));
}

TEST_F(port_groups, at_most_six_frames_wait) {
    call_port& a = new_port("a@queue");
    call_port& b = new_port("b@queue");
    set_port_group(a, 6);
    set_port_group(b, 6);
    port_group& g = *find_port_group(6);
    // The seventh frame finds the queue full and is the one refused. The six older frames stay, as
    // the list heard shows.
    for (int i = 1; i <= 7; i++)
        port_group_push_frame(g, a.number, flat_frame(int16_t(i)));
    // Also frames that are empty or of a port outside the group are ignored.
    port_group_push_frame(g, a.number, str());
    // A number that belongs to no member must neither create one nor reach the mix.
    port_group_push_frame(g, 511, flat_frame(9));
    std::vector<int> heard;
    // Two mixes more than there are frames: an empty queue has to give silence, not the last frame
    // again.
    for (int i = 0; i < 8; i++) {
        mix_port_group(g);
        heard.push_back(samples_of(member_of(g, b).output)[0]);
    }
    EXPECT_EQ(heard, (std::vector<int>{1, 2, 3, 4, 5, 6, 0, 0}));
}

TEST_F(port_groups, only_full_frames_are_mixed) {
    call_port& a = new_port("a@short");
    call_port& b = new_port("b@short");
    set_port_group(a, 12);
    set_port_group(b, 12);
    port_group& g = *find_port_group(12);
    // Three samples instead of 80, all at the front. Mixed in by mistake, they would show in
    // sample 0, which is the one checked for both members.
    port_group_push_frame(g, a.number, frame_of({1000, 1000, 1000}));
    port_group_push_frame(g, b.number, flat_frame(50));
    mix_port_group(g);
    // The short frame is taken off the queue but adds nothing, so nothing of
    // it is taken out of a's mix either.
    EXPECT_EQ(samples_of(member_of(g, a).output)[0], 50);
    EXPECT_EQ(samples_of(member_of(g, b).output)[0], 0);
}

TEST_F(port_groups, echo_gate) {
    // A peak above the level pulls it up by an eighth of the way: (7 x 1000 + 3000) / 8 = 1250. A
    // lower one pulls it down far more slowly: (127 x 2000 + 0) / 128 = 1984. The frame is refused
    // where the mix is loud, the member's level is under its threshold and the peak is below half
    // the mix: 800 is under 4000 / 2, 2100 is not.
    struct {
        const char* what;
        int level, out_level, threshold;
        int16_t peak;
        bool accepted;
        int new_level, new_threshold;
    } cases[] = {
        {"quiet member, nothing heard", 0, 0, 1024, 100, true, 12, 1024},
        {"rising above the threshold", 1000, 0, 1024, 3000, true, 1250, 1024},
        {"loud speech raises the threshold", 5000, 0, 1024, 6000, true, 5125, 1028},
        {"falling level", 2000, 0, 1024, 0, true, 1984, 1024},
        {"echo of a loud mix", 500, 4000, 1024, 800, false, 537, 1024},
        {"echo lowers a raised threshold", 500, 4000, 4096, 800, false, 537, 4094},
        {"mix too quiet to echo", 500, 1000, 1024, 400, true, 499, 1024},
        {"louder than half the mix", 500, 4000, 1024, 2100, true, 700, 1024},
        {"negative samples only", 0, 0, 1024, -5000, true, 0, 1024},
    };
    for (auto& c : cases) {
        port_group_member m;
        m.level = c.level;
        m.out_level = c.out_level;
        m.threshold = c.threshold;
        std::vector<int16_t> s(80, 0);
        // One sample sets the peak and the rest are zero, so an average over the frame would give
        // other levels. In the last row the peak is -5000, which counts as 0: negative samples do
        // not raise the level.
        s[10] = c.peak;
        // The call updates level and threshold in the member itself, also when it refuses the
        // frame: the refused echo still moves the level from 500 to 537.
        EXPECT_EQ(member_accept_frame(m, frame_of(s)), c.accepted) << c.what;
        EXPECT_EQ(m.level, c.new_level) << c.what;
        EXPECT_EQ(m.threshold, c.new_threshold) << c.what;
    }
    // Frames of another length pass untouched.
    port_group_member m;
    // Such a loud mix could refuse a faint frame of full length, so acceptance here comes from the
    // length of two samples.
    m.out_level = 30000;
    EXPECT_TRUE(member_accept_frame(m, frame_of({1, 2})));
    EXPECT_EQ(m.level, 0);
}

TEST_F(port_groups, gated_echo_stays_out_of_the_mix) {
    call_port& a = new_port("a@echo");
    call_port& b = new_port("b@echo");
    set_port_group(a, 13);
    set_port_group(b, 13);
    port_group& g = *find_port_group(13);
    // a talks loudly for a while, so b's mix is loud.
    for (int i = 0; i < 50; i++) {
        port_group_push_frame(g, a.number, tone_frame(700, 16000, i));
        mix_port_group(g);
    }
    // The gate needs a loud mix first. In the echo_gate table a mix level of 1000 refuses nothing,
    // while 4000 does, so without this the silence below could not be put down to the gate.
    ASSERT_GE(member_of(g, b).out_level, 1024);
    // b sends back a faint echo: it is dropped, so a hears nothing of it.
    port_group_push_frame(g, a.number, tone_frame(700, 16000, 50));
    port_group_push_frame(g, b.number, tone_frame(700, 500, 50));
    mix_port_group(g);
    // a's own frame is taken out of its mix and b's was refused, so the result is exact silence
    // and not b's tone at amplitude 500.
    EXPECT_EQ(samples_of(member_of(g, a).output), samples_of(flat_frame(0)));
}

TEST_F(port_groups, reset_member_and_out_level) {
    call_port& a = new_port("a@reset");
    call_port& b = new_port("b@reset");
    set_port_group(a, 14);
    set_port_group(b, 14);
    port_group& g = *find_port_group(14);
    port_group_push_frame(g, a.number, flat_frame(4000));
    mix_port_group(g);
    EXPECT_EQ(member_of(g, b).out_level, 1000);  // (3 x 0 + 4000) / 4
    // A level of 0 rises by an eighth of the peak: 4000 / 8 = 500. The level a member hears moves
    // faster, by a quarter.
    EXPECT_EQ(member_of(g, a).level, 500);
    // Two frames are left waiting on purpose. The reset must empty the queue as well as the
    // levels, or b would hear 4000 in the next mix.
    port_group_push_frame(g, a.number, flat_frame(4000));
    port_group_push_frame(g, a.number, flat_frame(4000));
    port_group_reset_member(g, a.number);
    port_group_reset_member(g, b.number);
    EXPECT_EQ(member_of(g, a).level, 0);
    EXPECT_EQ(member_of(g, b).out_level, 0);
    mix_port_group(g);
    EXPECT_EQ(samples_of(member_of(g, b).output)[0], 0);
}

TEST_F(port_groups, timer_follows_membership) {
    call_port& a = new_port("a@timer");
    call_port& b = new_port("b@timer");
    time_ns before = time_ns_now();
    set_port_group(a, 15);
    port_group& g = *find_port_group(15);
    ASSERT_TRUE(timeout_is_armed(g.timer));
    // The first tick comes 20 ms after the first member joined.
    EXPECT_GE(g.next_mix, before + 20 * ms);
    // The clock is read before and after the join, so the due time is held between two bounds
    // without relying on how fast the test runs.
    EXPECT_LE(g.next_mix, time_ns_now() + 20 * ms);
    EXPECT_EQ(g.timer.due.load(), g.next_mix);
    time_ns first = g.next_mix;
    // A second member must not move a tick that is already planned, or steady joining could put
    // off the mix for those already in.
    set_port_group(b, 15);
    EXPECT_EQ(g.next_mix, first);
    // The timer runs on while one member remains. When the last one leaves through set_port_group
    // the group itself goes, so from there on it is looked up by number and g is not used again.
    set_port_group(a, 0);
    EXPECT_TRUE(timeout_is_armed(g.timer));
    set_port_group(b, 0);
    EXPECT_EQ(find_port_group(15), nullptr);
    // A tick of a group that is gone does nothing.
    port_group_tick(15);
    EXPECT_EQ(find_port_group(15), nullptr);

    // The last member leaving stops the timer even while the group is kept.
    port_group& kept = get_or_create_port_group(16);
    // Working on the group directly leaves it in place when it becomes empty, so the timer can be
    // checked apart from the removal of the group.
    port_group_add_member(kept, a.number);
    ASSERT_TRUE(timeout_is_armed(kept.timer));
    port_group_remove_member(kept, a.number);
    EXPECT_FALSE(timeout_is_armed(kept.timer));
    // Leaving also takes away the jitter buffer through which the member received the mix.
    EXPECT_EQ(find_jitter_buffer(a, a.number, 2), nullptr);
    remove_port_group(16);
    // Port numbers outside the table are ignored.
    port_group& other = get_or_create_port_group(17);
    port_group_add_member(other, 512);
    port_group_add_member(other, -1);
    EXPECT_TRUE(other.members.empty());
    EXPECT_FALSE(timeout_is_armed(other.timer));
    remove_port_group(17);
}

TEST_F(port_groups, a_late_tick_mixes_twice_and_does_not_catch_up) {
    call_port& a = new_port("a@late");
    call_port& b = new_port("b@late");
    set_port_group(a, 18);
    set_port_group(b, 18);
    port_group& g = *find_port_group(18);
    // A tick stands for 20 ms and mixes two frames of 10 ms, so 4 of 6 remain however late it is.
    // After 10 ms of delay the next tick keeps to the old rhythm, 10 ms from now. After 100 ms the
    // old rhythm would lie 80 ms in the past, and the next tick is due at once.
    struct {
        const char* what;
        time_ns lateness;  // of the tick behind its due time
        int waiting_after;  // of 6 frames pushed
        bool at_once;       // the next tick is due now, not 20 ms on
    } cases[] = {
        {"on time", 0, 4, false},
        {"stalled 100 ms", 100 * ms, 4, true},
        {"late 10 ms", 10 * ms, 4, false},
    };
    for (auto& c : cases) {
        for (int i = 0; i < 6; i++)
            port_group_push_frame(g, a.number, flat_frame(int16_t(i + 1)));
        time_ns now = time_ns_now();
        // Moving the due time back makes the tick late without sleeping.
        g.next_mix = now - c.lateness;
        port_group_tick(18);
        port_group_member& m = member_of(g, a);
        // The slot count is added before the remainder because the write index may have wrapped
        // and be smaller than the read index; a plain difference would then be negative.
        int waiting = (m.write_index - m.read_index + group_ring_slots) % group_ring_slots;
        EXPECT_EQ(waiting, c.waiting_after) << c.what;
        // The output holds the second of the two mixes, so the value is that of frame 2.
        EXPECT_EQ(samples_of(member_of(g, b).output)[0], 2) << c.what;
        if (c.at_once) {
            EXPECT_LE(g.next_mix, time_ns_now()) << c.what;
        } else {
            // The new due time is counted from the old one and not from the clock, so small delays
            // do not add up.
            EXPECT_EQ(g.next_mix, now - c.lateness + 20 * ms) << c.what;
        }
        EXPECT_TRUE(timeout_is_armed(g.timer)) << c.what;
        // Clears the 4 frames still waiting, so the next row again starts with room for its six.
        port_group_reset_member(g, a.number);
    }
}

TEST_F(port_groups, ticks_run_on_the_rtp_scheduler) {
    call_port& a = new_port("a@ticks");
    call_port& b = new_port("b@ticks");
    set_port_group(a, 20);
    set_port_group(b, 20);
    port_group& g = *find_port_group(20);
    port_group_push_frame(g, a.number, flat_frame(7));
    port_group_push_frame(g, a.number, flat_frame(9));
    time_ns due = g.next_mix;
    // The RTP thread's turns, here on the test's thread, until the tick ran.
    wakeup_event event;
    wakeup_event_init(event);
    // The turns are run with srv_run_mutex held, and the same mutex is handed to the scheduler.
    mutex_lock(srv_run_mutex, "ticks_run_on_the_rtp_scheduler", 1);
    // The tick moves next_mix, which ends the loop. The limit of 50 turns keeps a tick that does
    // not come from hanging the test; the checks below then fail.
    for (int turn = 0; turn < 50 && g.next_mix == due; turn++)
        run_scheduler_turn(rtp_scheduler, srv_run_mutex, event);
    mutex_unlock(srv_run_mutex, "ticks_run_on_the_rtp_scheduler", 2);
    EXPECT_GE(time_ns_now(), due);
    // Both frames went into one tick, and the output keeps the later one, 9. The equal indexes
    // below confirm that the queue is empty.
    EXPECT_EQ(samples_of(member_of(g, b).output)[0], 9);
    port_group_member& m = member_of(g, a);
    EXPECT_EQ(m.read_index, m.write_index);
    EXPECT_GE(g.next_mix, due + 20 * ms);
    EXPECT_TRUE(timeout_is_armed(g.timer));
}

TEST_F(port_groups, announcements_queue_behind_the_playing_one) {
    port_group& g = get_or_create_port_group(19);
    // The first name leaves the list at once to be played, and the list keeps what follows it.
    port_group_play_announcement(g, str("first.wav second.wav"));
    EXPECT_EQ(text_of(g.announcement_list), "second.wav");
    // While one plays, new names go behind what is left.
    g.announcement.name = str("first.wav");
    port_group_play_announcement(g, str("third.wav"));
    EXPECT_EQ(text_of(g.announcement_list), "second.wav third.wav");
    g.announcement_list = str();
    // An empty list does not mean that nothing plays. The name is still set, so the new one waits,
    // and it is stored without a leading space.
    port_group_play_announcement(g, str("fourth.wav"));
    EXPECT_EQ(text_of(g.announcement_list), "fourth.wav");
    remove_port_group(19);
}

TEST_F(port_groups, each_mix_reaches_the_members_jitter_buffer_in_its_own_blocks) {
    call_port& a = new_port("a@jb");
    call_port& b = new_port("b@jb");
    set_port_group(a, 21);
    set_port_group(b, 21);
    port_group& g = *find_port_group(21);
    jitter_buffer& buffer = *find_jitter_buffer(a, a.number, 2);
    // Addresses of the sample blocks seen in the first round, in slot order, for comparison with
    // the later rounds.
    std::vector<const void*> blocks;
    for (int round = 0; round < 3; round++) {
        // Puts the indexes back so that a round fills slots 0 to 14 again. The strings in the
        // slots are kept, and with them their blocks.
        clear_jitter_indexes(buffer);
        for (int i = 0; i < 15; i++) {
            port_group_push_frame(g, b.number, flat_frame(int16_t(100 + i)));
            mix_port_group(g);
            // The newest frame is in the slot before write_index. Adding slots - 1 instead of
            // subtracting 1 keeps the value from going negative: a write_index of 0 gives the last
            // slot.
            int newest = (buffer.write_index + jitter_buffer::slots - 1) % jitter_buffer::slots;
            ASSERT_EQ(samples_of(buffer.frames[newest]), samples_of(flat_frame(int16_t(100 + i))))
                << round << " " << i;
            EXPECT_EQ(buffer.codecs[newest], 0) << "linear";
        }
        // Nothing reads from the buffer here, so the 15 mixes of the round must all be waiting.
        EXPECT_EQ(jitter_buffer_fill(buffer), 15);
        // Refilled slots keep their blocks: nothing allocates per mix.
        for (int i = 0; i < 15; i++) {
            const void* block = buffer.frames[i].buffer;
            if (round == 0)
                blocks.push_back(block);
            else
                EXPECT_EQ(block, blocks[size_t(i)]) << round << " " << i;
        }
    }
    // b hears silence: only its own frames went into the mix.
    jitter_buffer& heard = *find_jitter_buffer(b, b.number, 2);
    EXPECT_EQ(samples_of(heard.frames[heard.read_index]), samples_of(flat_frame(0)));
}

class port_group_announcements : public port_groups {
  protected:
    // The base fixture is set up first, then the codecs and the hooks that playing a file needs.
    // The queue is run last, so requests from before the test are done with when it starts.
    void SetUp() override {
        port_groups::SetUp();
        init_codecs();
        fill_media_hooks();
        process_media_queue();
    }
    // Requests the test left behind are handled before the base fixture is taken down.
    void TearDown() override {
        process_media_queue();
        port_groups::TearDown();
    }
    temp_folder folder;
};

TEST_F(port_group_announcements, the_list_plays_once_file_after_file) {
    call_port& a = new_port("a@ann");
    set_port_group(a, 22);
    port_group& g = *find_port_group(22);
    // "space1" is ten frames of silence, "space2" twenty.
    port_group_play_announcement(g, str("space1 space2"));
    EXPECT_EQ(text_of(g.announcement.name), "space");
    EXPECT_EQ(text_of(g.announcement_list), "space2");
    // Mixes 1 to 10 play the frames of the first file. Mix 11 finds its end and opens the second
    // without playing from it, mixes 12 to 31 play its twenty frames, and mix 32 closes it. The
    // last five mixes show that nothing starts over.
    const struct {
        int mixes;
        bool open;
        const char* left;
    } steps[] = {{10, true, "space2"}, {1, true, ""}, {20, true, ""}, {1, false, ""},
                 {5, false, ""}};
    int done = 0;
    for (const auto& step : steps) {
        for (int i = 0; i < step.mixes; i++) mix_port_group(g);
        done += step.mixes;
        EXPECT_EQ(!str_is_empty(g.announcement.name), step.open) << done;
        EXPECT_EQ(text_of(g.announcement_list), step.left) << done;
    }
}

TEST_F(port_group_announcements, every_member_hears_the_announcement) {
    std::string path = folder.file("welcome.wav");
    // 800 samples are ten frames, so the single mix below lies well within the file.
    write_bytes_to(path, wav_of(1, pcm_bytes(std::vector<int16_t>(800, 1234))));
    call_port& a = new_port("a@hear");
    call_port& b = new_port("b@hear");
    set_port_group(a, 23);
    set_port_group(b, 23);
    port_group& g = *find_port_group(23);
    port_group_play_announcement(g, to_str(path));
    process_media_queue();  // loaded
    port_group_push_frame(g, a.number, flat_frame(10));
    mix_port_group(g);
    // The announcement reaches both members, and a member's own frame is still taken out: a hears
    // 1234 alone, while b hears 1234 + 10 = 1244.
    EXPECT_EQ(samples_of(member_of(g, a).output), samples_of(flat_frame(1234)));
    EXPECT_EQ(samples_of(member_of(g, b).output), samples_of(flat_frame(1244)));
}

}  // namespace media_port_groups
}  // namespace
