// The WAV layouts the system reads and writes: the chunk scan shared by
// playback, uploads, joining and downloads, the headers of recordings, the
// check of uploaded files, the joining of two files, and the stream that
// serves a stored file to the web server as 16-bit PCM.
#pragma once

#include <cstdint>

#include "base/str.h"

struct gsm_state;

// Format tags as used throughout the media code.
enum : unsigned {
    wav_format_pcm = 1,
    wav_format_mulaw = 7,
    wav_format_gsm = 49,
    wav_format_silence = 255,  // a "space" file, never in a file
};

// What the chunk scan found in a file's bytes.
enum class wav_parse {
    ok,
    not_riff,         // no "RIFF" ... "WAVE" at the start
    no_fmt,           // no "fmt " chunk before the end
    bad_fmt,          // a "fmt " body shorter than 16 bytes or past the end
    data_before_fmt,  // the "data" chunk stands before the "fmt " chunk
    no_data,          // "fmt " but no "data" chunk
};

struct wav_layout {
    wav_parse result = wav_parse::not_riff;
    unsigned format = 0;  // low byte of the format tag
    int channels = 0;     // low byte of the channel count
    int rate = 0;         // low 16 bits of the sample rate
    int64_t data_offset = 0;
    int64_t data_declared = 0;  // size the "data" header gives
    int64_t data_length = 0;    // the part of it the bytes hold
    bool truncated = false;     // a chunk reaches past the end of the bytes
};

// Scans the chunks of a whole file's bytes (or of its first bytes: the data
// chunk is then truncated). A chunk of odd size is followed by one pad byte,
// as RIFF has it. The scan stops once "fmt " and "data" were both seen; no
// size can move it backwards or past the end.
wav_layout parse_wav(const char* bytes, int64_t length);
wav_layout parse_wav(const str& bytes);
// The same over the first length bytes of an open file.
wav_layout parse_wav_file(int fd, int64_t length);
// A short reason for a result other than ok, for log lines.
const char* wav_parse_reason(wav_parse result);

// The header an append series writes first for the format: 44 bytes for PCM
// and mu-law, 60 for GSM, none for any other tag. The sizes are 0.
str wav_header(unsigned format);
int wav_header_length(unsigned format);
// The sizes a finished file of that format holds: RIFF size at 4, data size
// at 40 (56 for GSM) and the GSM sample count at 48, for this many data
// bytes; riff_size counts a pad byte when data_size is odd.
void wav_patch_header(str& header, unsigned format, uint32_t data_size);

// The 32-bit little-endian value at the start of bytes; 0 when fewer than
// 4 bytes are given.
uint32_t read_le32(const str& bytes);

// Whether uploaded bytes may be stored as a prompt, greeting or name: a
// RIFF/WAVE file whose "fmt " chunk comes first, says PCM or GSM, one
// channel at 8000 Hz, and whose chunks lie inside the file. A refusal is
// logged.
bool is_valid_wav(const str& bytes);

// Writes the audio of first followed by that of second into target as one
// WAV file; nothing when the formats differ or a file is no WAV file.
// False when nothing was written.
bool join_wav_files(const str& target, const str& first, const str& second);

// A stored WAV file served as 8 kHz 16-bit PCM: a 44-byte header, then at
// most 8192 bytes of audio per call. Runs on the control half.
class wav_stream {
  public:
    wav_stream() = default;
    ~wav_stream();
    wav_stream(const wav_stream&) = delete;
    wav_stream& operator=(const wav_stream&) = delete;

    void open(const str& file_name);
    bool is_open() const { return fd >= 0; }
    // The length announced to the client.
    int total_size() const { return out_length + 44; }
    // The next bytes; empty when nothing more comes from the stream.
    str next_chunk();
    void close();

    int fd = -1;
    str name;
    int remaining = 0;
    int out_length = 0;
    int format = 0;
    str header;
    gsm_state* gsm = nullptr;
};
