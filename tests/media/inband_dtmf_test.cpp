// The in-band DTMF detector on tones of known frequency and level, and the
// tone generator's frames.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "base/format.h"
#include "link/srv_registry.h"
#include "media/inband_dtmf.h"
#include "tests/link/element_record.h"

namespace {
namespace media_inband_dtmf {

const double pi = 3.14159265358979323846;

struct InbandDtmf : ::testing::Test {
    void SetUp() override {
        soap_setting(element_record(str("<Name>dtmf_gain</Name><Value>512</Value>")));
    }
};

// Samples of a sum of sines (Hz, amplitude), or silence for none.
std::vector<int16_t> tones(int samples, std::vector<std::pair<double, double>> parts,
                           int offset = 0) {
    std::vector<int16_t> v(size_t(samples), 0);
    for (int i = 0; i < samples; i++) {
        double x = 0;
        for (auto& [hz, amplitude] : parts)
            x += amplitude * std::sin(2 * pi * hz * (i + offset) / 8000);
        v[size_t(i)] = int16_t(std::lround(x));
    }
    return v;
}

std::vector<int16_t> silence(int samples) {
    return std::vector<int16_t>(size_t(samples), 0);
}

void feed(dtmf_detector& d, const std::vector<int16_t>& audio) {
    dtmf_detector_feed(
        d, str(reinterpret_cast<const unsigned char*>(audio.data()), int(audio.size() * 2)));
}

// The keys found, without the silence and no-key results.
std::string keys_of(dtmf_detector& d) {
    std::string out;
    str digits = take_detected_digits(d);
    for (int i = 0; i < str_length(digits); i++) {
        char c = char(str_char_at(digits, i));
        if (c != ' ' && c != '?') out += c;
    }
    return out;
}

const double rows[4] = {697, 770, 852, 941};
const double columns[4] = {1209, 1336, 1477, 1633};
const char* key_grid = "123A456B789C*0#D";

TEST_F(InbandDtmf, EveryKeyOnceFromSines) {
    for (int r = 0; r < 4; r++)
        for (int c = 0; c < 4; c++) {
            dtmf_detector d;
            dtmf_detector_reset(d);
            feed(d, silence(320));
            feed(d, tones(160 * 4, {{rows[r], 3000}, {columns[c], 3000}}));
            feed(d, silence(320));
            EXPECT_EQ(keys_of(d), std::string(1, key_grid[r * 4 + c])) << r << c;
        }
}

struct block_case {
    const char* name;
    std::vector<std::pair<double, double>> parts;
    char result;
};

TEST_F(InbandDtmf, ClassifiesBlocks) {
    const block_case cases[] = {
        {"fax calling tone", {{1100, 4000}}, 'F'},
        {"a row tone alone", {{697, 4000}}, '?'},
        {"a column tone alone", {{1336, 4000}}, '?'},
        {"two rows", {{697, 3000}, {852, 3000}}, '?'},
        {"key with a third tone", {{697, 3000}, {1209, 3000}, {1477, 3000}}, '?'},
        // Energy goes with the square of the level: a quarter of the level
        // is a sixteenth of the energy, below the tenth that counts.
        {"weak column", {{770, 4000}, {1336, 1000}}, '?'},
        {"column at half the level", {{770, 4000}, {1336, 2000}}, '5'},
        {"quieter key", {{941, 2500}, {1477, 2500}}, '#'},
        {"key below the silence level", {{941, 1500}, {1477, 1500}}, ' '},
        {"silence", {}, ' '},
    };
    for (const block_case& c : cases) {
        dtmf_detector d;
        dtmf_detector_reset(d);
        feed(d, tones(160 * 3, c.parts));
        EXPECT_EQ(dtmf_stable_key(d), c.result) << c.name;
    }
}

TEST_F(InbandDtmf, StrongestEnergyBelowFiftyIsSilence) {
    // A 697 Hz tone made louder step by step: silence while its energy is
    // below 50, a tone without a key from there on.
    dtmf_detector d;
    bool crossed = false;
    for (int level = 1000; level < 4000 && !crossed; level += 5) {
        dtmf_detector_reset(d);
        feed(d, tones(160, {{697, double(level)}}));
        crossed = d.energy[0] >= 50;
        EXPECT_EQ(d.history[2], crossed ? '?' : ' ') << level << " " << d.energy[0];
    }
    EXPECT_TRUE(crossed);
}

TEST_F(InbandDtmf, RepeatsAndHolds) {
    struct press {
        char key;  // 0 for silence
        int blocks;
    };
    struct repeat_case {
        const char* name;
        std::vector<press> presses;
        const char* keys;
    };
    const repeat_case cases[] = {
        {"two blocks after silence", {{0, 2}, {'5', 2}, {0, 2}}, "5"},
        {"ten blocks", {{0, 2}, {'5', 10}, {0, 2}}, "5"},
        {"one block is not enough", {{0, 2}, {'5', 1}, {0, 2}}, ""},
        {"one block of silence between", {{0, 2}, {'1', 2}, {0, 1}, {'1', 2}}, "11"},
        {"two keys back to back", {{'2', 3}, {'3', 3}}, "23"},
    };
    for (const repeat_case& c : cases) {
        dtmf_detector d;
        dtmf_detector_reset(d);
        for (const press& p : c.presses) {
            if (!p.key) {
                feed(d, silence(160 * p.blocks));
                continue;
            }
            int at = int(std::string(key_grid).find(p.key));
            feed(d, tones(160 * p.blocks, {{rows[at / 4], 3000}, {columns[at % 4], 3000}}));
        }
        EXPECT_EQ(keys_of(d), c.keys) << c.name;
    }
}

TEST_F(InbandDtmf, BlocksSpanPackets) {
    // Packets of 30 ms do not line up with the 20-ms blocks.
    dtmf_detector d;
    dtmf_detector_reset(d);
    std::vector<int16_t> audio = silence(480);
    std::vector<int16_t> key = tones(1440, {{852, 3000}, {1477, 3000}});
    audio.insert(audio.end(), key.begin(), key.end());
    std::vector<int16_t> after = silence(480);
    audio.insert(audio.end(), after.begin(), after.end());
    for (size_t o = 0; o < audio.size(); o += 240)
        feed(d, std::vector<int16_t>(audio.begin() + long(o), audio.begin() + long(o + 240)));
    EXPECT_EQ(keys_of(d), "9");
    EXPECT_EQ(d.count, 0);
}

TEST_F(InbandDtmf, GeneratorFrames) {
    dtmf_tone g;
    int16_t a[80], b[80];
    dtmf_tone_frame(a, g, 1);
    dtmf_tone_frame(b, g, 1);
    // 697 Hz from 23 samples of 2 periods, 1209 Hz from 53 samples of 8.
    for (int i = 0; i < 160; i++) {
        int expected = int(2000 * std::sin(2 * pi * 2 * (i % 23) / 23)) +
                       int(2000 * std::sin(2 * pi * 8 * (i % 53) / 53));
        ASSERT_EQ(i < 80 ? a[i] : b[i - 80], expected) << i;
    }
    int low = g.low_index, high = g.high_index;
    EXPECT_EQ(low, 160 % 23);
    EXPECT_EQ(high, 160 % 53);
    int16_t quiet[80];
    dtmf_tone_frame(quiet, g, 12);
    for (int16_t s : quiet)
        ASSERT_EQ(s, 0);
    EXPECT_EQ(g.low_index, low);
    EXPECT_EQ(g.high_index, high);
    dtmf_tone_frame(a, g, 2);  // 697 and 1336 Hz, both from index 0
    EXPECT_EQ(a[0], 0);
    EXPECT_EQ(a[1], int(2000 * std::sin(2 * pi * 2 / 23)) + int(2000 * std::sin(2 * pi / 6)));
    dtmf_tone_restart(g);
    EXPECT_EQ(g.low_index, 0);
    EXPECT_EQ(g.high_index, 0);
}

// The generator's tones (2000 per tone) sit just below the detector's
// silence level at the usual gain; 6 dB louder, as a peer would send them,
// every key is found.
TEST_F(InbandDtmf, GeneratedKeysAreDetected) {
    const char* names = "0123456789*#";
    for (int key = 0; key < 12; key++) {
        dtmf_detector d;
        dtmf_detector_reset(d);
        dtmf_tone g;
        feed(d, silence(320));
        std::vector<int16_t> audio;
        for (int f = 0; f < 8; f++) {
            int16_t frame[80];
            dtmf_tone_frame(frame, g, key);
            for (int16_t sample : frame)
                audio.push_back(int16_t(sample * 2));
        }
        feed(d, audio);
        feed(d, silence(320));
        EXPECT_EQ(keys_of(d), std::string(1, names[key])) << key;
    }
}

}  // namespace media_inband_dtmf
}  // namespace
