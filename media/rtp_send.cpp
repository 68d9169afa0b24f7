// The 10-ms clock, packet building, jitter buffers and pass-through.
#include "media/rtp_send.h"

#include <array>
#include <cmath>
#include <cstring>
#include <set>
#include <vector>

#include "base/callback.h"
#include "base/format.h"
#include "base/lateness_histogram.h"
#include "base/log.h"
#include "base/mutex.h"
#include "base/text_utils.h"
#include "base/timer.h"
#include "link/dialog_messages.h"
#include "link/srv_registry.h"
#include "media/codec_registry.h"
#include "media/fax_reception.h"
#include "media/inband_dtmf.h"
#include "media/media_timers.h"
#include "media/multicast.h"
#include "media/packet_capture.h"
#include "media/payload_conversion.h"
#include "media/port_links.h"
#include "media/recorder.h"
#include "media/rtcp.h"
#include "media/rtp_bytes.h"
#include "media/rtp_input.h"
#include "media/srtp.h"
#include "net/run_locks.h"
#include "net/udp.h"
#include "sip/callport/call_port.h"
#include "sip/callport/port_requests.h"
#include "sip/callport/port_responses.h"
#include "sip/callport/port_shared.h"

namespace {

const int samples_per_frame = 80;  // 10 ms at 8000 Hz
const int most_queued = jitter_buffer::slots - 1;
const int silent_packets_left_out = 50;
const int hold_batches_per_noise = 100;
const int late_ticks_caught_up = 4;
const int rtp_header_length = 12;
const unsigned char comfort_noise_level = 0x28;
const int comfort_noise_payload_type = 13;
const int linear_frame_bytes = 2 * samples_per_frame;
const int rtcp_first_delay_ms = 100;
const int media_start_packets = 50;
// Room behind a packet for the SRTP tag and its MKI.
const int srtp_room = 32;

timeout rtp_clock;
time_ns rtp_clock_due = 0;
lateness_histogram clock_lateness;
// The ports the clock walks, in the order of the Call-ID map; kept between
// ticks so that walking allocates nothing.
std::vector<int> clock_ports;

// Packets are built here, one at a time, under srv_run_mutex.
uint8_t packet_buffer[rtp_packet_capacity + rtp_header_length];
uint8_t payload_buffer[rtp_packet_capacity];
// The protected form of the packet being sent.
uint8_t wire_buffer[rtp_packet_capacity + rtp_header_length + srtp_room];
// The packet handed to the multicast sockets, and the linear frames of the
// mix, the music and the recorders; each handle keeps its block.
str multicast_text;
str mix_text;
str record_text;

int frames_per_packet(const call_port& port) {
    int ptime = port.ptime;
    if (ptime < rtp_clock_period_ms) ptime = rtp_clock_period_ms;
    if (ptime > longest_packet_time_ms) ptime = longest_packet_time_ms;
    return ptime / rtp_clock_period_ms;
}

int payload_type_of(call_port& port, int codec) {
    payload_map* map = port.payload_types.get();
    return map && codec >= 0 ? payload_map_get_pt(*map, codec) : -1;
}

str setting(const char* name) {
    return srv_read_registry(srv_setting_index(name));
}

// The datagram copies times on the IPv4 and the IPv6 socket that carry the
// port's media, each send followed by the capture of its clear form.
void send_on_sockets(call_port& port, const uint8_t* wire, int wire_length, const uint8_t* plain,
                     int length, int copies) {
    bool capturing = is_capture_active(port.capture);
    time_ns now = capturing ? time_ns_now() : 0;
    UDP* sockets[2] = {port.ipv4_media ? &port.rtp_socket : nullptr,
                       port.ipv6_media ? &port.rtp_socket6 : nullptr};
    for (UDP* socket : sockets) {
        if (!socket || udp_socket(*socket) < 0) continue;
        for (int i = 0; i < copies; i++) {
            udp_sendto(*socket, wire, wire_length);
            // The capture keeps its own copy of what it is given.
            if (capturing)
                capture_packet(port.capture, str(plain, length), port.local_rtp_address,
                               port.rtp_destination, now);
        }
    }
}

// Sends the plain packet (header and clear payload) copies times on every
// socket that carries the port's media, each send followed by its capture.
// With a send key the packet is protected first; without a keyed context
// nothing leaves, so no packet goes out in clear.
void transmit(call_port& port, const uint8_t* plain, int length, int copies) {
    const uint8_t* wire = plain;
    int wire_length = length;
    // A browser leg speaks SRTP only: nothing before its handshake's keys.
    if (port.webrtc && str_is_empty(port.srtp_local_key)) return;
    if (!str_is_empty(port.srtp_local_key)) {
        if (!port.srtp_out.keyed || length < rtp_header_length) return;
        memcpy(wire_buffer, plain, rtp_header_length);
        srtp_protect_rtp(wire_buffer + rtp_header_length, port.srtp_out, plain + rtp_header_length,
                         length - rtp_header_length, uint32_t(port.send_seq));
        wire_length = length + srtp_rtp_tag(wire_buffer + length, port.srtp_out, wire_buffer, length);
        wire = wire_buffer;
    }
    send_on_sockets(port, wire, wire_length, plain, length, copies);
    if (port.multicast_media) {
        str_set_bytes(multicast_text, wire, wire_length);
        for (int i = 0; i < copies; i++) send_multicast(port, multicast_text);
    }
}

void write_header(call_port& port, uint8_t* p, int payload_type, bool marker, uint32_t timestamp) {
    p[0] = 0x80;
    p[1] = uint8_t((payload_type & 0x7f) | (marker ? 0x80 : 0));
    put_be16(p + 2, unsigned(port.send_seq) & 0xffff);
    put_be32(p + 4, timestamp);
    memset(p + 8, 0, 4);
    int n = str_length(port.ssrc) < 4 ? str_length(port.ssrc) : 4;
    if (n > 0) memcpy(p + 8, str_data(port.ssrc), size_t(n));
}

// Header, payload, sockets and counters of an audio or comfort-noise packet.
void emit_packet(call_port& port, const uint8_t* payload, int length, int payload_type,
                 bool marker) {
    if (length > rtp_packet_capacity) return;
    uint8_t* p = packet_buffer;
    write_header(port, p, payload_type, marker, port.send_timestamp);
    memcpy(p + rtp_header_length, payload, size_t(length));
    int total = rtp_header_length + length;
    transmit(port, p, total, 1);
    port.packets_sent++;
    port.octets_sent += unsigned(total - rtp_header_length);
    port.send_seq++;
    port.send_timestamp += unsigned(frames_per_packet(port) * samples_per_frame);
}

bool buffer_has_source(const jitter_buffer& b) {
    return b.source_port >= 0;
}

bool head_is_event(const jitter_buffer& b) {
    return jitter_buffer_fill(b) > 0 && codec_telephone_event > 0 &&
           b.codecs[b.read_index] == codec_telephone_event;
}

void advance(jitter_buffer& b) {
    b.read_index = (b.read_index + 1) % jitter_buffer::slots;
}

// Adds samples into the mix (80 samples), limited to +-32767.
void add_samples(int16_t* mix, const int16_t* samples, int count) {
    if (count > samples_per_frame) count = samples_per_frame;
    for (int i = 0; i < count; i++) {
        int v = mix[i] + samples[i];
        mix[i] = int16_t(v > 32767 ? 32767 : v < -32767 ? -32767 : v);
    }
}

// Adds a linear frame given as bytes (host order) into the mix.
void add_frame(int16_t* mix, const str& frame) {
    int16_t samples[samples_per_frame];
    int count = str_length(frame) / 2;
    if (count > samples_per_frame) count = samples_per_frame;
    memcpy(samples, str_data(frame), size_t(count) * 2);
    add_samples(mix, samples, count);
}

// The frame to every recorder that has a file and records while recording
// is not muted, then to the listeners.
void record_and_feed(call_port& port, const str& frame) {
    if (!port.mute_recording)
        for (auto& [id, entry] : port.recorders) {
            if (str_is_empty(entry.file)) continue;
            call_recorder* recorder = entry.recorder.get();
            if (recorder && recorder->is_recording()) recorder->write(frame);
        }
    if (!port.listeners.empty()) feed_listeners(port, frame);
}

// A play file that could not be read (missing, empty or no WAV) is said
// once per name: a looping list would say it every round. Caller holds
// srv_run_mutex.
void note_unreadable_play_file(const media_file& player) {
    static std::set<str, str_less_fn> reported;
    if (!player.loaded || player.length > 0 || str_equals_cstr(player.name, "space")) return;
    if (reported.count(player.name)) return;
    // Bounded: a flood of names must not grow it for ever.
    if (reported.size() < 1024) reported.insert(player.name);
    log_format(LOG_MEDIA, 2, "Media: Play file %s is missing or cannot be read; a tone is played",
               player.name);
}

void add_played_frame(call_port& port, int16_t* mix, const str& piece) {
    add_frame(mix, piece);
    port.play_heard = 1;
}

// 425 Hz, one second on and four off (the ringing cadence), in place of a
// play list none of whose files could be read, so the caller hears that
// the call is alive until the control half moves on.
void add_stand_in_tone(call_port& port, int16_t* mix) {
    static const auto table = [] {
        std::array<int16_t, 256> t{};
        for (int i = 0; i < 256; i++)
            t[size_t(i)] = int16_t(4000 * std::sin(2 * 3.14159265358979 * i / 256));
        return t;
    }();
    if (port.send_elapsed % 5000 >= 1000) return;
    uint64_t first = uint64_t(port.send_elapsed) * 8;
    for (int i = 0; i < samples_per_frame; i++) {
        uint64_t n = first + uint64_t(i);
        int value = mix[i] + table[size_t((n * 425 * 256 / 8000) % 256)];
        mix[i] = int16_t(value > 32767 ? 32767 : value < -32768 ? -32768 : value);
    }
}

// Opens the next file of the play list and adds its first piece.
void open_next_play_file(call_port& port, int16_t* mix) {
    str name = port.play_list.front();
    port.play_list.pop_front();
    port.player.open(name, port.play_cache != 0);
    if (str_is_empty(port.player.name)) return;
    const str& piece = port.player.read_media(linear_frame_bytes);
    if (str_length(piece) == linear_frame_bytes) add_played_frame(port, mix, piece);
}

// The play file's share of the frame, moving on through the play list.
void mix_playback(call_port& port, int16_t* mix) {
    if (!port.media_started) {
        if (port.state_code < 200 || port.packets_sent > unsigned(media_start_packets))
            port.media_started = 1;
        return;
    }
    const str& piece = port.player.read_media(linear_frame_bytes);
    if (str_length(piece) == linear_frame_bytes) {
        add_played_frame(port, mix, piece);
        return;
    }
    note_unreadable_play_file(port.player);
    port.player.close();
    if (!port.play_list.empty()) {
        open_next_play_file(port, mix);
        return;
    }
    if (port.play_alert) srv_post_dialog_eof(port.number, port.play_file);
    // A round that gave no audio would loop over the same missing files at
    // every frame: the tone stands in until the next play list.
    if (!port.play_heard) {
        port.play_tone = 1;
        str_clear(port.play_file);
        port.play_list.clear();
        return;
    }
    port.play_heard = 0;
    if (port.play_loop) {
        port.play_list = split_to_list(port.play_file, ' ');
        if (!port.play_list.empty()) open_next_play_file(port, mix);
    } else {
        str_clear(port.play_file);
        port.play_list.clear();
    }
}

// The music on hold added with the port's music gain.
void mix_music(call_port& port, int16_t* mix) {
    const str& music = port.moh.read_moh(linear_frame_bytes);
    if (str_length(music) != linear_frame_bytes) return;
    str_set_bytes(mix_text, mix, linear_frame_bytes);
    mix_moh_linear(port, mix_text, music);
    memcpy(mix, str_data(mix_text), linear_frame_bytes);
}

// What the port sends plus what it received, to recorders and listeners.
void record_frame(call_port& port, const int16_t* mix) {
    str_set_bytes(record_text, mix, linear_frame_bytes);
    str received = linear_ring_pop(port);
    if (!str_is_empty(received)) mix_linear(record_text, received);
    record_and_feed(port, record_text);
}

jitter_buffer* buffer_of_source(call_port& port, int source_port, int source_kind) {
    return find_jitter_buffer(port, source_port, source_kind);
}

void store_frame(jitter_buffer& b, int slot, int codec, uint32_t timestamp, const uint8_t* frame,
                 int length) {
    str_set_bytes(b.frames[slot], frame, length);
    b.codecs[slot] = codec;
    b.timestamps[slot] = timestamp;
}

// RFC 3550's bounds of a sequence that is still the same stream: this many
// packets lost, or this many late.
const int relay_max_dropout = 3000;
const int relay_max_misorder = 100;
// A timestamp more than a second behind the newest one, or ahead of the
// time that passed by more than a second, is a jump of the input's clock.
const int relay_timestamp_window = 8000;
const time_ns ns_per_sample = 125000;
// Time passed is counted up to this many samples (over a day), so that the
// 32-bit timestamp arithmetic stays meaningful.
const int64_t longest_counted_gap = int64_t(1) << 30;

uint32_t input_ssrc(const call_port& source) {
    if (str_length(source.remote_ssrc) != 4) return 0;
    return get_be32(reinterpret_cast<const uint8_t*>(str_data(source.remote_ssrc)));
}

int64_t samples_between(time_ns from, time_ns to) {
    if (from == 0 || to <= from) return 0;
    int64_t samples = (to - from) / ns_per_sample;
    return samples < longest_counted_gap ? samples : longest_counted_gap;
}

// The input restarted its numbering or its clock under the same SSRC.
bool relay_input_jumped(const call_port& target, int extended_seq, uint32_t timestamp,
                        time_ns receive_time) {
    int steps = extended_seq - target.relay_input_seq;
    if (steps > relay_max_dropout || steps < -relay_max_misorder) return true;
    int64_t ahead = int32_t(timestamp - target.relay_input_timestamp);
    int64_t passed = samples_between(target.last_sent_time, receive_time);
    return ahead < -relay_timestamp_window || ahead > passed + relay_timestamp_window;
}

// Offsets under which the input continues our stream where it stands: the
// next sequence number, and a timestamp moved on by the time passed since
// ours last moved, in whole packets and at least one. A later packet of the
// last relayed event keeps that event's timestamp.
void rebase_relay(call_port& target, uint32_t ssrc, bool event, int extended_seq,
                  uint32_t timestamp, time_ns receive_time) {
    target.relay_seq_offset = target.send_seq - extended_seq;
    uint32_t next = target.send_timestamp;
    if (!target.relay_started) {
        target.relay_event_known = 0;
    } else if (event && target.relay_event_known && target.relay_event_ssrc == ssrc &&
               target.relay_event_input_timestamp == timestamp) {
        next = target.relay_event_timestamp;
    } else {
        int64_t step = frames_per_packet(target) * samples_per_frame;
        int64_t passed = samples_between(target.relay_anchor_time, receive_time);
        uint32_t by_clock =
            target.relay_anchor_timestamp + uint32_t((passed + step / 2) / step * step);
        if (int32_t(by_clock - next) > 0) next = by_clock;
    }
    target.relay_timestamp_offset = int(next - timestamp);
    target.relay_input_seq = extended_seq;
    target.relay_input_timestamp = timestamp;
    target.relay_input_ssrc = ssrc;
}

}  // namespace

