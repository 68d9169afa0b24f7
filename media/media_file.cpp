// Playback: a media_file asks the audio thread for its file, plays silence
// until the file is in the cache, then hands out 10-ms pieces of it.
#include "media/media_file.h"

#include <cstring>

#include "base/log.h"
#include "media/audio_thread.h"
#include "media/g711.h"
#include "media/gsm_codec.h"
#include "media/music_on_hold.h"
#include "media/recorder.h"
#include "media/wav_file.h"
#include "sip/callport/call_port.h"

namespace {

void swap_bytes(char* p, int n) {
    for (int i = 0; i + 1 < n; i += 2) {
        char c = p[i];
        p[i] = p[i + 1];
        p[i + 1] = c;
    }
}

int clamp_to_int(int64_t v) {
    return v > 0x7fffffff ? 0x7fffffff : int(v);
}

}  // namespace

char* frame_bytes(str& frame, int n) {
    str_set_bytes(frame, nullptr, 0);
    writable(frame, n);
    return str_data_writable(frame);
}

const str& silence_samples(str& frame, int n) {
    if (n <= 0) return str_empty;
    memset(frame_bytes(frame, n), 0, size_t(n));
    return frame;
}

media_file::media_file(const str& file_name) {
    open(file_name, false);
}

void media_file::open(const str& file_name, bool keep) {
    close();
    if (str_is_empty(file_name)) {
        log_format(LOG_MEDIA, 1, "Media: Trying to open file without filename");
        return;
    }
    if (str_length(file_name) > 5 && str_equals_cstr(str_left(file_name, 5), "space")) {
        int tenths = str_to_int(str_from(file_name, 5));
        if (tenths > 0) {
            name = str("space");
            loaded = true;
            format = wav_format_silence;
            offset = 0;
            position = 0;
            speed = 1;
            length = tenths > 0x7fffffff / 1600 ? 0x7fffffff : tenths * 1600;
            return;
        }
    }
    name = file_name;
    read_open(name, keep);
}

void media_file::close() {
    if (holds_open()) read_close(name);
    name = str();
    data = str();
    loaded = false;
    length = 0;
    offset = 0;
    position = 0;
    speed = 1;
    format = 0;
    decoded = str();
    gsm = media_object<gsm_state>();
}

void media_file::read_header() {
    if (!loaded) {
        if (str_is_empty(name) || !take_cached_file(name, data)) return;
        loaded = true;
    }
    format = 0;
    length = 0;
    offset = 0;
    // An empty file was reported by the read.
    if (str_is_empty(data)) return;
    wav_layout w = parse_wav(data);
    if (w.result != wav_parse::ok) {
        log_format(LOG_MEDIA, 2, "Media: Cannot read WAV file %s: %S", name,
                   wav_parse_reason(w.result));
        return;
    }
    if (w.format != wav_format_pcm && w.format != wav_format_mulaw &&
        w.format != wav_format_gsm) {
        log_format(LOG_MEDIA, 2, "Media: File %s has format %d, which cannot be played", name,
                   int(w.format));
        return;
    }
    if (w.channels != 1)
        log_format(LOG_MEDIA, 2, "Media: File %s has %d channels (should be 1)", name, w.channels);
    if (w.rate != 8000)
        log_format(LOG_MEDIA, 2, "Media: File %s has a sampling rate of %d (should be 8000)", name,
                   w.rate);
    format = w.format;
    offset = clamp_to_int(w.data_offset);
    length = clamp_to_int(w.data_length);
    if (format == wav_format_gsm) {
        gsm = media_object<gsm_state>();
        decoded = str();
    }
}

