// Recording through the audio thread: encode, buffer, and hand the bytes
// over every 64000 bytes and once at the end.
#include "media/recorder.h"

#include <bit>
#include <cstring>

#include "media/audio_thread.h"
#include "media/g711.h"
#include "media/gsm_codec.h"
#include "media/wav_file.h"

namespace {

const int flush_bytes = 64000;
const int gsm_block_samples = 2 * gsm_frame_samples;

}  // namespace

call_recorder::~call_recorder() {
    close();
}

void call_recorder::reset() {
    name = str();
    new_name = str();
    buffer = str();
    gsm_pending_count = 0;
    format = 0;
    first_part = true;
    total = 0;
    frame_limit = 0;
    frames_recorded = 0;
    if (gsm) gsm_coder_destroy(gsm);
    gsm = nullptr;
}

void call_recorder::open(const str& file_name, unsigned file_format, int duration, bool append) {
    close();
    name = file_name;
    format = file_format;
    frame_limit = duration > 0x7fffffff / 100 ? 0x7fffffff : duration * 100;
    // Appending, the audio thread gives a missing or empty file its header
    // when it comes to the first request, and never truncates the file:
    // what the disk holds now may still be waiting to be written.
    first_part = !append;
    swap = std::endian::native == std::endian::big;
    if (format == wav_format_gsm) gsm = gsm_coder_create();
}

void call_recorder::write(const str& samples) {
    if (str_is_empty(name)) return;
    if (frame_limit > 0 && frames_recorded >= frame_limit) return;
    int bytes = str_length(samples) & ~1;
    if (format == wav_format_gsm) {
        // The samples wait in the recorder's own block until 40 ms are
        // there: nothing is allocated per packet.
        const char* p = str_data(samples);
        for (int done = 0; done < bytes;) {
            int room = 2 * (gsm_block_samples - gsm_pending_count);
            int n = bytes - done < room ? bytes - done : room;
            memcpy(gsm_pending + gsm_pending_count, p + done, size_t(n));
            gsm_pending_count += n / 2;
            done += n;
            if (gsm_pending_count < gsm_block_samples) break;
            gsm_pending_count = 0;
            frames_recorded += 4;
            uint8_t block[gsm_wav49_block_bytes];
            gsm_encode_wav49_block(gsm, gsm_pending, block);
            str_append_bytes(buffer, block, gsm_wav49_block_bytes);
            total += gsm_wav49_block_bytes;
        }
    } else if (format == wav_format_mulaw) {
        frames_recorded += bytes / 160;
        const char* p = str_data(samples);
        for (int done = 0; done < bytes;) {
            int16_t piece[480];
            uint8_t codes[480];
            int n = (bytes - done) / 2 < 480 ? (bytes - done) / 2 : 480;
            memcpy(piece, p + done, size_t(2 * n));
            linear_to_ulaw(piece, n, codes);
            str_append_bytes(buffer, codes, n);
            done += 2 * n;
        }
        total += unsigned(bytes / 2);
    } else {
        frames_recorded += bytes / 160;
        str_append(buffer, swap ? to_little_endian_samples(str_left(samples, bytes))
                                : str_left(samples, bytes));
        total += unsigned(bytes);
    }
    if (str_length(buffer) > flush_bytes) {
        append_something(str_empty, name, buffer, format, first_part, false, total);
        first_part = false;
        buffer = str();
    }
}

void call_recorder::close() {
    if (!str_is_empty(name)) {
        append_something(str_empty, name, buffer, format, first_part, true, total);
        if (!str_is_empty(new_name) && str_differs(new_name, name))
            rename_something(name, new_name);
    }
    reset();
}