void jitter_buffer_insert_frame(call_port& port, jitter_buffer& b, const str& frame, int codec,
                                unsigned timestamp) {
    jitter_buffer_insert(port, b.source_port, b.source_kind, codec, timestamp,
                         reinterpret_cast<const uint8_t*>(str_data(frame)), str_length(frame));
}

void jitter_buffer_append_frame(call_port& port, int source_port, int source_kind, int codec,
                                const str& frame) {
    jitter_buffer_append(port, source_port, source_kind, codec,
                         reinterpret_cast<const uint8_t*>(str_data(frame)), str_length(frame));
}

time_ns rtp_clock_next_due() {
    return rtp_clock_due;
}

const lateness_histogram& rtp_clock_lateness() {
    return clock_lateness;
}

void restart_rtp_clock() {
    mutex_must_own(srv_run_mutex, "restart_rtp_clock", 1);
    if (timeout_is_armed(rtp_clock)) return;
    rtp_clock_due = time_ns_now() + time_ns_from_ms(rtp_clock_period_ms);
    rtp_clock.callback(rtp_scheduler, rtp_clock_due, callback_argument(next_rtp_batch));
}

void next_rtp_batch() {
    mutex_must_own(srv_run_mutex, "next_rtp_batch", 1);
    if (rtp_clock_due != 0) record_lateness(clock_lateness, time_ns_now() - rtp_clock_due);
    bool clocked = false;
    listed_ports(clock_ports);
    for (int number : clock_ports) {
        if (!is_port_number(number)) continue;
        call_port& port = get_call_port(number);
        if (is_port_free(port) || !port.send_active || port.pass_through) continue;
        clocked = true;
        port.send_elapsed += rtp_clock_period_ms;
        if (port.send_elapsed >= frames_per_packet(port) * rtp_clock_period_ms) {
            port.send_elapsed = 0;
            send_rtp_batch(port);
        }
    }
    if (!clocked) {
        rtp_clock_due = 0;
        clear(rtp_clock);
        return;
    }
    time_ns now = time_ns_now();
    time_ns period = time_ns_from_ms(rtp_clock_period_ms);
    time_ns lateness = 0;
    if (rtp_clock_due == 0) {
        rtp_clock_due = now + period;
    } else {
        rtp_clock_due += period;
        lateness = rtp_clock_due - now;
    }
    if (lateness >= 0) {
        rtp_clock.callback(rtp_scheduler, rtp_clock_due, callback_argument(next_rtp_batch));
        return;
    }
    // Late: ticks up to four periods late are caught up one by one; beyond
    // that the schedule restarts from now.
    if (lateness < -late_ticks_caught_up * period) rtp_clock_due = now + period;
    rtp_clock.callback(rtp_scheduler, now, callback_argument(next_rtp_batch));
}

