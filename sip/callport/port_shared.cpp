// DTMF keys reported, INFO bodies passed on, jitter buffers claimed and
// released, the send codec, linear frame operations and MoveIVR.
#include "sip/callport/port_shared.h"

#include <cstring>

#include "base/timer.h"
#include "link/dialog_messages.h"
#include "sip/callport/call_port.h"
#include "sip/callport/call_port_hooks.h"
#include "sip/callport/port_invite.h"

namespace {

const int sample_limit = 32767;
const int unity_gain = 65536;

int limit_sample(int64_t value) {
    if (value > sample_limit) return sample_limit;
    if (value < -sample_limit) return -sample_limit;
    return int(value);
}

// Samples both frames hold, and the destination made private for writing.
int common_samples(str& destination, const str& source) {
    int bytes = str_length(destination) < str_length(source) ? str_length(destination)
                                                             : str_length(source);
    if (bytes > 0) writable(destination, 0);
    return bytes / 2;
}

int16_t sample_at(const char* data, int i) {
    int16_t s;
    memcpy(&s, data + 2 * i, sizeof s);
    return s;
}

void set_sample(char* data, int i, int value) {
    int16_t s = int16_t(value);
    memcpy(data + 2 * i, &s, sizeof s);
}

}  // namespace

char dtmf_key_of(unsigned char event) {
    if (event <= 9) return char('0' + event);
    switch (event) {
        case 10:
            return '*';
        case 11:
            return '#';
        case 16:
            return 'R';
        case 31:
            return 'S';
        case '*':
        case '#':
        case 'F':
            return char(event);
        default:
            break;
    }
    if (event >= '0' && event <= '9') return char(event);
    return 0;
}

void report_dtmf_digit(call_port& port, unsigned char event) {
    char key = dtmf_key_of(event);
    if (key) srv_post_dialog_dtmf(port.number, key);
}

void relay_info_dtmf(call_port& port, int event) {
    static const str telephone_event("telephone-event/8000");
    if (call_port_hooks.codec_by_name && call_port_hooks.payload_type_of) {
        int codec = call_port_hooks.codec_by_name(telephone_event);
        payload_map* map = port.payload_types.get();
        if (codec >= 0 && map && call_port_hooks.payload_type_of(*map, codec) >= 0) return;
    }
    pass_info_dtmf(port, event);
}

void pass_info_dtmf(call_port& port, int event) {
    for (int t : port.send_to) {
        if (!is_port_number(t)) continue;
        call_port& target = get_call_port(t);
        if (target.allows_telephone_event) send_info_dtmf(target, event);
    }
}

void relay_info_aoc(call_port& port, const str& body) {
    for (int t : port.send_to)
        if (is_port_number(t)) send_info_aoc(get_call_port(t), body);
}

void relay_info_text(call_port& port, const str& body) {
    for (int t : port.send_to)
        if (is_port_number(t)) send_info_text(get_call_port(t), body);
}

jitter_buffer* claim_jitter_buffer(call_port& port, int source_port, int source_kind) {
    for (jitter_buffer& b : port.jitter_buffers)
        if (b.source_port < 0) {
            clear_jitter_indexes(b);
            b.source_port = source_port;
            b.source_kind = source_kind;
            return &b;
        }
    return nullptr;
}

jitter_buffer* find_jitter_buffer(call_port& port, int source_port, int source_kind) {
    for (jitter_buffer& b : port.jitter_buffers)
        if (b.source_port == source_port && b.source_kind == source_kind) return &b;
    return nullptr;
}

void release_jitter_buffer(call_port& port, int source_port, int source_kind) {
    if (jitter_buffer* b = find_jitter_buffer(port, source_port, source_kind))
        reset_jitter_buffer(*b);
}

void put_event_frame(call_port& port, int source_port, int source_kind, uint32_t timestamp,
                     const str& prefix, unsigned char event) {
    jitter_buffer* b = find_jitter_buffer(port, source_port, source_kind);
    if (!b) return;
    str frame = prefix;
    str_append_char(frame, event);
    b->frames[0] = frame;
    static const str telephone_event("telephone-event/8000");
    b->codecs[0] =
        call_port_hooks.codec_by_name ? call_port_hooks.codec_by_name(telephone_event) : -1;
    b->timestamps[0] = timestamp;
    b->read_index = 0;
    b->write_index = 1;
}

