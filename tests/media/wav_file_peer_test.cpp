// WAV files against sox: what the recorder and the audio thread write is
// read by soxi and sox as the right rate, channels, encoding and length;
// what sox makes is read by playback, the upload check and the stream.
#include <fstream>

#include "media/g711.h"
#include "media/recorder.h"
#include "media/wav_file.h"
#include "support/hex.h"
#include "tests/media/audio_support.h"

namespace {
namespace media_wav_file_peer {

class WavSox : public audio_test {
  protected:
    std::string soxi(const std::string& option, const std::string& file) {
        return run_command("soxi " + option + " '" + file + "' 2>&1");
    }
    // The file's samples as sox decodes them, 16-bit signed, host order.
    std::vector<int16_t> sox_samples(const std::string& file) {
        std::string raw = file + ".raw";
        run_command("sox '" + file + "' -t raw -e signed-integer -b 16 -L '" + raw + "' 2>&1");
        std::string bytes = read_bytes_of(raw);
        std::vector<int16_t> v(bytes.size() / 2);
        for (size_t i = 0; i < v.size(); i++)
            v[i] = int16_t(uint8_t(bytes[2 * i]) | uint8_t(bytes[2 * i + 1]) << 8);
        return v;
    }
    // Everything a media_file plays of the file.
    std::vector<int16_t> played(const std::string& file) {
        media_file f(to_str(file));
        process_media_queue();
        std::vector<int16_t> out;
        for (str p = f.read_media(160); !str_is_empty(p); p = f.read_media(160)) {
            size_t at = out.size();
            out.resize(at + 80);
            memcpy(out.data() + at, str_data(p), 160);
        }
        return out;
    }
};

str tone_piece(int n) {
    int16_t s[80];
    for (int i = 0; i < 80; i++) s[i] = int16_t(((80 * n + i) % 20 < 10 ? 1 : -1) * 8000);
    return str(s, int(sizeof s));
}

TEST_F(WavSox, RecordingsReadBackWithTheirFormatAndLength) {
    struct {
        const char* what;
        unsigned format;
        int pieces;
        const char* encoding;  // as soxi -e names it
        long samples;
    } const cases[] = {
        {"mulaw", 7, 250, "u-law", 250 * 80},
        {"gsm", 49, 250, "GSM", 62 * 320},  // whole 40-ms blocks only
        {"pcm", 1, 250, "Signed Integer PCM", 250 * 80},
    };
    for (const auto& c : cases) {
        std::string name = folder.file(std::string(c.what) + ".wav");
        call_recorder r;
        r.open(to_str(name), c.format, 0, false);
        for (int i = 0; i < c.pieces; i++) r.write(tone_piece(i));
        r.close();
        process_media_queue();
        EXPECT_EQ(soxi("-r", name), "8000") << c.what;
        EXPECT_EQ(soxi("-c", name), "1") << c.what;
        EXPECT_NE(soxi("-e", name).find(c.encoding), std::string::npos) << soxi("-e", name);
        EXPECT_EQ(soxi("-s", name), std::to_string(c.samples)) << c.what;
        std::vector<int16_t> decoded = sox_samples(name);
        ASSERT_EQ(long(decoded.size()), c.samples) << c.what;
        if (c.format == 1) {
            EXPECT_EQ(decoded[0], 8000);
            EXPECT_EQ(decoded[10], -8000);
        } else if (c.format == 7) {
            EXPECT_EQ(decoded[0], ulaw_decode(ulaw_encode(8000)));
        }
        // What we play of our own file is what sox reads of it.
        EXPECT_EQ(played(name), decoded) << c.what;
    }
}

TEST_F(WavSox, AnAppendedRecordingIsOneWholeFile) {
    for (unsigned format : {7u, 49u}) {
        std::string name = folder.file("appended" + std::to_string(format) + ".wav");
        call_recorder r;
        r.open(to_str(name), format, 0, true);
        for (int i = 0; i < 1001; i++) r.write(tone_piece(i));  // one flush in mu-law
        r.close();
        r.open(to_str(name), format, 0, true);
        for (int i = 0; i < 103; i++) r.write(tone_piece(i));
        r.close();
        process_media_queue();
        long expected = format == 7 ? (1001 + 103) * 80 : (1001 * 80 / 320 + 103 * 80 / 320) * 320;
        EXPECT_EQ(soxi("-s", name), std::to_string(expected)) << format;
        EXPECT_EQ(long(sox_samples(name).size()), expected) << format;
        std::string warnings = run_command("sox '" + name + "' -n stat 2>&1 | grep -i -e warn -e fail");
        EXPECT_EQ(warnings, "") << format;
    }
}

TEST_F(WavSox, FilesMadeBySoxArePlayedOrRefused) {
    struct {
        const char* what;
        const char* options;  // sox output options
        bool valid_upload;
        bool playable;
        int pieces;
    } const cases[] = {
        {"pcm8k", "-r 8000 -c 1 -b 16 -e signed-integer", true, true, 50},
        {"pcm8k-comment", "-r 8000 -c 1 -b 16 -e signed-integer --comment hello", true, true, 50},
        {"ulaw8k", "-r 8000 -c 1 -e u-law", false, true, 50},
        {"alaw8k", "-r 8000 -c 1 -e a-law", false, false, 0},
        {"gsm8k", "-r 8000 -c 1 -e gsm-full-rate", true, true, 52},  // 13 blocks
        {"pcm16k", "-r 16000 -c 1 -b 16 -e signed-integer", false, true, 100},
    };
    for (const auto& c : cases) {
        std::string name = folder.file(std::string(c.what) + ".wav");
        std::string out = run_command(std::string("sox -n ") + c.options + " -t wav '" + name +
                                      "' synth 0.5 sine 440 2>&1");
        ASSERT_TRUE(file_exists(to_str(name))) << c.what << ": " << out;
        str bytes = read_file(to_str(name));
        EXPECT_EQ(is_valid_wav(bytes), c.valid_upload) << c.what;
        restart_log_capture();
        std::vector<int16_t> samples = played(name);
        EXPECT_EQ(int(samples.size()) / 80, c.pieces) << c.what;
        if (!c.playable) {
            EXPECT_TRUE(logged("cannot be played")) << c.what;
            continue;
        }
        std::vector<int16_t> reference = sox_samples(name);
        ASSERT_GE(reference.size(), samples.size()) << c.what;
        reference.resize(samples.size());
        if (std::string(c.what) == "gsm8k") {
            // libgsm in both; the decoders agree closely.
            long difference = 0;
            for (size_t i = 0; i < samples.size(); i++)
                difference = std::max(difference, long(std::abs(samples[i] - reference[i])));
            EXPECT_LE(difference, 8) << c.what;
        } else {
            EXPECT_EQ(samples, reference) << c.what;
        }
        // The download stream gives what sox decodes too.
        wav_stream s;
        s.open(to_str(name));
        ASSERT_TRUE(s.is_open()) << c.what;
        std::string streamed;
        for (str chunk_text = s.next_chunk(); !str_is_empty(chunk_text); chunk_text = s.next_chunk())
            streamed += text_of(chunk_text);
        EXPECT_EQ(int(streamed.size()), s.total_size()) << c.what;
        std::string copy = name + ".streamed.wav";
        write_bytes_to(copy, streamed);
        EXPECT_EQ(soxi("-e", copy), "Signed Integer PCM") << c.what;
        std::vector<int16_t> again = sox_samples(copy);
        std::vector<int16_t> full = sox_samples(name);
        if (std::string(c.what) != "gsm8k") {
            EXPECT_EQ(again, full) << c.what;
        }
    }
}

}  // namespace media_wav_file_peer
}  // namespace