void start_sending(call_port& port) {
    mutex_must_own(srv_run_mutex, "start_sending", 1);
    if (port.state_code >= 300) return;
    if (!port.send_active) {
        port.send_active = 1;
        port.rtcp_bye_owed = 1;
        if (str_is_empty(port.cname)) {
            ::uri& from = sip_address_uri(port.from);
            str user = uri_user(from);
            str host = uri_host(from);
            if (!str_is_empty(user) && !str_is_empty(host))
                port.cname = str_format("%s@%s", user, host);
            else if (!str_is_empty(host))
                port.cname = host;
            else
                port.cname = str("PBX");
        }
        port.send_elapsed = 0;
        if (!str_is_empty(port.srtp_local_key)) apply_local_srtp_key(port);
        port.rtcp_timer.callback(rtp_scheduler,
                                 time_ns_now() + time_ns_from_ms(rtcp_first_delay_ms),
                                 callback_argument(rtcp_timer_tick, port.number));
        int keep = frames_per_packet(port);
        for (jitter_buffer& b : port.jitter_buffers)
            if (jitter_buffer_fill(b) > keep) {
                b.read_index = b.write_index - keep;
                if (b.read_index < 0) b.read_index += jitter_buffer::slots;
            }
    }
    if (!timeout_is_armed(rtp_clock)) next_rtp_batch();
}