void feed_listeners(call_port& port, const str& frame) {
    if (!call_port_hooks.jitter_buffer_append) return;
    for (int l : port.listeners) {
        if (!is_port_number(l)) continue;
        call_port_hooks.jitter_buffer_append(get_call_port(l), port.number, 1, 0, frame);
    }
}

void set_send_codec(call_port& port, int codec) {
    port.send_codec = codec;
    srv_post_rtp_send_codec(port.number, send_codec_name(port));
}

bool is_decodable_codec(int codec) {
    if (codec == 0) return true;
    if (codec < 0 || !call_port_hooks.codec_name) return false;
    static const char* const decodable[] = {"PCMU/8000", "PCMA/8000", "GSM/8000",
                                            "G726-32/8000", "G722/8000", "G729/8000",
                                            "L16/8000", "L16L/8000", "L16B/8000"};
    str name = call_port_hooks.codec_name(codec);
    for (const char* d : decodable)
        if (str_equals_nocase_cstr(name, d)) return true;
    return false;
}

void copy_linear(str& destination, const str& source) {
    int bytes = str_length(destination) < str_length(source) ? str_length(destination)
                                                             : str_length(source);
    if (bytes <= 0) return;
    writable(destination, 0);
    memcpy(str_data_writable(destination), str_data(source), size_t(bytes));
}

void mix_linear(str& destination, const str& source) {
    int n = common_samples(destination, source);
    if (n == 0) return;
    char* d = str_data_writable(destination);
    const char* s = str_data(source);
    for (int i = 0; i < n; i++)
        set_sample(d, i, limit_sample(int64_t(sample_at(d, i)) + sample_at(s, i)));
}

void mix_moh_linear(call_port& port, str& destination, const str& source) {
    int volume = port.moh_volume;
    int delta = port.moh_delta;
    if (delta == 0 && volume >= unity_gain) {
        mix_linear(destination, source);
        return;
    }
    if (delta == 0 && volume <= 0) return;
    int n = common_samples(destination, source);
    if (n == 0) return;
    char* d = str_data_writable(destination);
    const char* s = str_data(source);
    for (int i = 0; i < n; i++) {
        int gain = volume;
        if (delta != 0) {
            volume += delta;
            if ((delta < 0 && volume < port.moh_destination) ||
                (delta > 0 && volume > port.moh_destination)) {
                volume = port.moh_destination;
                delta = 0;
            }
        }
        int64_t music = int64_t(sample_at(s, i)) * gain / unity_gain;
        set_sample(d, i, limit_sample(int64_t(sample_at(d, i)) + music));
    }
    port.moh_volume = volume;
    port.moh_delta = delta;
}

void move_media_state(call_port& port, call_port& from) {
    port.play_file = from.play_file;
    port.play_list = from.play_list;
    port.player = from.player;
    port.play_loop = from.play_loop;
    port.play_alert = from.play_alert;
    port.play_eof_pending = from.play_eof_pending;
    port.play_heard = from.play_heard;
    port.play_tone = from.play_tone;
    port.report_dtmf = from.report_dtmf;
    port.moh = from.moh;
    port.moh_volume = from.moh_volume;
    port.moh_delta = from.moh_delta;
    port.moh_destination = from.moh_destination;
    port.moh_file = from.moh_file;

    for (int t : port.send_to)
        if (is_port_number(t)) release_jitter_buffer(get_call_port(t), port.number, 0);
    port.send_to.clear();
    if (call_port_hooks.set_port_group) call_port_hooks.set_port_group(port, from.group_id);

    // A copied timer is armed again on the copy; it must name this port.
    port.dialog_timeouts = from.dialog_timeouts;
    port.dialog_timeout_names = from.dialog_timeout_names;
    for (auto& [name, t] : port.dialog_timeouts) {
        scheduler* s = t.sched.load();
        if (!s) continue;
        callback_argument call = t.call;
        call.n = port.number;
        t.callback(*s, t.due.load(), call);
    }
    port.ring_timer = from.ring_timer;
    if (call_port_hooks.determine_pt_mode) call_port_hooks.determine_pt_mode(port);
}
