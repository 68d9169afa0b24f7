// Port groups and their N-1 conference mix on the RTP scheduler.
#include "media/port_groups.h"

#include <cstring>

#include "base/callback.h"
#include "media/rtp_send.h"
#include "sip/callport/call_port.h"
#include "sip/callport/port_shared.h"

namespace {

// Mixes the sound of a group's members and gives each member the sum without its own part.
// port_group_push_frame puts arriving frames into the member's ring; a timer on rtp_scheduler runs
// port_group_tick, which takes them out through mix_port_group, appends the results to the
// members' jitter buffers and arms the timer again. The first member starts this cycle and the
// removal of the last one stops it. The two sides also meet in the levels: the mix records how
// loud a member's output is, and member_accept_frame uses that to judge the member's input.
const time_ns tick_interval = time_ns(20) * 1000000;

// Map entries do not move when others are added or erased, so a group's address stays valid until
// the group itself is removed.
std::map<unsigned, port_group>& groups() {
    static std::map<unsigned, port_group> table;
    return table;
}

// memcpy because the text's bytes need not be aligned for int16_t.
int16_t sample_at(const char* data, int i) {
    int16_t s;
    memcpy(&s, data + 2 * i, sizeof s);
    return s;
}

// Clamps instead of wrapping: 40000 becomes 32767.
void set_sample(char* data, int i, int32_t value) {
    if (value > 32767) value = 32767;
    if (value < -32768) value = -32768;
    int16_t s = int16_t(value);
    memcpy(data + 2 * i, &s, sizeof s);
}

// The largest sample of the frame, 0 when none is above 0.
int peak_of(const char* data, int samples) {
    int peak = 0;
    for (int i = 0; i < samples; i++) {
        int s = sample_at(data, i);
        if (s > peak) peak = s;
    }
    return peak;
}

int next_slot(int index) {
    return index == group_ring_slots - 1 ? 0 : index + 1;
}

int waiting_frames(const port_group_member& m) {
    // Negative once the writer has wrapped and the reader has not: write index 1 and read index at
    // the last slot mean two frames. Equal indices mean an empty ring.
    int n = m.write_index - m.read_index;
    return n < 0 ? n + group_ring_slots : n;
}

}  // namespace

port_group* find_port_group(unsigned id) {
    auto it = groups().find(id);
    return it == groups().end() ? nullptr : &it->second;
}

port_group& get_or_create_port_group(unsigned id) {
    port_group& g = groups()[id];
    g.id = id;
    return g;
}

void remove_port_group(unsigned id) {
    groups().erase(id);
}

void clear_port_groups() {
    groups().clear();
}

int port_group_count() {
    return int(groups().size());
}

void port_group_add_member(port_group& group, int port) {
    if (!is_port_number(port)) return;
    // A port that is already a member keeps its ring and does not claim its jitter buffer again.
    if (group.members.count(port)) return;
    // Must be read before the next line inserts the member.
    bool first = group.members.empty();
    port_group_member& m = group.members[port];
    // Slots get their full size now, so that pushing a frame of the usual length only copies
    // bytes.
    for (str& slot : m.ring)
        slot = str(static_cast<const char*>(nullptr), group_frame_bytes);
    m.output = str(static_cast<const char*>(nullptr), group_frame_bytes);
    claim_jitter_buffer(get_call_port(port), port, 2);
    if (first) {
        group.next_mix = time_ns_now();
        port_group_arm(group);
    }
}

void port_group_remove_member(port_group& group, int port) {
    if (!is_port_number(port)) return;
    release_jitter_buffer(get_call_port(port), port, 2);
    group.members.erase(port);
    // The empty group stays in the table; its timer starts again with the next first member.
    if (group.members.empty()) clear(group.timer);
}

// Returns false for a frame to be left out of the mix: one that is quiet in itself and also quiet
// against what the member is being sent. A frame of another length is let through without being
// measured.
bool member_accept_frame(port_group_member& m, const str& frame) {
    if (str_length(frame) != group_frame_bytes) return true;
    int a = peak_of(str_data(frame), group_frame_samples);
    // Rises by an eighth of the difference, falls by a 128th: from 800, a peak of 1600 gives 900,
    // a peak of 0 gives 793.
    m.level = m.level < a ? (7 * m.level + a) / 8 : (127 * m.level + a) / 128;
    if (m.level >= m.threshold) {
        // Input far above the threshold slowly raises it: 1024 becomes 1028.
        if (m.level > 4 * m.threshold) m.threshold = m.threshold * 256 / 255;
        return true;
    }
    int half = m.out_level / 2;
    // With out_level 4000, a frame of peak 1500 and level 1400 is dropped if that level is below
    // the threshold. Dropping also lowers the threshold, by steps that end at 1024.
    if (half >= a && half >= m.level && m.out_level >= 1024) {
        if (m.threshold > 1024) m.threshold = m.threshold * 2047 / 2048;
        return false;
    }
    return true;
}