void send_rtp_batch(call_port& port) {
    if (port_fax_running(port)) {
        send_fax_batch(port, time_ns_now());
        return;
    }
    if (adr_port_is_empty(port.rtp_destination) || port.rtp_destination.port == 0) return;
    if (port.held_by_peer) {
        port.send_timestamp += samples_per_frame;
        if (++port.hold_ticks > unsigned(hold_batches_per_noise - 1)) {
            port.hold_ticks = 0;
            send_comfort_noise(port);
        }
        // A trunk call keeps being recorded and listened to while held.
        if ((!port.recorders.empty() || !port.listeners.empty()) && !str_is_empty(port.trunk_name))
            for (int i = 0; i < frames_per_packet(port); i++) {
                str received = linear_ring_pop(port);
                if (!str_is_empty(received)) record_and_feed(port, received);
            }
        return;
    }
    for (const jitter_buffer& b : port.jitter_buffers)
        if (buffer_has_source(b) && b.audio_mode == 0) {
            send_rtp_event(port);
            return;
        }
    build_rtp_packet(port);
}

int next_send_frame(call_port& port, int codec, uint8_t* out, int capacity, bool& empty) {
    empty = false;
    codec_state* state = port.encoder.get();
    int sources = 0;
    jitter_buffer* single = nullptr;
    for (jitter_buffer& b : port.jitter_buffers)
        if (buffer_has_source(b)) {
            sources++;
            single = &b;
        }
    int16_t mix[samples_per_frame] = {};
    bool direct = sources == 1 && str_is_empty(port.player.name) && !moh_is_active(port.moh) &&
                  port.recorders.empty() && port.listeners.empty();
    if (direct) {
        jitter_buffer& b = *single;
        if (jitter_buffer_fill(b) == 0) {
            port.packets_lost++;
            empty = true;
            if (!state) return 0;
            return encode_from_linear(*state, codec, mix, samples_per_frame, out, capacity);
        }
        if (b.codecs[b.read_index] == codec) {
            const str& frame = b.frames[b.read_index];
            int n = str_length(frame);
            if (n > capacity) n = 0;
            if (n > 0) memcpy(out, str_data(frame), size_t(n));
            advance(b);
            return n;
        }
    }
    int16_t decoded[1024];
    for (jitter_buffer& b : port.jitter_buffers) {
        if (jitter_buffer_fill(b) == 0) continue;
        const str& frame = b.frames[b.read_index];
        if (state) {
            int n = decode_to_linear(*state, b.codecs[b.read_index],
                                     reinterpret_cast<const uint8_t*>(str_data(frame)),
                                     str_length(frame), false, decoded,
                                     int(sizeof decoded / sizeof decoded[0]));
            add_samples(mix, decoded, n);
        }
        advance(b);
    }
    if (!str_is_empty(port.player.name))
        mix_playback(port, mix);
    else if (port.play_tone)
        add_stand_in_tone(port, mix);
    if (str_is_empty(port.player.name) && port.play_eof_pending) {
        if (port.play_alert) srv_post_dialog_eof(port.number, port.play_file);
        port.play_eof_pending = 0;
    }
    if (moh_is_active(port.moh)) mix_music(port, mix);
    if (!port.recorders.empty() || !port.listeners.empty()) record_frame(port, mix);
    if (!state) return 0;
    return encode_from_linear(*state, codec, mix, samples_per_frame, out, capacity);
}

