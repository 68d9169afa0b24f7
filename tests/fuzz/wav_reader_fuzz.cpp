// Drives the WAV reader with arbitrary file bytes: the chunk scan, the
// upload check and playback never read outside the bytes, and a file that
// playback accepts, written back with the recorders' header for its format,
// plays back to the same samples.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "media/gsm_codec.h"
#include "media/media_file.h"
#include "media/wav_file.h"

namespace {

// Every piece the file plays, and the data bytes it consumed.
std::vector<int16_t> play(const str& bytes, int& consumed, int& data_offset, unsigned& format) {
    media_file f;
    f.name = str("fuzz");
    f.data = bytes;
    f.loaded = true;
    f.read_header();
    std::vector<int16_t> out;
    // At most a few seconds, so a long input stays quick.
    for (int i = 0; i < 400; i++) {
        str piece = f.read_media(160);
        if (str_is_empty(piece)) break;
        if (str_length(piece) != 160) abort();
        size_t at = out.size();
        out.resize(at + 80);
        memcpy(out.data() + at, str_data(piece), 160);
    }
    consumed = f.position;
    data_offset = f.offset;
    format = f.format;
    if (f.position < 0 || f.position > f.length || int64_t(f.offset) + f.length > str_length(bytes))
        abort();
    f.name = str();  // nothing was opened through the audio thread
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = (media_object<gsm_state>::ops =
                             {[](const void*) -> void* { return gsm_coder_create(); },
                              [](void* o) { gsm_coder_destroy(static_cast<gsm_state*>(o)); },
                              nullptr},
                         true);
    (void)ready;
    if (size > 200000) return 0;
    // An exact copy, so a read past the end is a read past the block.
    std::unique_ptr<char[]> copy(new char[size ? size : 1]);
    if (size) memcpy(copy.get(), data, size);
    str bytes(copy.get(), int(size));

    wav_layout w = parse_wav(bytes);
    if (w.result == wav_parse::ok &&
        (w.data_offset < 12 || w.data_length < 0 || w.data_offset + w.data_length > int64_t(size)))
        abort();
    bool valid = is_valid_wav(bytes);
    if (valid && (w.result != wav_parse::ok || (w.format != 1 && w.format != 49))) abort();

    int consumed = 0, offset = 0;
    unsigned format = 0;
    std::vector<int16_t> samples = play(bytes, consumed, offset, format);
    if (samples.empty() || consumed <= 0) return 0;
    if (format != wav_format_pcm && format != wav_format_mulaw && format != wav_format_gsm) abort();

    // Written back: the header of the format, then the bytes played.
    str written = wav_header(format);
    wav_patch_header(written, format, uint32_t(consumed));
    str_append(written, str_substr(bytes, offset, consumed));
    if (consumed & 1) str_append(written, str_nul);
    wav_layout again = parse_wav(written);
    if (again.result != wav_parse::ok || again.format != format || again.data_length != consumed ||
        again.truncated)
        abort();
    int consumed_again = 0, offset_again = 0;
    unsigned format_again = 0;
    if (play(written, consumed_again, offset_again, format_again) != samples) abort();
    return 0;
}
