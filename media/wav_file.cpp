// WAV layouts: one chunk scan over bytes in memory or over a descriptor,
// the headers of recordings, the upload check, joining and the download
// stream.
#include "media/wav_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "base/files.h"
#include "base/log.h"
#include "media/g711.h"
#include "media/gsm_codec.h"

namespace {

uint32_t le32(const unsigned char* p) {
    // Widened before the shift, since a byte of 0x80 or more shifted by 24 as an int would reach
    // the sign bit.
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void put_le16(char* p, unsigned value) {
    p[0] = char(value & 0xff);
    p[1] = char((value >> 8) & 0xff);
}

void put_le32(char* p, uint32_t value) {
    for (int i = 0; i < 4; i++)
        p[i] = char((value >> (8 * i)) & 0xff);
}

// The scan, over anything that reads n bytes at an offset (false when they
// are not all there). length is the number of bytes there are.
template <class Read>
wav_layout scan_chunks(int64_t length, Read read) {
    wav_layout w;
    unsigned char head[12];
    if (length < 12 || !read(0, head, 12) || memcmp(head, "RIFF", 4) != 0 ||
        memcmp(head + 8, "WAVE", 4) != 0)
        return w;
    bool have_fmt = false, have_data = false;
    int64_t offset = 12;
    // Ends as soon as both chunks have been seen. Chunks behind them are not looked at, so
    // truncated speaks only of the chunks visited.
    while (offset + 8 <= length && !(have_fmt && have_data)) {
        unsigned char chunk[8];
        if (!read(offset, chunk, 8)) break;
        // Kept in 64 bits, so that a declared size near 4 GB added to body cannot wrap.
        int64_t size = le32(chunk + 4);
        int64_t body = offset + 8;
        if (body + size > length) w.truncated = true;
        if (memcmp(chunk, "fmt ", 4) == 0 && !have_fmt) {
            if (have_data) {
                w.result = wav_parse::data_before_fmt;
                return w;
            }
            unsigned char fmt[16];
            if (size < 16 || body + 16 > length || !read(body, fmt, 16)) {
                w.result = wav_parse::bad_fmt;
                return w;
            }
            have_fmt = true;
            w.format = fmt[0];
            w.channels = fmt[2];
            w.rate = fmt[4] | fmt[5] << 8;
        } else if (memcmp(chunk, "data", 4) == 0 && !have_data) {
            have_data = true;
            w.data_offset = body;
            w.data_declared = size;
            // The bytes that are really there: a chunk that declares 1000 with 600 left gets a
            // data_length of 600, while data_declared keeps 1000.
            w.data_length = body + size > length ? length - body : size;
            if (w.data_length < 0) w.data_length = 0;
        }
        // Chunks start at even offsets: a 5-byte chunk at 36 has its body at 44, and the next one
        // starts at 50, behind a pad byte.
        offset = body + size + (size & 1);
    }
    // A failed read ends up here as well, and the verdict goes by what was found until then. With
    // neither chunk it is no_fmt.
    if (!have_fmt)
        w.result = wav_parse::no_fmt;
    else if (!have_data)
        w.result = wav_parse::no_data;
    else
        w.result = wav_parse::ok;
    return w;
}

// The format and the data body of a whole file, for joining.
bool take_audio(const str& bytes, unsigned& format, str& data) {
    wav_layout w = parse_wav(bytes);
    if (w.result != wav_parse::ok) return false;
    format = w.format;
    data = str_substr(bytes, int(w.data_offset), int(w.data_length));
    return true;
}

}  // namespace

wav_layout parse_wav(const char* bytes, int64_t length) {
    return scan_chunks(length, [&](int64_t offset, unsigned char* out, int n) {
        if (offset < 0 || offset + n > length) return false;
        memcpy(out, bytes + offset, size_t(n));
        return true;
    });
}

wav_layout parse_wav(const str& bytes) {
    return parse_wav(str_data(bytes), str_length(bytes));
}

wav_layout parse_wav_file(int fd, int64_t length) {
    return scan_chunks(length, [fd](int64_t offset, unsigned char* out, int n) {
        // pread leaves the descriptor's position alone. A short count or an error counts as bytes
        // that are not there.
        return pread(fd, out, size_t(n), off_t(offset)) == n;
    });
}

const char* wav_parse_reason(wav_parse result) {
    switch (result) {
        case wav_parse::ok: return "ok";
        case wav_parse::not_riff: return "no RIFF/WAVE header";
        case wav_parse::no_fmt: return "no fmt chunk";
        case wav_parse::bad_fmt: return "fmt chunk too short";
        case wav_parse::data_before_fmt: return "data chunk before fmt chunk";
        case wav_parse::no_data: return "no data chunk";
    }
    return "";
}

int wav_header_length(unsigned format) {
    // 12 bytes of RIFF, 8 + 20 of fmt, 8 + 4 of fact and the 8 that open data make 60. Without
    // fact and with 16 bytes of fmt it is 44. 0 tells the callers that there is no header for the
    // format.
    if (format == wav_format_gsm) return 60;
    if (format == wav_format_pcm || format == wav_format_mulaw) return 44;
    return 0;
}

str wav_header(unsigned format) {
    int length = wav_header_length(format);
    if (length == 0) return str_empty;
    str h(static_cast<const char*>(nullptr), length);
    char* p = str_data_writable(h);
    memset(p, 0, size_t(length));
    memcpy(p, "RIFF", 4);
    memcpy(p + 8, "WAVE", 4);
    memcpy(p + 12, "fmt ", 4);
    put_le16(p + 22, 1);
    put_le32(p + 24, 8000);
    if (format == wav_format_gsm) {
        put_le32(p + 16, 20);
        put_le16(p + 20, 49);
        // Bytes per second: 8000 samples are 25 blocks of 320, each of 65 bytes.
        put_le32(p + 28, 1625);
        put_le16(p + 32, 65);
        put_le16(p + 34, 0);
        put_le16(p + 36, 2);
        put_le16(p + 38, 320);
        memcpy(p + 40, "fact", 4);
        put_le32(p + 44, 4);
        memcpy(p + 52, "data", 4);
    } else {
        bool mulaw = format == wav_format_mulaw;
        put_le32(p + 16, 16);
        put_le16(p + 20, format);
        put_le32(p + 28, mulaw ? 8000 : 16000);
        put_le16(p + 32, mulaw ? 1 : 2);
        put_le16(p + 34, mulaw ? 8 : 16);
        memcpy(p + 36, "data", 4);
    }
    return h;
}

void wav_patch_header(str& header, unsigned format, uint32_t data_size) {
    int length = wav_header_length(format);
    if (length == 0 || str_length(header) < length) return;
    char* p = str_data_writable(header);
    // RIFF counts everything behind its own 8 bytes, the pad byte included: 1001 bytes of PCM give
    // 1001 + 44 - 8 + 1 = 1038, while the data chunk declares 1001.
    put_le32(p + 4, data_size + uint32_t(length) - 8 + (data_size & 1));
    if (format == wav_format_gsm) {
        // Samples in whole blocks: 130 bytes are 2 blocks and 640 samples.
        put_le32(p + 48, data_size / 65 * 320);
        put_le32(p + 56, data_size);
    } else {
        put_le32(p + 40, data_size);
    }
}

uint32_t read_le32(const str& bytes) {
    if (str_length(bytes) < 4) return 0;
    return le32(reinterpret_cast<const unsigned char*>(str_data(bytes)));
}

// The first test that fails gives the logged reason. The scan result comes first because format,
// channels and rate are filled in only when fmt was read. Mu-law is refused here, though
// join_wav_files and wav_stream take it.
bool is_valid_wav(const str& bytes) {
    wav_layout w = parse_wav(bytes);
    const char* reason = nullptr;
    if (w.result != wav_parse::ok)
        reason = wav_parse_reason(w.result);
    else if (w.truncated)
        reason = "a chunk reaches past the end of the file";
    else if (w.format != wav_format_pcm && w.format != wav_format_gsm)
        reason = "format is neither PCM nor GSM";
    else if (w.channels != 1)
        reason = "more than one channel";
    else if (w.rate != 8000)
        reason = "sampling rate is not 8000";
    if (!reason) return true;
    log_format(LOG_MEDIA, 3, "Media: WAV file refused: %S", reason);
    return false;
}

bool join_wav_files(const str& target, const str& first, const str& second) {
    // Both files are read whole before anything is written, so target may be one of them.
    str one = read_file(first), two = read_file(second);
    unsigned format_one = 0, format_two = 0;
    str data_one, data_two;
    bool ok_one = take_audio(one, format_one, data_one);
    bool ok_two = take_audio(two, format_two, data_two);
    if (!ok_one || !ok_two) {
        log_format(LOG_MEDIA, 3, "Media: Cannot append %s to %s: Not a WAV file", first, second);
        return false;
    }
    if (format_one != format_two) {
        log_format(LOG_MEDIA, 3, "Media: Cannot append %s to %s: Different codec", first, second);
        return false;
    }
    unsigned format = format_one == wav_format_gsm || format_one == wav_format_mulaw
                          ? format_one
                          : unsigned(wav_format_pcm);
    uint32_t size = uint32_t(str_length(data_one) + str_length(data_two));
    str out = wav_header(format);
    wav_patch_header(out, format, size);
    str_append(out, data_one);
    str_append(out, data_two);
    // For an odd size wav_patch_header has already counted this byte in the RIFF size.
    if (size & 1) str_append(out, str_nul);
    return write_file(out, target);
}

// The download stream.

wav_stream::~wav_stream() {
    close();
}

// Can be called repeatedly, as fd and gsm are reset once released; the destructor, open and
// next_chunk all rely on that. out_length keeps its value.
void wav_stream::close() {
    if (fd >= 0) ::close(fd);
    fd = -1;
    remaining = 0;
    header = str();
    if (gsm) gsm_coder_destroy(gsm);
    gsm = nullptr;
}

void wav_stream::open(const str& file_name) {
    close();
    name = file_name;
    str path = to_unix_path(file_name) + str_nul;
    fd = ::open(c_str(path), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close();
        return;
    }
    wav_layout w = parse_wav_file(fd, int64_t(st.st_size));
    if (w.result != wav_parse::ok) {
        if (w.result != wav_parse::not_riff)
            log_format(LOG_MEDIA, 2, "Media: Cannot read WAV file %s: %S", name,
                       wav_parse_reason(w.result));
        close();
        return;
    }
    format = int(w.format);
    // The scan went through pread and left the position at 0, while next_chunk reads on from the
    // current position.
    if (lseek(fd, off_t(w.data_offset), SEEK_SET) < 0) {
        close();
        return;
    }
    int64_t data = w.data_length > 0x3fffffff ? 0x3fffffff : w.data_length;
    if (format == wav_format_gsm) {
        gsm = gsm_coder_create();
        remaining = int(data);
        // A block of 65 bytes becomes 320 samples of 2 bytes. 200 bytes give 3 blocks and 1920
        // bytes; next_chunk leaves the other 5 unread.
        out_length = remaining / 65 * 640;
    } else if (format == wav_format_mulaw) {
        // Each byte becomes two; the total must fit an int.
        remaining = int(data > 0x3fffffff / 2 ? 0x3fffffff / 2 : data);
        out_length = remaining * 2;
    } else if (format == wav_format_pcm) {
        remaining = int(data) & ~1;
        out_length = remaining;
    } else {
        remaining = int(data);
        out_length = 0;
    }
    // The stream is PCM whatever the file holds. Its header goes out before the audio is decoded,
    // so out_length must match what next_chunk will deliver.
    header = wav_header(wav_format_pcm);
    wav_patch_header(header, wav_format_pcm, uint32_t(out_length));
}

// The first chunk starts with the header. Each format's branch closes the stream after its last
// bytes, so the following call returns an empty string, which marks the end. A failed read also
// returns empty and drops what this call had gathered.
str wav_stream::next_chunk() {
    if (fd < 0) return str_empty;
    str out = header;
    header = str();
    if (format == wav_format_gsm) {
        unsigned char block[gsm_wav49_block_bytes];
        int16_t samples[2 * gsm_frame_samples];
        // Twelve blocks fit, 7680 bytes, or 7724 with the 44 of the header.
        while (str_length(out) + 640 <= 8192 && remaining > 64) {
            if (read(fd, block, sizeof block) != ssize_t(sizeof block)) {
                close();
                return str_empty;
            }
            remaining -= 65;
            // gsm carries the decoder's state from block to block, so the blocks must be decoded
            // in file order.
            gsm_decode_wav49_block(gsm, block, samples);
            str_append(out, to_little_endian_samples(str(samples, int(sizeof samples))));
        }
        if (remaining <= 64) close();
        return out;
    }
    if (format == wav_format_mulaw) {
        int n = remaining < 4096 ? remaining : 4096;
        unsigned char codes[4096];
        if (n > 0 && read(fd, codes, size_t(n)) != n) {
            close();
            return str_empty;
        }
        remaining -= n;
        int16_t samples[4096];
        ulaw_to_linear(codes, n, samples);
        str_append(out, to_little_endian_samples(str(samples, 2 * n)));
        if (remaining <= 0) close();
        return out;
    }
    if (format == wav_format_pcm) {
        int n = remaining < 8192 ? remaining : 8192;
        char bytes[8192];
        if (n > 0 && read(fd, bytes, size_t(n)) != n) {
            close();
            return str_empty;
        }
        remaining -= n;
        // PCM in a WAV file is little-endian already, so the bytes go out without conversion.
        str_append_bytes(out, bytes, n);
        if (remaining <= 1) close();
        return out;
    }
    return str_empty;
}
