// The records a call port is built from: its jitter buffers, its queue of
// received packets, its route sets and relayed media sockets, and the media
// side's records. Those of the RTP engine carry here only what the port's
// table, life cycle and shared operations use; the engine adds its members
// to them. The codec side's states live with the codecs and are held by
// handle (media_object).
#pragma once

#include <bit>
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


// The keys and state of one SRTP direction.
struct srtp_context {
    str key;
    int tag_length = 10;  // bytes of the authentication tag
    int mki_length = 0;   // bytes of the MKI, 0 none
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
struct gsm_state;
struct call_recorder;

// What a media file's handle does to the audio thread's cache: a handle
// that names a file holds one open of it, so a copy opens it once more and
// the last handle's close lets it go. Filled by the media side; unset (no
// media side), nothing is posted.
struct media_file_hook_table {
    void (*retain)(const str& name);   // one more open of the file
    void (*release)(const str& name);  // one close of the file
};
extern media_file_hook_table media_file_hooks;

// A file played through the audio thread's WAV cache: silence until the
// audio thread has loaded it, then 10-ms pieces of 16-bit linear audio. The
// operations other than construction, copy and destruction are the media
// side's.
struct media_file {
    media_file() = default;
    explicit media_file(const str& file_name);  // opens it, keep off
    media_file(const media_file& other) { copy_from(other); }
    media_file& operator=(const media_file& other) {
        if (this != &other) {
            let_go();
            copy_from(other);
        }
        return *this;
    }
    ~media_file() { let_go(); }

    void open(const str& file_name, bool keep);
    void close();
    // n bytes of samples (silence while not loaded), or "" at the end.
    str read_media(int n);
    void read_header();
    void skip_ms(int ms);
    void rewind();
    int duration_ms() const;

    str name;  // "space" for a silence file; empty when closed
    str data;  // the file's bytes, shared with the cache entry
    bool loaded = false;
    int length = 0;    // bytes of the data chunk
    int offset = 0;    // position of the data chunk's body in data
    int position = 0;  // read position from the start of the data chunk
    int speed = 1;
    unsigned format = 0;
    str decoded;  // GSM samples decoded and not yet returned
    bool swap = std::endian::native == std::endian::big;  // file bytes to host order
    media_object<gsm_state> gsm;

  private:
    // A silence file ("space" and a length) has format 255 and no open.
    bool holds_open() const {
        return !str_is_empty(name) && format != 255;
    }
    void let_go() {
        if (holds_open() && media_file_hooks.release) media_file_hooks.release(name);
    }
    void copy_from(const media_file& o) {
        name = o.name;
        data = o.data;
        loaded = o.loaded;
        length = o.length;
        offset = o.offset;
        position = o.position;
        speed = o.speed;
        format = o.format;
        decoded = o.decoded;
        swap = o.swap;
        gsm = o.gsm;
        if (holds_open() && media_file_hooks.retain) media_file_hooks.retain(name);
    }
};

// The port's music-on-hold source: a file played as one endless loop since
// the process started, or an RTP stream received on a UDP port; active
// while its text is not empty. The operations are the media side's.
struct moh_source {
    void set(const str& source);
    str read_moh(int n);  // always n bytes
    void close();

    int kind = 0;  // 0 file, 2 RTP stream
    str text;
    int16_t ring_read_index = 0;
    media_file file;
    bool first_read = false;
    int port = 0;
};
inline bool moh_is_active(const moh_source& m) {
    return !str_is_empty(m.text);
}

// One recording of a port by its identifier, with the recorder that writes
// it (the media side's; a copy of an entry gets an idle recorder).
struct recording_entry {
    str file;
    bool compress = false;
    bool append = false;
    int duration = 0;
    media_object<call_recorder> recorder;
};