const str& media_file::read_media(int n) {
    if (n <= 0) return str_empty;
    if (speed == 0) return silence_samples(frame, n);
    if (!loaded) {
        read_header();
        if (!loaded) return silence_samples(frame, n);
    }
    if (format == wav_format_gsm) {
        while (str_length(decoded) < n) {
            // Only the data chunk's blocks: what follows it is no audio.
            int64_t at = int64_t(offset) + position;
            if (position < 0 || position + gsm_wav49_block_bytes > length ||
                at + gsm_wav49_block_bytes > str_length(data))
                return str_empty;
            position += speed * gsm_wav49_block_bytes;
            int16_t samples[2 * gsm_frame_samples];
            gsm_decode_wav49_block(gsm.get(),
                                   reinterpret_cast<const uint8_t*>(str_data(data)) + at, samples);
            str_append_bytes(decoded, samples, int(sizeof samples));
            if (position < 0) break;
        }
        if (str_length(decoded) < n) return str_empty;
        // The rest moves to the front, so that the buffer keeps its block.
        char* d = str_data_writable(decoded);
        memcpy(frame_bytes(frame, n), d, size_t(n));
        int rest = str_length(decoded) - n;
        memmove(d, d + n, size_t(rest));
        if (rest)
            decoded = str_left(decoded, rest);
        else
            str_set_bytes(decoded, nullptr, 0);
    } else if (format == wav_format_mulaw) {
        int m = n / 2;
        if (m == 0 || position < 0 || length < position + m ||
            int64_t(offset) + position + m > str_length(data))
            return str_empty;
        ulaw_to_linear(reinterpret_cast<const uint8_t*>(str_data(data)) + offset + position, m,
                       reinterpret_cast<int16_t*>(frame_bytes(frame, 2 * m)));
        position += speed * m;
    } else if (format == wav_format_silence) {
        if (length < position + n) return str_empty;
        position += n;
        return silence_samples(frame, n);
    } else {
        if (position < 0 || length < position + n ||
            int64_t(offset) + position + n > str_length(data))
            return str_empty;
        char* out = frame_bytes(frame, n);
        memcpy(out, str_data(data) + offset + position, size_t(n));
        if (swap) swap_bytes(out, n);
        position += speed * n;
    }
    if (position < 0) {
        // Played backwards to its start: the file pauses there.
        position = 0;
        speed = 0;
    }
    return frame;
}

void media_file::skip_ms(int ms) {
    if (str_is_empty(name)) return;
    int64_t bytes;
    if (format == wav_format_gsm)
        bytes = int64_t(ms / 40) * gsm_wav49_block_bytes;
    else if (format == wav_format_mulaw)
        bytes = int64_t(ms / 10) * 80;
    else
        bytes = int64_t(ms / 10) * 160;
    if (bytes <= 0) return;
    int64_t p = position + bytes;
    if (p > length) p = length;
    if (p < 0) p = 0;
    position = int(p);
}

void media_file::rewind() {
    position = 0;
    if (format == wav_format_gsm) {
        gsm = media_object<gsm_state>();
        str_set_bytes(decoded, nullptr, 0);
    }
}

int media_file::duration_ms() const {
    if (str_is_empty(name)) return 0;
    if (format == wav_format_gsm) return length / gsm_wav49_block_bytes * 40;
    if (format == wav_format_mulaw) return length / 80 * 10;
    return length / 160 * 10;
}

void retain_media_file(const str& file) {
    read_open(file, false);
}

void release_media_file(const str& file) {
    read_close(file);
}

const media_object_ops gsm_state_ops = {
    [](const void*) -> void* { return gsm_coder_create(); },
    [](void* object) { gsm_coder_destroy(static_cast<gsm_state*>(object)); }, nullptr};

const media_object_ops call_recorder_ops = {
    [](const void*) -> void* { return new call_recorder(); },
    [](void* object) { delete static_cast<call_recorder*>(object); },
    [](void* object) { static_cast<call_recorder*>(object)->close(); }};

void close_port_player(call_port& port) {
    port.player.close();
}

void close_port_moh(call_port& port) {
    port.moh.close();
}

void close_port_recordings(call_port& port) {
    for (auto& [id, entry] : port.recorders)
        if (call_recorder* r = entry.recorder.get()) r->close();
}
