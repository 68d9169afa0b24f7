// The in-band DTMF generator read by multimon-ng's decoder, and the detector
// on tones that sox synthesises.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "link/srv_registry.h"
#include "media/inband_dtmf.h"
#include "support/shell.h"
#include "tests/link/element_record.h"
#include "tests/media/sox_audio.h"

namespace {
namespace media_inband_dtmf_peer {

struct InbandDtmfPeer : ::testing::Test {
    void SetUp() override {
        soap_setting(element_record(str("<Name>dtmf_gain</Name><Value>512</Value>")));
    }
};

// The keys multimon-ng hears in 16-bit audio at 8000 samples a second.
std::string multimon_keys(const std::vector<int16_t>& audio) {
    std::string input =
        temp_file(std::string(reinterpret_cast<const char*>(audio.data()), audio.size() * 2));
    std::string resampled = input + ".22050";
    run_command("sox -t raw -r 8000 -c 1 -b 16 -e signed-integer " + input +
                " -t raw -r 22050 -c 1 -b 16 -e signed-integer " + resampled);
    std::string output = run_command("multimon-ng -q -a DTMF -t raw " + resampled + " 2>/dev/null");
    remove(input.c_str());
    remove(resampled.c_str());
    std::string keys;
    for (size_t at = output.find("DTMF: "); at != std::string::npos;
         at = output.find("DTMF: ", at + 1))
        keys += output[at + 6];
    return keys;
}

TEST_F(InbandDtmfPeer, GeneratedKeysDecodeWithMultimon) {
    std::vector<int16_t> audio(800, 0);
    dtmf_tone generator;
    for (int key = 0; key < 12; key++) {
        int16_t frame[80];
        for (int f = 0; f < 10; f++) {  // 100 ms of the key
            dtmf_tone_frame(frame, generator, key);
            audio.insert(audio.end(), frame, frame + 80);
        }
        for (int f = 0; f < 10; f++) {  // 100 ms without
            dtmf_tone_frame(frame, generator, -1);
            audio.insert(audio.end(), frame, frame + 80);
        }
    }
    EXPECT_EQ(multimon_keys(audio), "0123456789*#");
}

// 100 ms of silence, the tones (Hz) for the duration at the level (dB below
// full scale), 100 ms of silence.
std::vector<int16_t> tone_samples(const std::vector<int>& hz, double seconds, int level) {
    std::string bytes = sox_tones(hz, seconds, -level, 0.1, 0.1);
    std::vector<int16_t> audio(bytes.size() / 2);
    std::copy(bytes.data(), bytes.data() + audio.size() * 2, reinterpret_cast<char*>(audio.data()));
    return audio;
}

std::string detected(const std::vector<int16_t>& audio) {
    dtmf_detector d;
    dtmf_detector_reset(d);
    // In packets of 20 ms, as RTP brings them.
    for (size_t o = 0; o < audio.size(); o += 160) {
        size_t n = std::min<size_t>(160, audio.size() - o);
        dtmf_detector_feed(
            d, str(reinterpret_cast<const unsigned char*>(audio.data() + o), int(n * 2)));
    }
    std::string keys;
    str digits = take_detected_digits(d);
    for (int i = 0; i < str_length(digits); i++) {
        char c = char(str_char_at(digits, i));
        if (c != ' ' && c != '?') keys += c;
    }
    return keys;
}

TEST_F(InbandDtmfPeer, DetectorFindsSoxKeys) {
    const int rows[4] = {697, 770, 852, 941};
    const int columns[4] = {1209, 1336, 1477, 1633};
    const char* grid = "123A456B789C*0#D";
    for (int r = 0; r < 4; r++)
        for (int c = 0; c < 4; c++) {
            int level = 6 + 4 * ((r + c) % 3);  // 6, 10 or 14 dB below full scale
            EXPECT_EQ(detected(tone_samples({rows[r], columns[c]}, 0.1, level)),
                      std::string(1, grid[r * 4 + c]))
                << grid[r * 4 + c] << " at -" << level << " dB";
        }
    EXPECT_EQ(detected(tone_samples({1100}, 0.5, 6)), "F");
    EXPECT_EQ(detected(tone_samples({697}, 0.2, 6)), "");
    EXPECT_EQ(detected(tone_samples({1000, 2000}, 0.2, 6)), "");
}

}  // namespace media_inband_dtmf_peer
}  // namespace