void build_rtp_packet(call_port& port) {
    if (port.send_codec < 0) return;
    codec_state* state = port.encoder.get();
    if (!port.encoder_ready && state) reset_encoder(*state, port.send_codec);
    int frames = frames_per_packet(port);
    int length = 0;
    bool all_empty = true;
    for (int i = 0; i < frames; i++) {
        for (jitter_buffer& b : port.jitter_buffers)
            if (head_is_event(b)) {
                b.audio_mode = 0;
                send_rtp_event(port);
                return;
            }
        bool empty = false;
        length += next_send_frame(port, port.send_codec, payload_buffer + length,
                                  rtp_packet_capacity - length, empty);
        if (!empty) all_empty = false;
    }
    if (all_empty && port.loss_run < unsigned(silent_packets_left_out)) {
        port.loss_run++;
        return;
    }
    int payload_type = payload_type_of(port, port.send_codec);
    if (payload_type < 0) return;
    port.send_payload_size = unsigned(length);
    send_rtp_packet(port, payload_buffer, length, payload_type);
    port.loss_run = 0;
}

void send_rtp_packet(call_port& port, const uint8_t* payload, int length, int payload_type) {
    if (length <= 0) return;
    port.relay_started = 0;
    bool marker = !port.encoder_ready;
    port.encoder_ready = 1;
    port.marker_sent = 0;
    emit_packet(port, payload, length, payload_type, marker);
}

