// The busy-tone detector on cadences and constant tones of known
// frequencies, fed in 10-ms frames as RTP input feeds it.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "link/srv_registry.h"
#include "media/progress_tones.h"
#include "tests/link/element_record.h"

namespace {
namespace media_progress_tones {

const double pi = 3.14159265358979323846;

struct ProgressTones : ::testing::Test {
    void SetUp() override {
        soap_setting(element_record(str("<Name>tone_gain</Name><Value>256</Value>")));
    }
};

// One step of a pattern: the frequencies (none: silence) for that many
// 80-ms blocks.
struct step {
    std::vector<double> hz;
    int blocks;
};

std::vector<int16_t> render(const std::vector<step>& pattern, int repeats, double level = 4000) {
    std::vector<int16_t> audio;
    long n = 0;
    for (int r = 0; r < repeats; r++)
        for (const step& s : pattern)
            for (int i = 0; i < s.blocks * 640; i++, n++) {
                double x = 0;
                for (double hz : s.hz)
                    x += level * std::sin(2 * pi * hz * double(n) / 8000);
                audio.push_back(int16_t(std::lround(x)));
            }
    return audio;
}

// Feeds 10-ms frames; the number of 80-ms blocks fed when the detector
// reported, 0 when it never did.
int blocks_until_detected(tone_detector& d, const std::vector<int16_t>& audio) {
    for (size_t o = 0; o + 80 <= audio.size(); o += 80) {
        tone_detector_feed(d, str(reinterpret_cast<const unsigned char*>(audio.data() + o), 160));
        if (d.busy) return int((o + 80) / 640);
    }
    return 0;
}

struct cadence_case {
    const char* name;
    std::vector<step> pattern;
    int repeats;
    int detected_at;  // blocks; 0 never
};

TEST_F(ProgressTones, CadencesAndConstantTones) {
    const cadence_case cases[] = {
        // The seventh tone is the sixth change into tone: 5.76 s after the first.
        {"425 Hz, 480 ms on and off", {{{425}, 6}, {{}, 6}}, 10, 6 * 12 + 1},
        {"480 plus 620 Hz, 240 ms steps", {{{480, 620}, 3}, {{}, 3}}, 10, 6 * 6 + 1},
        {"350 Hz, 160 ms steps", {{{350}, 2}, {{}, 2}}, 10, 6 * 4 + 1},
        {"450 Hz, 640 ms steps", {{{450}, 8}, {{}, 8}}, 10, 6 * 16 + 1},
        {"continuous 400 Hz", {{{400}, 60}}, 1, 38},
        {"continuous silence", {{{}, 60}}, 1, 0},
        {"80-ms steps", {{{425}, 1}, {{}, 1}}, 60, 0},
        {"720-ms steps", {{{425}, 9}, {{}, 9}}, 8, 0},
        {"440 plus 480 Hz, 480 ms steps", {{{440, 480}, 6}, {{}, 6}}, 10, 0},
        {"480 Hz alone", {{{480}, 6}, {{}, 6}}, 10, 0},
        {"cadence broken by two mixed blocks",
         {{{425}, 6}, {{}, 6}, {{425}, 6}, {{}, 6}, {{425}, 6}, {{440, 480}, 2}, {{}, 6}},
         2,
         0},
    };
    for (const cadence_case& c : cases) {
        tone_detector d;
        EXPECT_EQ(blocks_until_detected(d, render(c.pattern, c.repeats)), c.detected_at) << c.name;
    }
}

struct class_case {
    const char* name;
    std::vector<double> hz;
    double level;
    char klass;
};

TEST_F(ProgressTones, BlockClasses) {
    const class_case cases[] = {
        {"350 Hz", {350}, 4000, '0'},
        {"400 Hz", {400}, 4000, '1'},
        {"425 Hz", {425}, 4000, '2'},
        {"440 Hz", {440}, 4000, '3'},
        {"450 Hz", {450}, 4000, '4'},
        {"480 Hz", {480}, 4000, 'n'},
        {"620 Hz", {620}, 4000, 'n'},
        {"480 plus 620 Hz", {480, 620}, 3000, 'd'},
        {"350 plus 440 Hz", {350, 440}, 3000, 'n'},
        {"silence", {}, 0, 's'},
        {"weak 425 Hz", {425}, 500, 's'},
        {"1 kHz", {1000}, 8000, 's'},
    };
    for (const class_case& c : cases) {
        tone_detector d;
        std::vector<int16_t> audio = render({{c.hz, 1}}, 1, c.level);
        for (int i = 0; i < 640; i++)
            d.samples[i] = audio[size_t(i)];
        EXPECT_EQ(classify_tone_block(d), c.klass) << c.name;
    }
}

TEST_F(ProgressTones, ThresholdAndTrailingByte) {
    tone_detector d;
    d.threshold = 1 << 30;  // every block is silence
    std::vector<int16_t> audio = render({{{400}, 60}}, 1);
    EXPECT_EQ(blocks_until_detected(d, audio), 0);
    EXPECT_EQ(d.last_class, 's');

    tone_detector odd;
    unsigned char three[3] = {1, 2, 3};
    tone_detector_feed(odd, str(three, 3));
    EXPECT_EQ(odd.fill, 1);
}

TEST_F(ProgressTones, NothingAfterDetection) {
    tone_detector d;
    std::vector<int16_t> audio = render({{{400}, 40}}, 1);
    tone_detector_feed(
        d, str(reinterpret_cast<const unsigned char*>(audio.data()), int(audio.size() * 2)));
    ASSERT_TRUE(d.busy);
    int fill = d.fill, run = d.run;
    tone_detector_feed(d, str(reinterpret_cast<const unsigned char*>(audio.data()), 1280));
    EXPECT_EQ(d.fill, fill);
    EXPECT_EQ(d.run, run);
}

}  // namespace media_progress_tones
}  // namespace
