// Music on hold: file sources that every held caller hears at the same
// point, and RTP music receivers that decode a stream sent to a UDP port of
// the system into a ring that all sources of that port read.
//
// A stream source is written "rtp:" port [":" codec [":" address]]. The
// receiver takes packets only from the address given: a unicast address is
// the one sender it accepts; a multicast group is joined, and the receiver
// takes what is sent to the group. Without an address it takes nothing.
// Any other source is a music file, named with or without "file:" in front.
#pragma once

#include <poll.h>

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "base/mutex.h"
#include "base/str.h"
#include "base/time_values.h"
#include "media/codec_registry.h"
#include "media/payload_conversion.h"
#include "net/udp.h"
#include "sip/callport/port_records.h"

struct rtp_music_receiver {
    enum { ring_size = 1024, max_packet = 65536, max_samples = 32768 };

    UDP udp4, udp6;
    int16_t ring[ring_size] = {};
    int16_t ring_write_index = 0;
    int port = 0;
    codec_id codec = 0;
    uint32_t stream_ssrc = 0;
    bool have_ssrc = false;  // no packet accepted yet
    time_ns last_packet = 0;
    codec_state state;
    // The accepted sender or multicast group; empty: none.
    ip_adr source;
    bool multicast = false;
    // Packets dropped: from another sender than the configured one, and
    // short or malformed ones.
    uint64_t foreign_packets = 0;
    uint64_t bad_packets = 0;
    mutex lock{lock_rank_media};  // the music lock of this ring
    // Buffers prepared once, so that no packet allocates.
    std::unique_ptr<unsigned char[]> packet{new unsigned char[max_packet]};
    std::unique_ptr<int16_t[]> samples{new int16_t[max_samples]};
};

// The receiver of a port; null when there is none.
rtp_music_receiver* find_music_receiver(int port);
// Number of receivers.
int moh_rtp_count();
// The socket's descriptor can be polled.
bool is_udp_usable(const UDP& u);

// One datagram of a receiver, its sender already accepted, arriving at now.
void on_rtp(rtp_music_receiver& r, const unsigned char* packet, int length, time_ns now);
// count samples from the ring into out, moving the read index; first puts
// the index half a ring behind the writer.
void get_samples(rtp_music_receiver& r, int16_t& read_index, bool first, int16_t* out,
                 int count);

// The RTP thread's share: the receivers' sockets to poll, and the handling
// of a ready one (false when the descriptor is no receiver's). Every
// waiting datagram is read; a sender other than the configured one is
// dropped and counted.
void collect_music_descriptors(std::vector<pollfd>& out);
bool music_descriptor_ready(const pollfd& entry, time_ns arrival);

// Milliseconds since the music clock started (at process start): the
// point of the loop every file source plays.
int64_t music_clock_ms();