void send_comfort_noise(call_port& port) {
    port.encoder_ready = 0;
    const uint8_t level = comfort_noise_level;
    send_rtp_packet(port, &level, 1, comfort_noise_payload_type);
    port.encoder_ready = 0;
}

int build_event_packet(call_port& port, int event, int duration, bool end, uint8_t* out) {
    int payload_type = payload_type_of(port, codec_telephone_event);
    write_header(port, out, payload_type, !port.marker_sent, port.dtmf_timestamp);
    port.marker_sent = 1;
    port.encoder_ready = 0;
    out[12] = uint8_t(event);
    out[13] = end ? 0x8a : 0x0a;
    put_be16(out + 14, unsigned(duration) & 0xffff);
    return 16;
}

void send_rtp_event(call_port& port) {
    int payload_type = payload_type_of(port, codec_telephone_event);
    int step = frames_per_packet(port) * samples_per_frame;
    uint8_t* p = packet_buffer;
    // 1. An event ends when its buffer is empty or holds audio at its head.
    for (jitter_buffer& b : port.jitter_buffers) {
        if (!buffer_has_source(b) || b.audio_mode != 0) continue;
        if (jitter_buffer_fill(b) > 0 && head_is_event(b)) continue;
        if (payload_type >= 0) {
            port.dtmf_duration += step;
            int n = build_event_packet(port, int(port.dtmf_event), port.dtmf_duration, true, p);
            transmit(port, p, n, 3);
            port.packets_sent += 3;
            port.octets_sent += unsigned(3 * n - 36);
            port.send_seq++;
            port.send_timestamp += unsigned(step);
            str_clear(port.dtmf_payload);
        }
        if (payload_type < 0) {
            send_inband_event(port, int(port.dtmf_event));
            port.send_tone = dtmf_tone();
        }
        for (jitter_buffer& each : port.jitter_buffers) {
            each.audio_mode = 1;
            clear_jitter_indexes(each);
        }
        return;
    }
    // 2. The running event of the first buffer in event mode.
    jitter_buffer* event = nullptr;
    for (jitter_buffer& b : port.jitter_buffers)
        if (buffer_has_source(b) && b.audio_mode == 0) {
            event = &b;
            break;
        }
    if (!event) return;
    const str& frame = event->frames[event->read_index];
    if (str_length(frame) < 5) return;
    if (!str_equals_bytes(port.dtmf_payload, str_data(frame), 4)) {
        str_set_bytes(port.dtmf_payload, str_data(frame), 4);
        port.dtmf_timestamp = port.send_timestamp;
        port.dtmf_event = str_char_at(frame, 4);
        port.dtmf_duration = 0;
    }
    // 3. Without telephone-event the far end would hear the key in band;
    // with it, one packet with the grown duration.
    if (payload_type < 0) {
        send_inband_event(port, int(port.dtmf_event));
        return;
    }
    port.dtmf_duration += step;
    int n = build_event_packet(port, int(port.dtmf_event), port.dtmf_duration, false, p);
    transmit(port, p, n, 1);
    port.packets_sent++;
    port.octets_sent += unsigned(n - rtp_header_length);
    port.send_seq++;
    port.send_timestamp += unsigned(step);
}

