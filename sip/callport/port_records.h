// The records a call port is built from: its jitter buffers, its queue of
// received packets, its route sets and relayed media sockets, and the media
// side's records. Those of the RTP engine carry here only what the port's
// table, life cycle and shared operations use; the engine adds its members
// to them. The codec side's states live with the codecs and are held by
// handle (media_object).
#pragma once

#include <bit>
#include <cstdint>
#include <map>
#include <vector>

#include "base/str.h"
#include "base/time_values.h"
#include "crypto/hmac.h"
#include "crypto/srtp_ctr.h"
#include "net/ip_address.h"
#include "net/udp.h"
#include "names/sip_address.h"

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

// Tone generator of a key sent or received (zero when idle); the indexes
// run through the row and the column tone's table.
struct dtmf_tone {
    int key = -1;
    int samples = 0;
    int low_index = 0;
    int high_index = 0;
};

// In-band key detector of the received audio; keys found wait in digits.
// The media code fills the block of 160 samples and classifies it.
struct dtmf_detector {
    str digits;
    int block[160] = {};
    int count = 0;
    int energy[9] = {};
    char history[3] = {'?', '?', '?'};  // results of the last three blocks, oldest first
};
// The digits found so far; the detector keeps none.
str take_detected_digits(dtmf_detector& d);

// Busy-tone detector of the received audio, tuned by tone_thres and
// tone_repeat; busy is set once a cadence or a constant tone was found. The
// media code fills the block of 640 samples and classifies it.
struct tone_detector {
    bool busy = false;
    int repeat_count = 5;  // cadence changes needed
    int threshold = 50;    // power of the strongest frequency below which a block is silence
    int samples[640] = {};
    int fill = 0;
    int power[7] = {};
    char last_class = 'n';
    int run = 0;
    int cadence = 0;
};
void reset_tone_detector(tone_detector& d, int threshold, int repeat_count);

// One received packet of the current RTCP report interval.
struct packet_record {
    int sequence = 0;  // extended sequence number; the slot is empty while copies is 0
    uint32_t timestamp = 0;
    uint32_t arrival = 0;  // 1/8000 s of the monotonic clock
    uint32_t copies = 0;
};

// RTCP and RTCP-XR figures of a port; the engine's media code works them.
// Arrival times are the monotonic clock in 1/8000 s.
struct rtcp_state {
    bool first = true;  // no report has been sent or received yet

    // What the far end's "rtcp-xr" attribute asked for.
    bool xr_enabled = false;
    int loss_rle_max = 0;
    int dup_rle_max = 0;
    int rcpt_times_max = 0;
    bool stat_summary = false;
    bool voip_metrics = false;

    // The packets of the interval, by extended sequence number modulo the
    // table's size; low and high bound the numbers present.
    std::vector<packet_record> packets;
    int packet_count = 0;
    int packet_low = 0;
    int packet_high = 0;
    int last_reported_seq = 0;
    bool last_reported_set = false;

    // Round trip and the far end's Receiver Reference Time.
    uint32_t lrr = 0;
    bool lrr_set = false;
    time_ns lrr_time = 0;
    int rtt = 0;  // 1/65536 s
    int rtt_samples = 0;

    // Burst and gap analysis.
    bool in_burst = false;
    uint32_t history = ~0u;
    int window[18] = {};
    int steps = 0;
    int lost = 0;
    int discarded = 0;
    int burst_start = 0;
    int burst_lost = 0;
    int burst_steps = 0;
    int gap_lost = 0;
    int gap_steps = 0;
    int burst_time = 0;
    int last_seq = 0;
    int first_arrival = 0;
    int last_arrival = 0;
    int bursts = 0;

    // The blocks of the last interval (no bytes while none).
    unsigned char stat_summary_block[40] = {};
    int stat_summary_length = 0;
    unsigned char voip_metrics_block[36] = {};
    int voip_metrics_length = 0;
    int mean_jitter_ms = 0;

    // Interarrival jitter.
    bool jitter_started = false;
    uint32_t last_timestamp = 0;
    uint32_t last_arrival_time = 0;
    int jitter_min = 0;
    int jitter_max = 0;
    int jitter = 0;         // 1/8000 s
    int jitter_scaled = 0;  // the estimate times 16
    int jitter_count = 0;
    int64_t jitter_sum = 0;
    int64_t jitter_squares = 0;

    // Sequence numbers of the received stream for the report block: the
    // highest seen with its wrap count, the first, the packets counted, and
    // both counts at the previous report.
    bool sequence_started = false;
    uint16_t max_seq = 0;
    uint32_t cycles = 0;
    uint32_t base_seq = 0;
    uint32_t bad_seq = 0;
    uint32_t received = 0;
    uint32_t expected_prior = 0;
    uint32_t received_prior = 0;

    // RTCP datagrams dropped as short or malformed.
    unsigned bad_packets = 0;
};


// The keys and keystream of one SRTP or SRTCP stream: the counter-mode
// state with its session keys, and the session authentication key's pads.
struct srtp_key_set {
    aes_ctr_context cipher;
    hmac_sha1_pads auth = {};
};

// The replay record of one sender (SSRC): the highest packet index that
// passed its tag and a bit per index of the 64 below and at it.
struct srtp_replay_window {
    bool used = false;
    uint32_t ssrc = 0;
    uint64_t highest = 0;
    uint64_t seen = 0;  // bit n: index highest - n arrived
    uint32_t last_use = 0;
};

// The keys and state of one SRTP direction (the engine's srtp.h works on
// it).
struct srtp_context {
    enum { replay_senders = 4 };
    str ssrc;             // 4 bytes: the port's SSRC on sending, zeros on receiving
    int tag_length = 10;  // bytes of the SRTP authentication tag
    int mki_length = 0;   // bytes of the MKI, 0 none
    uint32_t mki_value = 0;
    uint32_t roc = 0;     // rollover counter of the RTP packet index
    bool keyed = false;
    srtp_key_set rtp;
    srtp_key_set rtcp;
    // Receiving: one window per sender for RTP and for SRTCP, the least
    // recently used given to a new sender.
    srtp_replay_window rtp_replay[replay_senders];
    srtp_replay_window rtcp_replay[replay_senders];
    uint32_t replay_clock = 0;
};

// One buffered packet of a capture: the UDP payload with its addresses.
struct capture_entry {
    str data;
    adr_port source;
    adr_port destination;
};

// Packet capture of the port's SIP and media into a pcap file; active while
// file is not empty. Packets wait by their time stamp (microseconds since
// the epoch) until a batch is written.
struct packet_capture {
    time_ms start_ms = 0;
    time_ns start_ns = 0;
    str file;
    bool first = true;
    std::map<uint64_t, capture_entry> packets;
    int buffered = 0;
};
inline bool is_capture_active(const packet_capture& c) {
    return !str_is_empty(c.file);
}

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
class call_recorder;

// What a media file's handle does to the audio thread's cache: a handle
// that names a file holds one open of it, so a copy opens it once more and
// the last handle's close lets it go. Filled with the media side's by the
// server half's wiring; unset (no media side), nothing is posted.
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
    // n bytes of samples (silence while not loaded), or "" at the end: the
    // reader's own frame, valid until its next read; a caller that keeps no
    // copy lets every frame reuse one buffer.
    const str& read_media(int n);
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
    str frame;  // the last piece read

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
    const str& read_moh(int n);  // always n bytes, valid until the next read
    void close();

    int kind = 0;  // 0 file, 2 RTP stream
    str text;
    int16_t ring_read_index = 0;
    media_file file;
    bool first_read = false;
    int port = 0;
    str frame;  // the last stream or silence piece read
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
