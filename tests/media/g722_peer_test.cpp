// G.722 on the 8 kHz media path against libspandsp's G.722 coder (the one
// soft phones such as baresip code with) at 16 kHz and in its 8 kHz mode: a
// 1 kHz tone at -10 dBm0 crosses both ways at its level. Levels are taken
// with spandsp's own power meter and tone scale.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

extern "C" {
#include <spandsp.h>
}

#include "media/g722.h"

namespace {
namespace media_g722_peer {

const double tone_dbm0 = -10;

// Samples of a 1 kHz tone at -10 dBm0 at the given rate.
std::vector<int16_t> tone(int rate, int count) {
    double peak = dds_scaling_dbm0(float(tone_dbm0));
    std::vector<int16_t> out(static_cast<size_t>(count));
    for (int i = 0; i < count; i++)
        out[size_t(i)] = int16_t(std::lround(peak * std::sin(2 * M_PI * 1000.0 * i / rate)));
    return out;
}

// The level in dBm0 of the samples after the first `skip` (the coders
// adapting).
double level(const std::vector<int16_t>& samples, size_t skip) {
    power_meter_t meter;
    power_meter_init(&meter, 6);
    for (size_t i = skip; i < samples.size(); i++) power_meter_update(&meter, samples[i]);
    return power_meter_current_dbm0(&meter);
}

struct spandsp_mode {
    const char* name;
    int rate;  // the sample rate spandsp's side codes at
    int options;
};

const spandsp_mode modes[] = {
    {"16 kHz", 16000, 0},
    {"8 kHz", 8000, G722_SAMPLE_RATE_8000},
};

TEST(G722Peer, ToneKeepsItsLevelBothWaysWithSpandsp) {
    const int bytes = 8000;  // one second
    for (const spandsp_mode& m : modes) {
        SCOPED_TRACE(m.name);
        // The reference: spandsp's measure of what was sent.
        std::vector<int16_t> sent8 = tone(8000, bytes);
        double reference = level(sent8, 0);
        EXPECT_NEAR(reference, tone_dbm0, 0.2);

        // Ours to spandsp.
        g722_codec ours;
        g722_init(ours);
        std::vector<uint8_t> payload(bytes);
        g722_encode(ours, bytes, sent8.data(), payload.data());
        g722_decode_state_t* decoder = g722_decode_init(nullptr, 64000, m.options);
        std::vector<int16_t> heard(size_t(bytes * m.rate / 8000));
        int n = g722_decode(decoder, heard.data(), payload.data(), bytes);
        g722_decode_free(decoder);
        heard.resize(size_t(n));
        double there = level(heard, heard.size() / 4);
        EXPECT_NEAR(there, reference, 1.0) << "sent from here, heard there: " << there;

        // spandsp's to ours.
        std::vector<int16_t> sent = tone(m.rate, bytes * m.rate / 8000);
        g722_encode_state_t* encoder = g722_encode_init(nullptr, 64000, m.options);
        n = g722_encode(encoder, payload.data(), sent.data(), int(sent.size()));
        g722_encode_free(encoder);
        ASSERT_EQ(n, bytes);
        std::vector<int16_t> here(bytes);
        g722_decode(ours, bytes, here.data(), payload.data());
        double got = level(here, here.size() / 4);
        EXPECT_NEAR(got, level(sent, 0), 1.0) << "sent there, heard here: " << got;
        printf("G.722 %s: -10 dBm0 sent from here arrives at %.2f dBm0, from there at %.2f\n",
               m.name, there, got);
    }
}

// Near full scale both ways: spandsp's encoding of a loud tone decodes here
// without wrapping, and ours of it decodes there at its level.
TEST(G722Peer, LoudToneStaysInRange) {
    const int bytes = 8000;
    std::vector<int16_t> loud(bytes);
    for (int i = 0; i < bytes; i++)
        loud[size_t(i)] = int16_t(std::lround(30000 * std::sin(2 * M_PI * 1000.0 * i / 8000)));
    double reference = level(loud, 0);
    g722_codec ours;
    g722_init(ours);
    std::vector<uint8_t> payload(bytes);
    g722_encode(ours, bytes, loud.data(), payload.data());
    g722_decode_state_t* decoder = g722_decode_init(nullptr, 64000, G722_SAMPLE_RATE_8000);
    std::vector<int16_t> heard(bytes);
    g722_decode(decoder, heard.data(), payload.data(), bytes);
    g722_decode_free(decoder);
    EXPECT_NEAR(level(heard, bytes / 4), reference, 1.0);

    g722_encode_state_t* encoder = g722_encode_init(nullptr, 64000, G722_SAMPLE_RATE_8000);
    g722_encode(encoder, payload.data(), loud.data(), bytes);
    g722_encode_free(encoder);
    std::vector<int16_t> here(bytes);
    g722_decode(ours, bytes, here.data(), payload.data());
    EXPECT_NEAR(level(here, bytes / 4), reference, 1.0);
}

}  // namespace media_g722_peer
}  // namespace