void send_inband_event(call_port& port, int event) {
    if (port.send_codec < 0) return;
    codec_state* state = port.encoder.get();
    if (!state) return;
    if (!port.encoder_ready) reset_encoder(*state, port.send_codec);
    int length = 0;
    for (int i = 0; i < frames_per_packet(port); i++) {
        int16_t tone[samples_per_frame];
        dtmf_tone_frame(tone, port.send_tone, event);
        length += encode_from_linear(*state, port.send_codec, tone, samples_per_frame,
                                     payload_buffer + length, rtp_packet_capacity - length);
    }
    int payload_type = payload_type_of(port, port.send_codec);
    if (payload_type >= 0) send_rtp_packet(port, payload_buffer, length, payload_type);
}

void relay_packet(call_port& port, const uint8_t* packet, int length, time_ns receive_time) {
    send_on_sockets(port, packet, length, packet, length, 1);
    port.packets_sent++;
    port.octets_sent += unsigned(length > rtp_header_length ? length - rtp_header_length : 0);
    port.last_sent_time = receive_time;
}

void send_pass_through_packet(call_port& port, const uint8_t* payload, int length, bool marker,
                              int payload_type, time_ns receive_time) {
    if (length <= 0) return;
    emit_packet(port, payload, length, payload_type, marker);
    port.last_sent_time = receive_time;
}

void jitter_buffer_insert(call_port& port, int source_port, int source_kind, int codec,
                          uint32_t timestamp, const uint8_t* frame, int length) {
    jitter_buffer* found = buffer_of_source(port, source_port, source_kind);
    if (!found || jitter_buffer_fill(*found) >= most_queued) return;
    jitter_buffer& b = *found;
    const int slots = jitter_buffer::slots;
    int slot = b.write_index;
    // Walk back from the newest frame, moving up each frame stamped at or
    // after the new one (the signed 32-bit difference survives the wrap).
    while (slot != b.read_index) {
        int before = (slot + slots - 1) % slots;
        if (int32_t(b.timestamps[before] - timestamp) < 0) break;
        const str& moved = b.frames[before];
        store_frame(b, slot, b.codecs[before], b.timestamps[before],
                    reinterpret_cast<const uint8_t*>(str_data(moved)), str_length(moved));
        slot = before;
    }
    store_frame(b, slot, codec, timestamp, frame, length);
    b.write_index = (b.write_index + 1) % slots;
}

