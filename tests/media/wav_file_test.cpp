// The chunk scan, the headers of recordings, the upload check, joining and
// the download stream.
#include "media/wav_file.h"

#include "media/g711.h"
#include "support/hex.h"
#include "tests/media/audio_support.h"

namespace {
namespace media_wav_file {

class WavFile : public audio_test {};

struct parse_case {
    const char* what;
    std::string bytes;
    wav_parse result;
    unsigned format;
    int64_t data_length;
};

TEST_F(WavFile, ScanFindsFormatAndDataOrRefuses) {
    std::string pcm = pcm_bytes({1, 2, 3, 4});
    std::string list = chunk("LIST", "abc");  // odd: a pad byte follows
    const parse_case cases[] = {
        {"plain PCM", wav_of(1, pcm), wav_parse::ok, 1, 8},
        {"chunk before fmt, odd with pad",
         riff(list + std::string(1, '\0') + chunk("fmt ", fmt_body(7, 1, 8000, 8)) +
              chunk("data", "xyz")),
         wav_parse::ok, 7, 3},
        {"data shorter than said", riff(chunk("fmt ", fmt_body(1)) + chunk("data", pcm, 1000)),
         wav_parse::ok, 1, 8},
        {"huge data size", riff(chunk("fmt ", fmt_body(1)) + chunk("data", pcm, 0xffffffff)),
         wav_parse::ok, 1, 8},
        {"no RIFF", "RIFX" + wav_of(1, pcm).substr(4), wav_parse::not_riff, 0, 0},
        {"no WAVE", "RIFF\x10\0\0\0WAVX", wav_parse::not_riff, 0, 0},
        {"too short", "RIFF", wav_parse::not_riff, 0, 0},
        {"empty", "", wav_parse::not_riff, 0, 0},
        {"no fmt", riff(chunk("data", pcm)), wav_parse::no_fmt, 0, 8},
        {"only other chunks", riff(chunk("LIST", "abcd")), wav_parse::no_fmt, 0, 0},
        {"data before fmt", riff(chunk("data", pcm) + chunk("fmt ", fmt_body(1))),
         wav_parse::data_before_fmt, 0, 8},
        {"fmt too short", riff(chunk("fmt ", "\x01\0\x01\0")), wav_parse::bad_fmt, 0, 0},
        {"fmt cut off", riff(chunk("fmt ", fmt_body(1)).substr(0, 14)), wav_parse::bad_fmt, 0,
         0},
        {"huge fmt size", riff(chunk("fmt ", fmt_body(1), 0xfffffff0)), wav_parse::no_data, 1, 0},
        {"huge chunk before fmt", riff(chunk("LIST", "ab", 0x7fffffff) + chunk("fmt ", fmt_body(1))),
         wav_parse::no_fmt, 0, 0},
        {"no data", riff(chunk("fmt ", fmt_body(1))), wav_parse::no_data, 1, 0},
        {"chunk header cut", riff(chunk("fmt ", fmt_body(1)) + "dat"), wav_parse::no_data, 1, 0},
    };
    for (const parse_case& c : cases) {
        wav_layout w = parse_wav(to_str(c.bytes));
        EXPECT_EQ(int(w.result), int(c.result)) << c.what;
        EXPECT_EQ(w.format, c.format) << c.what;
        EXPECT_EQ(w.data_length, c.data_length) << c.what;
        if (w.result == wav_parse::ok) {
            EXPECT_GE(w.data_offset, 12) << c.what;
            EXPECT_LE(w.data_offset + w.data_length, int64_t(c.bytes.size())) << c.what;
        }
    }
}

TEST_F(WavFile, HeadersOfRecordingsAndTheirSizes) {
    // GSM: 650 data bytes give data size 650, 3200 samples, RIFF size 702.
    str gsm = wav_header(49);
    ASSERT_EQ(str_length(gsm), 60);
    wav_patch_header(gsm, 49, 650);
    std::string g = text_of(gsm);
    EXPECT_EQ(g.substr(0, 4), "RIFF");
    EXPECT_EQ(g.substr(36, 8), std::string("\x02\0\x40\x01", 4) + "fact");
    EXPECT_EQ(get32(g, 4), 702u);
    EXPECT_EQ(get32(g, 48), 3200u);
    EXPECT_EQ(get32(g, 56), 650u);
    EXPECT_EQ(get32(g, 28), 1625u);

    // PCM and mu-law: 44 bytes; an odd data size counts its pad byte in
    // the RIFF size only.
    struct {
        unsigned format, byte_rate, align, bits;
    } const fixed[] = {{1, 16000, 2, 16}, {7, 8000, 1, 8}};
    for (auto f : fixed) {
        str h = wav_header(f.format);
        ASSERT_EQ(str_length(h), 44);
        wav_patch_header(h, f.format, 1001);
        std::string s = text_of(h);
        EXPECT_EQ(uint8_t(s[20]), f.format);
        EXPECT_EQ(get32(s, 24), 8000u);
        EXPECT_EQ(get32(s, 28), f.byte_rate);
        EXPECT_EQ(uint8_t(s[32]), f.align);
        EXPECT_EQ(uint8_t(s[34]), f.bits);
        EXPECT_EQ(get32(s, 40), 1001u);
        EXPECT_EQ(get32(s, 4), 1001u + 44 - 8 + 1);
        wav_layout w = parse_wav(h);
        EXPECT_EQ(int(w.result), int(wav_parse::ok));
    }
    EXPECT_EQ(str_length(wav_header(0)), 0);
    EXPECT_EQ(str_length(wav_header(6)), 0);
}

TEST_F(WavFile, ReadLe32) {
    EXPECT_EQ(read_le32(str("\x01\x02\x03\x04")), 0x04030201u);
    EXPECT_EQ(read_le32(str("\x01\x02\x03")), 0u);
    EXPECT_EQ(read_le32(str_empty), 0u);
}

TEST_F(WavFile, UploadCheck) {
    std::string pcm = pcm_bytes({1, 2, 3, 4});
    struct {
        const char* what;
        std::string bytes;
        bool valid;
    } const cases[] = {
        {"PCM", wav_of(1, pcm), true},
        {"GSM", riff(chunk("fmt ", fmt_body(49, 1, 8000, 0) + std::string("\x02\0\x40\x01", 4)) +
                     chunk("data", std::string(65, '\0'))),
         true},
        {"mu-law", wav_of(7, "abcd"), false},
        {"A-law", wav_of(6, "abcd"), false},
        {"stereo", riff(chunk("fmt ", fmt_body(1, 2)) + chunk("data", pcm)), false},
        {"16 kHz", riff(chunk("fmt ", fmt_body(1, 1, 16000)) + chunk("data", pcm)), false},
        {"no fmt", riff(chunk("data", pcm)), false},
        {"data before fmt", riff(chunk("data", pcm) + chunk("fmt ", fmt_body(1))), false},
        {"truncated data", wav_of(1, pcm).substr(0, 48), false},
        {"huge data size", riff(chunk("fmt ", fmt_body(1)) + chunk("data", pcm, 0x7fffffff)),
         false},
        {"no data", riff(chunk("fmt ", fmt_body(1))), false},
        {"not RIFF", "hello world, this is no wave", false},
    };
    for (const auto& c : cases) {
        restart_log_capture();
        EXPECT_EQ(is_valid_wav(to_str(c.bytes)), c.valid) << c.what;
        EXPECT_EQ(logged("Media: WAV file refused"), !c.valid) << c.what;
    }
}

TEST_F(WavFile, JoinKeepsOrderAndRefusesMixedFormats) {
    std::string first = folder.file("new.wav"), second = folder.file("old.wav");
    std::string target = folder.file("sub/joined.wav");
    write_bytes_to(first, wav_of(7, "NEW"));
    write_bytes_to(second, riff(chunk("LIST", "info") + chunk("fmt ", fmt_body(7, 1, 8000, 8)) +
                                chunk("data", "old!")));
    ASSERT_TRUE(join_wav_files(to_str(target), to_str(first), to_str(second)));
    std::string joined = read_bytes_of(target);
    ASSERT_EQ(joined.size(), 44u + 7 + 1);  // a pad byte after odd data
    EXPECT_EQ(joined.substr(44, 7), "NEWold!");
    EXPECT_EQ(uint8_t(joined[20]), 7);
    EXPECT_EQ(get32(joined, 40), 7u);
    EXPECT_EQ(get32(joined, 4), joined.size() - 8);

    std::string pcm = folder.file("pcm.wav");
    write_bytes_to(pcm, wav_of(1, pcm_bytes({5, 6})));
    std::string other = folder.file("other.wav");
    EXPECT_FALSE(join_wav_files(to_str(other), to_str(first), to_str(pcm)));
    EXPECT_TRUE(logged("Cannot append " + first + " to " + pcm + ": Different codec"));
    std::string broken = folder.file("broken.wav");
    write_bytes_to(broken, riff(chunk("data", "abcd")));
    EXPECT_FALSE(join_wav_files(to_str(other), to_str(first), to_str(broken)));
    EXPECT_EQ(read_bytes_of(other), "");
}

// The chunks a stream delivers, each one call of next_chunk.
std::vector<std::string> stream_chunks(wav_stream& s) {
    std::vector<std::string> out;
    for (int i = 0; i < 100000 && s.is_open(); i++) {
        str c = s.next_chunk();
        if (str_is_empty(c)) break;
        out.push_back(text_of(c));
    }
    return out;
}

TEST_F(WavFile, StreamServesPcmOfEveryFormat) {
    // mu-law: 5000 data bytes announce 10044, then 44 + 8192, then 1808.
    std::string mulaw(5000, '\0');
    for (size_t i = 0; i < mulaw.size(); i++) mulaw[i] = char(i * 7);
    std::string name = folder.file("m.wav");
    write_bytes_to(name, wav_of(7, mulaw));
    wav_stream s;
    s.open(to_str(name));
    ASSERT_TRUE(s.is_open());
    EXPECT_EQ(s.total_size(), 10044);
    std::vector<std::string> chunks = stream_chunks(s);
    ASSERT_EQ(chunks.size(), 2u);
    EXPECT_EQ(chunks[0].size(), 44u + 8192);
    EXPECT_EQ(chunks[1].size(), 1808u);
    EXPECT_FALSE(s.is_open());
    std::string all = chunks[0] + chunks[1];
    EXPECT_EQ(get32(all, 40), 10000u);
    EXPECT_EQ(get32(all, 4), 10036u);
    for (size_t i = 0; i < mulaw.size(); i++)
        ASSERT_EQ(int16_t(uint8_t(all[44 + 2 * i]) | uint8_t(all[45 + 2 * i]) << 8),
                  ulaw_decode(uint8_t(mulaw[i])))
            << i;

    // PCM of odd length: the odd byte is not delivered.
    std::string pcm(20001, 'x');
    write_bytes_to(name, wav_of(1, pcm));
    s.open(to_str(name));
    EXPECT_EQ(s.total_size(), 20044);
    chunks = stream_chunks(s);
    size_t total = 0;
    for (const std::string& c : chunks) total += c.size();
    EXPECT_EQ(total, 20044u);
    EXPECT_EQ(chunks[0].size(), 44u + 8192);

    // GSM: 3 blocks and 10 extra bytes give 3 x 640 bytes.
    std::string gsm(3 * 65 + 10, '\0');
    write_bytes_to(name, riff(chunk("fmt ", fmt_body(49, 1, 8000, 0)) + chunk("data", gsm)));
    s.open(to_str(name));
    EXPECT_EQ(s.total_size(), 44 + 1920);
    chunks = stream_chunks(s);
    ASSERT_EQ(chunks.size(), 1u);
    EXPECT_EQ(chunks[0].size(), 44u + 1920);

    // Refused: files without fmt, with data first, missing, not WAV.
    const std::string refused[] = {riff(chunk("data", pcm)),
                                   riff(chunk("data", pcm) + chunk("fmt ", fmt_body(1))),
                                   "plain text"};
    for (const std::string& bytes : refused) {
        write_bytes_to(name, bytes);
        s.open(to_str(name));
        EXPECT_FALSE(s.is_open());
    }
    s.open(to_str(folder.file("missing.wav")));
    EXPECT_FALSE(s.is_open());

    // A data chunk that claims more than the file holds announces what is
    // there.
    write_bytes_to(name, riff(chunk("fmt ", fmt_body(1)) + chunk("data", "abcd", 0x7fffffff)));
    s.open(to_str(name));
    ASSERT_TRUE(s.is_open());
    EXPECT_EQ(s.total_size(), 48);
}

}  // namespace media_wav_file
}  // namespace
