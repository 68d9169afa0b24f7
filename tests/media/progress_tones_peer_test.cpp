// The busy-tone detector on call-progress tones that sox synthesises: busy
// and congestion cadences end the call, ringing tones do not.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "link/srv_registry.h"
#include "media/progress_tones.h"
#include "tests/link/element_record.h"
#include "tests/media/sox_audio.h"

namespace {
namespace media_progress_tones_peer {

struct ProgressTonesPeer : ::testing::Test {
    void SetUp() override {
        soap_setting(element_record(str("<Name>tone_gain</Name><Value>256</Value>")));
    }
};

// The tones (Hz) on for on seconds and off for off seconds, repeated, 12 dB
// below full scale.
std::string cadence(const std::vector<int>& hz, double on, double off, int times) {
    return sox_tones(hz, on, -12, 0, off, times);
}

// Seconds of audio fed in 20-ms packets until the detector reported; -1
// when it never did.
double seconds_until_busy(const std::string& audio) {
    tone_detector d;
    for (size_t o = 0; o + 320 <= audio.size(); o += 320) {
        tone_detector_feed(d, str(audio.data() + o, 320));
        if (d.busy) return double(o + 320) / 16000;
    }
    return -1;
}

TEST_F(ProgressTonesPeer, BusyAndCongestionTones) {
    struct tone_case {
        const char* name;
        std::vector<int> hz;
        double on, off;
        bool busy;
    };
    const tone_case cases[] = {
        {"European busy 425 Hz 0.5/0.5 s", {425}, 0.5, 0.5, true},
        {"North American busy 480+620 Hz 0.5/0.5 s", {480, 620}, 0.5, 0.5, true},
        {"North American reorder 480+620 Hz 0.25/0.25 s", {480, 620}, 0.25, 0.25, true},
        {"British busy 400 Hz 0.375/0.375 s", {400}, 0.375, 0.375, true},
        {"European ringing 425 Hz 1/4 s", {425}, 1, 4, false},
        {"North American ringback 440+480 Hz 2/4 s", {440, 480}, 2, 4, false},
    };
    for (const tone_case& c : cases) {
        double at = seconds_until_busy(cadence(c.hz, c.on, c.off, 12));
        if (c.busy) {
            EXPECT_GT(at, 6 * (c.on + c.off) - 0.2) << c.name;
            EXPECT_LT(at, 7 * (c.on + c.off) + 0.2) << c.name;
        } else {
            EXPECT_EQ(at, -1) << c.name;
        }
    }
}

TEST_F(ProgressTonesPeer, ConstantToneAfterThreeSeconds) {
    double at = seconds_until_busy(cadence({440}, 5, 0.1, 1));
    EXPECT_GT(at, 3.0);
    EXPECT_LT(at, 3.3);
}

}  // namespace media_progress_tones_peer
}  // namespace