void jitter_buffer_append(call_port& port, int source_port, int source_kind, int codec,
                          const uint8_t* frame, int length) {
    jitter_buffer* found = buffer_of_source(port, source_port, source_kind);
    if (!found || jitter_buffer_fill(*found) >= most_queued) return;
    jitter_buffer& b = *found;
    int previous = (b.write_index + jitter_buffer::slots - 1) % jitter_buffer::slots;
    store_frame(b, b.write_index, codec, b.timestamps[previous] + uint32_t(samples_per_frame), frame,
                length);
    b.write_index = (b.write_index + 1) % jitter_buffer::slots;
}

void determine_pt_mode(call_port& port) {
    mutex_must_own(srv_run_mutex, "determine_pt_mode", 1);
    if (str_equals_cstr(setting("allow_pass_through"), "false")) return;
    int sources = 0;
    for (const jitter_buffer& b : port.jitter_buffers)
        if (buffer_has_source(b)) sources++;
    bool qualifies = str_is_empty(port.play_file) && !moh_is_active(port.moh) &&
                     port.recorders.empty() && port.listeners.empty() && !port.held_by_peer &&
                     port.group_id == 0 && port.send_to.size() == 1 && sources == 1;
    char mode = qualifies ? 1 : 0;
    if (mode == port.pass_through) return;
    port.pass_through = mode;
    if (mode == 0) {
        port_log(port, LOG_MEDIA, 7, str("Media-aware pass-through mode"));
        restart_rtp_clock();
    } else {
        port_log(port, LOG_MEDIA, 7, str("RTP pass-through mode"));
    }
}

bool relay_to_pass_through(call_port& target, call_port& source, int codec,
                           const uint8_t* payload, int length, bool marker, uint32_t timestamp,
                           int extended_seq, time_ns receive_time) {
    if (target.ptime != source.ptime) {
        if (log_enabled(LOG_MEDIA, 6))
            port_log(target, LOG_MEDIA, 6,
                     str_format("Different packet size (%d and %d), falling back to transcoding",
                                target.ptime, source.ptime));
        target.pass_through = 0;
        start_sending(target);
        return false;
    }
    int payload_type = payload_type_of(target, codec);
    bool allowed = payload_type >= 0 &&
                   (!target.codec_locked || codec == target.send_codec ||
                    codec == codec_telephone_event || codec == codec_cn || codec == codec_linear);
    if (allowed) {
        // The offsets belong to one input stream: another SSRC (a phone
        // sends its events on their own) or a jump takes them afresh, so
        // our sequence and timestamp run on without a step.
        uint32_t ssrc = input_ssrc(source);
        bool event = codec == codec_telephone_event;
        bool fresh = !target.relay_started;
        if (fresh || ssrc != target.relay_input_ssrc ||
            relay_input_jumped(target, extended_seq, timestamp, receive_time)) {
            rebase_relay(target, ssrc, event, extended_seq, timestamp, receive_time);
            target.relay_started = 1;
        } else if (extended_seq > target.relay_input_seq) {
            target.relay_input_seq = extended_seq;
            target.relay_input_timestamp = timestamp;
        }
        target.send_seq = extended_seq + target.relay_seq_offset;
        uint32_t stamped = uint32_t(target.relay_timestamp_offset) + timestamp;
        target.send_timestamp = stamped;
        if (event && !(target.relay_event_known && target.relay_event_ssrc == ssrc &&
                       target.relay_event_input_timestamp == timestamp)) {
            target.relay_event_known = 1;
            target.relay_event_ssrc = ssrc;
            target.relay_event_input_timestamp = timestamp;
            target.relay_event_timestamp = stamped;
        }
        if (fresh || int32_t(stamped - target.relay_anchor_timestamp) > 0) {
            target.relay_anchor_timestamp = stamped;
            target.relay_anchor_time = receive_time;
        }
        send_pass_through_packet(target, payload, length, marker, payload_type, receive_time);
        return true;
    }
    if (target.send_codec < 0) return false;
    if (log_enabled(LOG_MEDIA, 6)) {
        str local = codec >= 0 ? get_codec_name(codec) : str();
        if (str_is_empty(local)) local = str("Unknown");
        port_log(target, LOG_MEDIA, 6,
                 str_format("Different Codecs (local %s, remote %s), falling back to transcoding",
                            local, get_codec_name(target.send_codec)));
    }
    target.pass_through = 0;
    start_sending(target);
    return false;
}
