// The records a call port is built from: its jitter buffers, its queue of
// received packets, its route sets and relayed media sockets, and the media
// side's records. Those of the RTP engine carry here only what the port's
// table, life cycle and shared operations use; the engine adds its members
// to them. The codec side's states live with the codecs and are held by
// handle (media_object).
#pragma once

#include <cstdint>
#include <vector>

#include "base/str.h"
#include "base/time_values.h"
#include "net/ip_address.h"
#include "net/udp.h"
#include "sip/sip_address.h"

// A source's receive buffer: 16 slots of 10-ms coded frames with codec id
// and RTP timestamp, in timestamp order, at most 15 queued. Built and reset
// to audio mode 1, no source, both indexes 0.
struct jitter_buffer {
    enum { slots = 16 };
    unsigned char audio_mode = 1;
    int source_port = -1;
    int source_kind = -1;  // 0 the source sends into the port, 1 the port listens into it
    int read_index = 0;
    int write_index = 0;
    str frames[slots];
    int codecs[slots] = {};
    uint32_t timestamps[slots] = {};
};
void reset_jitter_buffer(jitter_buffer& b);
inline void clear_jitter_indexes(jitter_buffer& b) {
    b.read_index = 0;
    b.write_index = 0;
}
// write_index - read_index, plus 16 when negative.
int jitter_buffer_fill(const jitter_buffer& b);

// A received packet waiting to be decoded in sequence.
struct rtp_queue_entry {
    int sequence = 0;
    uint32_t codec = 0;
    str payload;
};

// The route set learned for one remote tag: the hops in sending order, then
// the remote target; a fixed entry keeps its hops.
struct route_set_entry {
    bool fixed = false;
    std::vector<sip_address> hops;
};

// The socket of one relayed non-audio media line (1 image, 2 video).
struct extra_media_entry {
    UDP socket;
    time_ns time = 0;
    adr_port address;
};

// Tone generator of a key sent or received (zero when idle).
struct dtmf_tone {
    int key = -1;
    int samples = 0;
};

// In-band key detector of the received audio; keys found wait in digits.
struct dtmf_detector {
    str digits;
};
// The digits found so far; the detector keeps none.
str take_detected_digits(dtmf_detector& d);

// Busy-tone detector of the received audio, tuned by tone_thres and
// tone_repeat.
struct tone_detector {
    bool busy = false;
    int repeat_count = 0;
    int threshold = 0;
};
void reset_tone_detector(tone_detector& d, int threshold, int repeat_count);

// RTCP and RTCP-XR figures of a port.
struct rtcp_state {
    bool first = true;  // no report has been sent or received yet
};

// The port's music-on-hold source; active while its text is not empty.
struct moh_source {
    str text;
};
inline bool moh_is_active(const moh_source& m) {
    return !str_is_empty(m.text);
}

// A file opened for playback through the audio thread.
struct media_file {
    str name;
};

// One recording of a port by its identifier.
struct recording_entry {
    str file;
    bool compress = false;
    bool append = false;
    int duration = 0;
};

// The keys and state of one SRTP direction.
struct srtp_context {
    str key;
    int tag_length = 10;  // bytes of the authentication tag
    int mki_length = 0;   // bytes of the MKI, 0 none
    uint32_t mki_value = 0;
};

// Packet capture of the port's SIP and media.
struct packet_capture {
    bool active = false;
};

// Functions of the side that owns a held object; unset, the handle stays
// empty.
struct media_object_ops {
    void* (*make)(const void* source);  // a new object, a copy of source when given
    void (*drop)(void* object);
    void (*reset)(void* object);
};

// An object of the codec side (codec_state, payload_map, fax_receiver) that a
// call port owns: built, copied and reset through the functions the codec
// side registers at start-up, and made on first use when it was not yet.
template <class T>
class media_object {
  public:
    static inline media_object_ops ops = {};

    media_object() = default;
    media_object(const media_object& other) {
        if (other.object && ops.make) object = static_cast<T*>(ops.make(other.object));
    }
    media_object& operator=(const media_object& other) {
        if (this == &other) return *this;
        release();
        if (other.object && ops.make) object = static_cast<T*>(ops.make(other.object));
        return *this;
    }
    ~media_object() {
        release();
    }

    // The object; null while the codec side has registered nothing.
    T* get() {
        if (!object && ops.make) object = static_cast<T*>(ops.make(nullptr));
        return object;
    }
    const T* peek() const {
        return object;
    }
    void reset() {
        if (object && ops.reset) ops.reset(object);
    }

  private:
    void release() {
        if (object && ops.drop) ops.drop(object);
        object = nullptr;
    }
    T* object = nullptr;
};

struct codec_state;
struct payload_map;
struct fax_receiver;