void port_group_push_frame(port_group& group, int port, const str& frame) {
    if (str_is_empty(frame)) return;
    auto it = group.members.find(port);
    if (it == group.members.end()) return;
    port_group_member& m = it->second;
    // The frame is measured even when the ring has no room, so the level stays current. With six
    // frames waiting the new one is dropped, which bounds the delay.
    if (!member_accept_frame(m, frame) || waiting_frames(m) > 5) return;
    str& slot = m.ring[m.write_index];
    int length = str_length(frame);
    if (str_length(slot) == length)
        copy_linear(slot, frame);
    else
        slot = str(str_data(frame), length);
    // The mixer checks this length before it reads the slot's samples.
    m.lengths[m.write_index] = length;
    m.write_index = next_slot(m.write_index);
}

// Equal indices make the old frames unreachable, so the slots need no clearing. The learned
// threshold is kept.
void port_group_reset_member(port_group& group, int port) {
    auto it = group.members.find(port);
    if (it == group.members.end()) return;
    port_group_member& m = it->second;
    m.read_index = 0;
    m.write_index = 0;
    m.level = 0;
    m.out_level = 0;
}

void port_group_play_announcement(port_group& group, const str& names) {
    // While a file is open, new names queue behind it. Otherwise "a b c" opens a and leaves "b c"
    // in the list.
    if (!str_is_empty(group.announcement.name)) {
        if (!str_is_empty(group.announcement_list)) str_append_char(group.announcement_list, ' ');
        str_append(group.announcement_list, names);
        return;
    }
    str first = str_field(names, 0, ' ');
    group.announcement_list = str_rest(names, 1, ' ');
    if (!str_is_empty(first)) group.announcement.open(first, false);
}

void mix_port_group(port_group& group) {
    int32_t* sums = group.sums;
    for (int i = 0; i < group_frame_samples; i++)
        sums[i] = 0;
    for (auto& [port, m] : group.members) {
        if (waiting_frames(m) == 0) {
            m.current = -1;
            continue;
        }
        // Remembers the slot for the second loop, which subtracts the same frame after read_index
        // has moved on.
        m.current = m.read_index;
        m.read_index = next_slot(m.read_index);
        // A frame of another length is used up but adds no sound.
        if (m.lengths[m.current] != group_frame_bytes) continue;
        const char* own = str_data(m.ring[m.current]);
        for (int i = 0; i < group_frame_samples; i++)
            sums[i] += sample_at(own, i);
    }
    if (!str_is_empty(group.announcement.name)) {
        // A piece shorter than a frame marks the end of the file and is not mixed.
        const str& piece = group.announcement.read_media(group_frame_bytes);
        if (str_length(piece) == group_frame_bytes) {
            const char* data = str_data(piece);
            for (int i = 0; i < group_frame_samples; i++)
                sums[i] += sample_at(data, i);
        } else {
            // The next file contributes from the next mix on.
            group.announcement.close();
            if (!str_is_empty(group.announcement_list)) {
                str next = str_field(group.announcement_list, 0, ' ');
                group.announcement_list = str_rest(group.announcement_list, 1, ' ');
                if (!str_is_empty(next)) group.announcement.open(next, false);
            }
        }
    }
    for (auto& [port, m] : group.members) {
        if (!is_port_number(port)) continue;
        if (str_length(m.output) != group_frame_bytes)
            m.output = str(static_cast<const char*>(nullptr), group_frame_bytes);
        char* out = str_data_writable(m.output);
        // Only a frame that went into the sums is taken out again.
        bool in_sums = m.current >= 0 && m.lengths[m.current] == group_frame_bytes;
        if (in_sums) {
            const char* own = str_data(m.ring[m.current]);
            // The subtraction is done in 32 bits before clamping: with members at 30000 and 20000
            // the sum is 50000, and the first still hears exactly 20000.
            for (int i = 0; i < group_frame_samples; i++)
                set_sample(out, i, sums[i] - sample_at(own, i));
        } else {
            for (int i = 0; i < group_frame_samples; i++)
                set_sample(out, i, sums[i]);
        }
        int a = peak_of(out, group_frame_samples);
        // Rises by a quarter of the difference and falls by a 64th: from 1000, a peak of 2000
        // gives 1250.
        m.out_level = m.out_level < a ? (3 * m.out_level + a) / 4 : (63 * m.out_level + a) / 64;
        jitter_buffer_append(get_call_port(port), port, 2, 0,
                             reinterpret_cast<const uint8_t*>(out), group_frame_bytes);
    }
}

void port_group_tick(int id) {
    // The timer carries the id, not a pointer, so a tick for a group that has been removed finds
    // nothing and ends the cycle.
    port_group* group = find_port_group(unsigned(id));
    if (!group) return;
    // Two frames per tick, so one 20 ms interval takes up to two frames from a member's ring.
    mix_port_group(*group);
    mix_port_group(*group);
    port_group_arm(*group);
}

void port_group_arm(port_group& group) {
    // Counts from the planned time, so small delays do not add up: due at 100 ms and run at 103,
    // the next is due at 120. Run at 130, it is due at once, and the lost time is not made up.
    group.next_mix += tick_interval;
    time_ns now = time_ns_now();
    if (group.next_mix < now) group.next_mix = now;
    group.timer.callback(rtp_scheduler, group.next_mix,
                         callback_argument(port_group_tick, int(group.id)));
}
