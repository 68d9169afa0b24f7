// Port groups: the conference mix of the server half. Every 10 ms a group
// adds up one frame of each member (and of its announcement) and gives each
// member the sum without its own part; a gate keeps a member's echo out.
// Everything here needs srv_run_mutex.
#pragma once

#include <cstdint>
#include <map>

#include "base/str.h"
#include "base/time_values.h"
#include "base/timer.h"
#include "sip/callport/port_records.h"

enum { group_frame_bytes = 160, group_frame_samples = 80, group_ring_slots = 8 };

// One member of a group (named apart from the C library's group_member()).
struct port_group_member {
    int read_index = 0;  // frames waiting: (write_index - read_index) mod 8
    int write_index = 0;
    // Received frames waiting to be mixed, each copied into the slot's own
    // buffer, and the bytes each slot holds.
    str ring[group_ring_slots];
    int lengths[group_ring_slots] = {};
    int current = -1;   // slot of the frame in the mix in progress; -1 none
    int level = 0;      // smoothed peak of the received frames
    int out_level = 0;  // smoothed peak of the mixes sent to the member
    int threshold = 1024;
    // The member's last mix, written in place every 10 ms.
    str output;
};

struct port_group {
    unsigned id = 0;
    timeout timer;
    time_ns next_mix = 0;
    media_file announcement;
    str announcement_list;
    bool moderated = false;
    std::map<int, port_group_member> members;  // by port number
    int32_t sums[group_frame_samples] = {};
};

// The groups by id.
port_group* find_port_group(unsigned id);
port_group& get_or_create_port_group(unsigned id);
void remove_port_group(unsigned id);
// Forgets every group (Reset).
void clear_port_groups();
int port_group_count();

// Joins and leaves: the port's own jitter buffer of kind 2 carries the mix;
// the first member starts the timer, the last one stops it.
void port_group_add_member(port_group& group, int port);
void port_group_remove_member(port_group& group, int port);
// A 10-ms piece of the member's decoded audio (the caller leaves out muted
// ports, and non-moderators of a moderated group); at most 6 frames wait.
void port_group_push_frame(port_group& group, int port, const str& frame);
// After the end of a telephone event: the member's queue and levels start
// afresh.
void port_group_reset_member(port_group& group, int port);
void port_group_play_announcement(port_group& group, const str& names);

// The echo gate: whether the received frame goes into the mix.
bool member_accept_frame(port_group_member& member, const str& frame);
// One 10-ms mix of the group.
void mix_port_group(port_group& group);
// The timer of the group (two mixes per tick, every 20 ms; a late tick does
// not catch up) and its arming on the RTP scheduler.
void port_group_tick(int id);
void port_group_arm(port_group& group);
